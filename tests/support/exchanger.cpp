/*
 * Forks a child that swaps two paths without pause until the destructor kills and reaps it.
 */
#include "support/exchanger.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavex::testing {

ExchangingChild::ExchangingChild(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Built before the fork, because allocating in the child could block on a heap lock another
  // thread held.
  const std::string first = a.string(), second = b.string();
  pid_t pid = ::fork();
  if (pid == 0) {  // only async-signal-safe calls from here on
    for (;;) (void)::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE);
  }
  pid_ = pid;
}

ExchangingChild::~ExchangingChild() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace kavex::testing
