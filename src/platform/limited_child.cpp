/*
 * Starts a helper program, collects what it writes through two pipes and reports how it ended.
 * run_limited_child forks; the child's side goes straight into become_child, which applies the
 * limits and never returns. The parent polls both pipes and has drain empty them until both close,
 * the deadline passes or the output grows too large, and then reaps the child with wait4. A kill
 * settles the reported outcome at once; otherwise the wait status decides it.
 */
#include "platform/limited_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/retry_eintr.hpp"
#include "platform/unique_fd.hpp"

namespace kavex::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kErrorTailBytes = 4096;

// Both ends are close-on-exec from the start, so a program another thread launches meanwhile
// cannot keep a write end open and hold back the end of file.
core::Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return core::fail(std::strerror(errno));
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reads what is there without waiting; false once the writer has closed its end.
bool drain(int fd, std::string& into) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      into.append(chunk, std::size_t(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    // EAGAIN means empty but still open; any other error counts as closed, so the caller stops
    // polling this pipe.
    return errno == EAGAIN;
  }
}

// After fork: only async-signal-safe calls until exec. Exit status 127 says the exec failed.
[[noreturn]] void become_child(int input, int out, int err, const ChildLimits& limits, pid_t parent,
                               char* const* argv, char* const* envp) {
  if (::dup2(input, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
  // A signal mask survives exec: signals blocked in the calling thread would stay blocked in the
  // helper.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Ended with the thread that waits for it: nobody would read its answer any more.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (limits.address_space_bytes > 0) {
    const rlimit as{rlim_t(limits.address_space_bytes), rlim_t(limits.address_space_bytes)};
    if (::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(127);
  }
  // Where the kernel refuses close_range, descriptors 3 to 65535 are closed one by one instead.
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    for (int fd = 3; fd < 65536; ++fd) ::close(fd);
  }
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

}  // namespace

core::Result<ChildEnd> run_limited_child(const std::string& program, const std::vector<std::string>& args,
                                         int input, const ChildLimits& limits) {
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());
  // Everything the child needs is made before fork.
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of argv_text, which must not change from here to the
  // fork.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  // Read before the fork for the child to compare with getppid: had the parent ended before the
  // death signal was set up, that signal would never come.
  const pid_t parent = ::getpid();

  const auto started = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) become_child(input, out->second.get(), err->second.get(), limits, parent, argv.data(), envp);
  if (pid < 0) return core::fail(std::strerror(errno));
  // The parent must drop its own write ends, or the pipes would never report end of file.
  out->second.reset();
  err->second.reset();
  // drain reads until EAGAIN, so a blocking read end would hang it past the deadline.
  for (int fd : {out->first.get(), err->first.get()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  ChildEnd end;
  std::string error_text;
  bool out_open = true, err_open = true;
  bool killed = false;
  const auto kill_with = [&](ChildEnd::How how) {
    ::kill(pid, SIGKILL);
    end.how = how;
    killed = true;
  };
  // Until both pipes close (the child has ended, or closed them and will be reaped below).
  while ((out_open || err_open) && !killed) {
    // Elapsed time is cut to whole milliseconds: with a deadline of 30,000, after 29,999.6 ms
    // there is still 1 left, so poll is not given 0 early.
    const auto left = limits.deadline - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    if (left.count() <= 0) {
      kill_with(ChildEnd::How::TimedOut);
      break;
    }
    // poll skips a descriptor of -1; a closed pipe left in the set would report its hang-up on
    // every pass.
    pollfd fds[2] = {{out_open ? out->first.get() : -1, POLLIN, 0}, {err_open ? err->first.get() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, int(std::min<std::int64_t>(left.count(), 1'000'000)));
    if (ready < 0 && errno != EINTR) {
      kill_with(ChildEnd::How::TimedOut);
      break;
    }
    if (out_open && fds[0].revents) out_open = drain(out->first.get(), end.output);
    if (err_open && fds[1].revents) {
      err_open = drain(err->first.get(), error_text);
      if (error_text.size() > kErrorTailBytes) error_text.erase(0, error_text.size() - kErrorTailBytes);
    }
    if (end.output.size() > limits.max_output_bytes) kill_with(ChildEnd::How::OutputTooLarge);
  }
  // A child that closed its pipes but lives on is given the rest of its deadline.
  int status = 0;
  rusage usage{};
  for (;;) {
    // After a kill the wait may block, as the child is about to end; before one, WNOHANG returns 0
    // while it runs, so the deadline is still checked about every 2 ms.
    const pid_t reaped = retry_eintr([&] { return ::wait4(pid, &status, killed ? 0 : WNOHANG, &usage); });
    if (reaped == pid || reaped < 0) break;
    if (Clock::now() - started >= limits.deadline) {
      kill_with(ChildEnd::How::TimedOut);
      continue;
    }
    ::usleep(2'000);
  }
  end.error_tail = std::move(error_text);
  // Linux gives ru_maxrss in KiB: 2048 becomes 2,097,152 bytes.
  end.max_rss_bytes = std::uint64_t(usage.ru_maxrss) * 1024;
  // A killed child keeps the reason set by kill_with and code 0, even if it ended by itself just
  // before.
  if (!killed) {
    if (WIFSIGNALED(status)) {
      end.how = ChildEnd::How::Signaled;
      end.code = WTERMSIG(status);
    } else {
      end.how = ChildEnd::How::Exited;
      end.code = WEXITSTATUS(status);
    }
  }
  if (end.how == ChildEnd::How::OutputTooLarge) end.output.clear();
  return end;
}

bool ChildEnd::aborted() const { return how == How::Signaled && code == SIGABRT; }

std::string ChildEnd::signal_text() const {
  const char* text = ::sigdescr_np(code);
  return text ? text : "signal " + std::to_string(code);
}

core::Result<std::string> own_executable_folder() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return core::fail(ec.message());
  return self.parent_path().string();
}

}  // namespace kavex::platform
