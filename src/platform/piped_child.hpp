#pragma once
// A sandboxed helper that keeps running between requests, spoken to through its pipes: the one
// owner of its pid and of the ends of its standard input, output and error. The caller speaks
// the helper's protocol; this writes a request, waits for what comes back, and ends and reaps the
// process. Blocks the calling thread: workers only. Not thread-safe: one caller at a time, who
// publishes the pid if others need it (to kill the process at exit, say).

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/sandbox.hpp"
#include "platform/unique_fd.hpp"

namespace kavex::platform {

// What the helper wrote to standard error last is kept, this much of it, to say why it stopped.
inline constexpr std::size_t kPipedChildErrorTail = 2048;

class PipedChild {
 public:
  PipedChild() = default;  // none running
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;
  // Closes the pipes; the process, if one runs, is neither killed nor reaped (see `stop`).
  ~PipedChild() = default;

  // Starts `start` as `spawn_sandboxed` does and answers the Landlock ABI it runs under (0:
  // none). The error is its text. REQUIRES: none running (`stop` first).
  core::Result<int> start(const SandboxedStart& start);

  // The running process; -1 when none runs.
  pid_t pid() const { return pid_; }

  // Whether the process started has ended by now (it is reaped then; `stop` still closes the
  // pipes). False when it still runs. REQUIRES: one was started.
  bool has_ended();

  // Writes all of `bytes` to its standard input. False once it has closed that, as it does when
  // it ends; no SIGPIPE reaches the process.
  bool send(std::string_view bytes);

  enum class Read { Some, Nothing, Closed };
  // Waits at most `timeout` for the helper to write. What it wrote to standard output is
  // appended to `output` (Some); what it wrote to standard error is kept in `error_tail`.
  // Nothing: no output within the timeout (or a signal cut the wait short). Closed: its standard
  // output has ended, or cannot be read. The error: the wait itself failed, with the system's text.
  core::Result<Read> read(std::string& output, std::chrono::milliseconds timeout);

  // Takes in what is already waiting on its standard error, without waiting for more.
  void drain_errors();
  // The last `kPipedChildErrorTail` bytes it wrote to standard error; empty on a fresh start.
  const std::string& error_tail() const { return error_tail_; }

  // Ends the process and reaps it, then closes the pipes; answers how it ended ("exited with
  // status {n}", "killed by signal {n}", or "ended" when that cannot be told), "" when none ran.
  // Unless `kill_now`, a process already on its way out (it closed its output) is given 100 ms
  // to exit by itself before SIGKILL.
  std::string stop(bool kill_now = false);

 private:
  void read_errors_once();

  pid_t pid_ = -1;
  UniqueFd input_;
  UniqueFd output_;
  UniqueFd errors_;
  std::string error_tail_;
};

// Sends SIGKILL to the process `pid`, without waiting for it or reaping it.
void kill_process(pid_t pid);

}  // namespace kavex::platform
