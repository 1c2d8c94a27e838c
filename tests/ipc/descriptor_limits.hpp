#pragma once
// Test support: a running process left with no descriptor to open, and given its limit back.

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>

namespace kavex::testing {

// The lowest descriptor number `pid` does not use: a soft limit there leaves it none to open.
inline rlim_t lowest_free_descriptor(pid_t pid) {
  std::set<rlim_t> used;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    used.insert(std::stoul(entry.path().filename().string()));
  }
  rlim_t free = 0;
  while (used.count(free)) ++free;
  return free;
}

// Lowers the soft limit of `pid` so that every open, socket and pipe fails with EMFILE; the limit
// it had.
inline rlimit starve_of_descriptors(pid_t pid) {
  rlimit before{};
  ::prlimit(pid, RLIMIT_NOFILE, nullptr, &before);
  rlimit none = before;
  none.rlim_cur = lowest_free_descriptor(pid);
  ::prlimit(pid, RLIMIT_NOFILE, &none, nullptr);
  return before;
}

inline void give_descriptors_back(pid_t pid, const rlimit& limit) { ::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr); }

// The soft limit of `pid`.
inline rlim_t soft_descriptor_limit(pid_t pid) {
  rlimit now{};
  ::prlimit(pid, RLIMIT_NOFILE, nullptr, &now);
  return now.rlim_cur;
}

}  // namespace kavex::testing
