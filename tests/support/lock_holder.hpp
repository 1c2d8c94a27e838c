#pragma once
// Test support: another process holding a lock on a file, for the lock refusals.

#include <sys/types.h>

#include <filesystem>

namespace kavex::testing {

enum class Holder { Lockf, Flock };

// A child process that holds a lock of its own kind on a file until the object ends. It takes the
// lock without waiting, so a lock we failed to release shows as holds() == false, not as a hang.
class LockingChild {
 public:
  LockingChild(const std::filesystem::path& path, Holder holder);
  ~LockingChild();
  LockingChild(const LockingChild&) = delete;
  LockingChild& operator=(const LockingChild&) = delete;
  bool holds() const { return holds_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holds_ = false;
};

}  // namespace kavex::testing
