#pragma once
// The headless driver as a child process: started with its own XDG_DATA_HOME, fed one request a
// line, read one line at a time with a deadline so that a hang fails the test instead of
// blocking it. The child is killed by its pid if it is still running when the object goes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/line_pipe.hpp"

extern char** environ;

namespace kavex::testing {

class IpcDriver {
 public:
  static constexpr std::chrono::milliseconds kTimeout{20'000};

  struct Exit {
    int status = -1;     // the exit status, or 128 + signal
    std::string out;     // stdout not read line by line before the end
    std::string err;     // all of stderr
    // The peak resident memory of the driver or of a process it started and waited for, the
    // larger (wait4); 0 when it was killed by the timeout.
    std::uint64_t peak_rss_bytes = 0;
  };

  // Starts KAVEX_IPC_PATH with XDG_DATA_HOME set to `data_home` and the driver's options in
  // `args`; `env_extra` ("NAME=value") is added to this process's environment, replacing a
  // variable of the same name. `wrapper` runs before the driver (e.g. {"unshare", "--mount", ...}).
  explicit IpcDriver(const std::filesystem::path& data_home, std::vector<std::string> args = {},
                     std::vector<std::string> env_extra = {}, std::vector<std::string> wrapper = {}) {
    // A child that has exited (a start-up failure) must not kill the test with SIGPIPE when a
    // request is still written to it.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    std::vector<std::string> env_text;
    env_extra.push_back("XDG_DATA_HOME=" + data_home.string());
    const auto replaced = [&](std::string_view entry) {
      const auto name = entry.substr(0, entry.find('=') + 1);
      return std::any_of(env_extra.begin(), env_extra.end(), [&](const std::string& e) { return e.starts_with(name); });
    };
    for (char** e = environ; *e; ++e) {
      if (replaced(*e)) continue;
      env_text.emplace_back(*e);
    }
    for (auto& e : env_extra) env_text.push_back(std::move(e));
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> argv_text = std::move(wrapper);
    argv_text.push_back(KAVEX_IPC_PATH);
    for (auto& a : args) argv_text.push_back(std::move(a));
    std::string path = argv_text.front();
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the target only; every other end stays with the parent.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const int rc = ::posix_spawnp(&pid_, path.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error(std::string("posix_spawn ") + path + ": " + std::strerror(rc));
    }
  }

  ~IpcDriver() {
    if (pid_ > 0) {
      close_stdin();
      if (!wait_for_exit(std::chrono::milliseconds(5'000))) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
      }
    }
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
  }

  IpcDriver(const IpcDriver&) = delete;
  IpcDriver& operator=(const IpcDriver&) = delete;

  // Writes `line` and its line feed. False when the child no longer reads.
  bool send(std::string_view line) { return write_line(in_, line); }

  // The next stdout line without its line feed; nothing on end of output or after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = kTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = out_buf_.find('\n'); nl != std::string::npos) {
        std::string line = out_buf_.substr(0, nl);
        out_buf_.erase(0, nl + 1);
        return line;
      }
      if (out_eof_) return std::nullopt;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pump(int(left.count()));
    }
  }

  // The next answer line ({"ok":...} or {"err":...}); event and channel lines met on the way are
  // kept in `others()`. "<no answer>" when none comes in time.
  std::string call(std::string_view request, std::chrono::milliseconds timeout = kTimeout) {
    if (!send(request)) return "<not sent>";
    return next_answer(timeout);
  }

  std::string next_answer(std::chrono::milliseconds timeout = kTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      auto line = read_line(std::max(left, std::chrono::milliseconds(0)));
      if (!line) return "<no answer>";
      if (line->starts_with("{\"ok\":") || line->starts_with("{\"err\":")) return *line;
      others_.push_back(std::move(*line));
    }
  }

  const std::vector<std::string>& others() const { return others_; }

  // Standard error as read so far (it is read alongside standard output).
  const std::string& err_so_far() const { return err_buf_; }

  // The child's pid, for a test that stops and continues it (-1 once it was reaped).
  pid_t pid() const { return pid_; }

  // Kills the child at once (SIGKILL), as a crash or a power cut would end it, and reaps it; what
  // it wrote before stays readable through `finish`.
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  // Closes stdin, reads both outputs to their end and waits for the exit. On a timeout the child
  // is killed and the status is 128 + SIGKILL.
  Exit finish(std::chrono::milliseconds timeout = kTimeout) {
    close_stdin();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!(out_eof_ && err_eof_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pump(int(left.count()));
    }
    Exit exit;
    if (pid_ > 0) {
      int status = 0;
      if (!(out_eof_ && err_eof_) || !wait_for_exit(std::chrono::milliseconds(5'000), &status, &exit.peak_rss_bytes)) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
      }
      pid_ = -1;
      exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    exit.out = std::exchange(out_buf_, {});
    exit.err = std::exchange(err_buf_, {});
    return exit;
  }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  void close_stdin() { close_fd(in_); }

  // Waits for one readable output (stderr is drained too, so a chatty child never blocks on it).
  void pump(int timeout_ms) {
    pollfd fds[2] = {{out_eof_ ? -1 : out_, POLLIN, 0}, {err_eof_ ? -1 : err_, POLLIN, 0}};
    const int n = ::poll(fds, 2, timeout_ms);
    if (n <= 0) return;
    drain(fds[0], out_, out_buf_, out_eof_);
    drain(fds[1], err_, err_buf_, err_eof_);
  }

  static void drain(const pollfd& p, int fd, std::string& buf, bool& eof) {
    if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
    char chunk[65536];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) buf.append(chunk, std::size_t(n));
    else if (n == 0 || errno != EINTR) eof = true;
  }

  bool wait_for_exit(std::chrono::milliseconds timeout, int* status_out = nullptr,
                     std::uint64_t* peak_rss_out = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
      rusage usage{};
      const pid_t r = ::wait4(pid_, &status, WNOHANG, &usage);
      if (r == pid_) {
        if (status_out) *status_out = status;
        if (peak_rss_out) *peak_rss_out = std::uint64_t(usage.ru_maxrss) * 1024;
        pid_ = -1;
        return true;
      }
      if (r < 0 && errno != EINTR) return false;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buf_, err_buf_;
  bool out_eof_ = false, err_eof_ = false;
  std::vector<std::string> others_;
};

}  // namespace kavex::testing
