/*
 * A forked child takes the lock, reports 'y' or 'n' through one pipe, then blocks reading the
 * other until the destructor closes it.
 */
#include "support/lock_holder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavex::testing {

LockingChild::LockingChild(const std::filesystem::path& path, Holder holder) {
  int ready[2], release[2];
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
  pid_t pid = ::fork();
  if (pid == 0) {  // only async-signal-safe calls from here on
    ::close(ready[0]);
    ::close(release[1]);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // A failed open leaves fd at -1, so the lock call fails too and 'n' is reported.
    const int rc = holder == Holder::Lockf ? ::lockf(fd, F_TLOCK, 0) : ::flock(fd, LOCK_EX | LOCK_NB);
    const char status = fd >= 0 && rc == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &status, 1);
    char byte;
    (void)!::read(release[0], &byte, 1);  // returns when the parent closes its end
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  pid_ = pid;
  release_ = release[1];
  char status = 'n';
  // Blocks until the child has tried the lock, so holds() is settled once the constructor returns.
  holds_ = pid > 0 && ::read(ready[0], &status, 1) == 1 && status == 'y';
  ::close(ready[0]);
}

LockingChild::~LockingChild() {
  // Must precede waitpid, or both processes would wait forever.
  if (release_ >= 0) ::close(release_);
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

}  // namespace kavex::testing
