/*
 * Drives one helper process over three pipes, from spawn to reaping. `start` takes over the pid
 * and descriptors that `spawn_sandboxed` hands back, after which `send` and `read` carry the
 * traffic. Both `read` and `drain_errors` collect standard error through `read_errors_once`, which
 * keeps a bounded tail. `stop` reaps the process and returns the object to its idle state, except
 * for that tail.
 */
#include "platform/piped_child.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files.hpp"

namespace kavex::platform {

namespace {

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

}  // namespace

core::Result<int> PipedChild::start(const SandboxedStart& launch) {
  auto process = spawn_sandboxed(launch);
  if (!process) return std::unexpected(process.error());
  pid_ = process->pid;
  input_ = std::move(process->input);
  output_ = std::move(process->output);
  errors_ = std::move(process->errors);
  error_tail_.clear();
  return process->landlock_abi;
}

bool PipedChild::has_ended() {
  int status = 0;
  // With WNOHANG, 0 means still running. The pid means it was reaped just now, and -1, as on a
  // repeated call, also counts as ended.
  return ::waitpid(pid_, &status, WNOHANG) != 0;
}

bool PipedChild::send(std::string_view bytes) { return write_all(input_, bytes).has_value(); }

core::Result<PipedChild::Read> PipedChild::read(std::string& output, std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{output_.get(), POLLIN, 0}, {errors_.get(), POLLIN, 0}};
  // Once standard error has closed it is left out, or its hangup would end every wait at once.
  const int ready = ::poll(fds, errors_ ? 2 : 1, int(timeout.count()));
  if (ready < 0 && errno != EINTR) return core::fail(std::strerror(errno));
  if (ready <= 0) return Read::Nothing;
  if (errors_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) read_errors_once();
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    char chunk[65536];
    const ssize_t n = ::read(output_.get(), chunk, sizeof chunk);
    if (n > 0) {
      output.append(chunk, std::size_t(n));
      return Read::Some;
    }
    // End of file or a real failure is Closed; an interrupted read falls through to Nothing, so
    // the caller can try again.
    if (n == 0 || errno != EINTR) return Read::Closed;
  }
  return Read::Nothing;
}

void PipedChild::read_errors_once() {
  char chunk[4096];
  const ssize_t n = ::read(errors_.get(), chunk, sizeof chunk);
  if (n <= 0) {
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) errors_.reset();
    return;
  }
  error_tail_.append(chunk, std::size_t(n));
  // The oldest bytes go first: 2000 kept plus 500 new make 2500, so 452 are erased and 2048
  // remain.
  if (error_tail_.size() > kPipedChildErrorTail) error_tail_.erase(0, error_tail_.size() - kPipedChildErrorTail);
}

void PipedChild::drain_errors() {
  if (!errors_) return;
  pollfd p{errors_.get(), POLLIN, 0};
  while (errors_ && ::poll(&p, 1, 0) > 0) read_errors_once();
}

std::string PipedChild::stop(bool kill_now) {
  // Cleared first, so a second `stop` finds no process and answers "".
  const pid_t child = std::exchange(pid_, -1);
  std::string how;
  if (child > 0) {
    int status = 0;
    if (kill_now) ::kill(child, SIGKILL);
    pid_t reaped = ::waitpid(child, &status, WNOHANG);
    // One that has closed its output is usually on its way out: a moment to learn how it ended.
    for (int i = 0; reaped == 0 && !kill_now && i < 50; ++i) {
      ::usleep(2000);
      reaped = ::waitpid(child, &status, WNOHANG);
    }
    if (reaped == 0) {
      ::kill(child, SIGKILL);
      while ((reaped = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
      }
    }
    // When `has_ended` already took the status, waitpid gives -1 and only "ended" can be said.
    how = reaped == child ? describe_status(status) : "ended";
  }
  input_.reset();
  output_.reset();
  errors_.reset();
  return how;
}

void kill_process(pid_t pid) { ::kill(pid, SIGKILL); }

}  // namespace kavex::platform
