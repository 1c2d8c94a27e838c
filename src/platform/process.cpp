/*
 * Re-executes the running image through /proc and looks programs up along the search path.
 */
#include "platform/process.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kavex::platform {

std::string reexec_self(char** argv) {
  ::execv("/proc/self/exe", argv);
  return std::strerror(errno);
}

std::optional<std::string> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    // The last folder has no colon after it: `find` gives npos, which `min` cuts to the length.
    // "/a::/b" yields "/a", an empty entry that is skipped, and "/b"; `start` is then 7, past the
    // size 6, and the loop ends.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    std::string candidate = dirs.substr(start, end - start);
    if (!candidate.empty()) {
      candidate += '/';
      candidate += name;
      if (::access(candidate.c_str(), X_OK) == 0) {
        if (std::unique_ptr<char, decltype(&std::free)> real{::realpath(candidate.c_str(), nullptr), &std::free}) {
          return std::string(real.get());
        }
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace kavex::platform
