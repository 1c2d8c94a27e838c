#pragma once
// Running a helper program to its end under limits the helper cannot lift: an address-space cap
// and no core file (set between fork and exec), a wall-clock deadline after which it is killed,
// and a cap on what it may write back. It is killed as well when the thread that started it
// ends. Used for parsers of untrusted files, so that a file that makes one crash, loop or grow
// costs one process and never the program. Blocks the calling thread until the helper has ended
// and been reaped: workers only. Thread-safe; every call has its own process and pipes.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace kavex::platform {

struct ChildLimits {
  std::chrono::milliseconds deadline{30'000};
  std::uint64_t address_space_bytes = 0;     // RLIMIT_AS; 0 leaves it as inherited
  std::size_t max_output_bytes = 64 << 20;  // standard output kept; beyond it the child is killed
};

struct ChildEnd {
  enum class How { Exited, Signaled, TimedOut, OutputTooLarge };
  How how = How::Exited;
  int code = 0;                 // Exited: the exit status; Signaled: the signal number
  std::string output;           // everything the child wrote to standard output
  std::string error_tail;       // the last 4 KiB it wrote to standard error
  std::uint64_t max_rss_bytes = 0;  // its peak resident memory, from wait4

  // Signaled: whether by SIGABRT, which abort() raises (an allocator that gives up, say).
  bool aborted() const;
  // Signaled: the signal's description, not translated ("Segmentation fault").
  std::string signal_text() const;
};

// Runs `program` (an absolute path) with `args` (argv[1] on), the descriptor `input` as its
// standard input, an empty environment and no other descriptor open. Fails only when the child
// cannot be started ("{system text}"); how it ended is in the answer.
core::Result<ChildEnd> run_limited_child(const std::string& program, const std::vector<std::string>& args,
                                         int input, const ChildLimits& limits);

// The folder of the running executable (from /proc/self/exe), where its helper programs lie.
core::Result<std::string> own_executable_folder();

}  // namespace kavex::platform
