#pragma once
// Test support: a process of ours that sandboxed children must not be able to signal.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavex::testing {

// A child that waits for signals until the object ends, in the test's own process group.
class OutsideProcess {
 public:
  OutsideProcess() {
    pid_ = ::fork();
    if (pid_ == 0) {
      for (;;) ::pause();
    }
  }
  ~OutsideProcess() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  OutsideProcess(const OutsideProcess&) = delete;
  OutsideProcess& operator=(const OutsideProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Not ended by a signal from anywhere.
  bool alive() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace kavex::testing
