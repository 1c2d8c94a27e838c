#pragma once
// Starting a helper program that can reach nothing but its three pipes. Before the program runs,
// its process gets no new privileges, a session and process group of its own, a cap on its
// address space, a Landlock domain and a seccomp filter:
// - Landlock: reading only beneath the paths named, executing only the program and its ELF
//   interpreter, no TCP bind or connect (ABI 4), and abstract Unix sockets and signals kept inside
//   the domain (ABI 6). Whatever the kernel's ABI lacks is simply not applied.
// - seccomp: no socket of any family, no connect or bind, and only stream socket pairs, which
//   reach nothing but themselves: no Unix socket of either kind and no network; no signal to a
//   process outside its own process group (kill, tgkill, tkill, sigqueue, pidfd, F_SETOWN); no
//   ptrace, other processes' memory or descriptors, perf events or kernel keyrings; no io_uring,
//   which would run calls behind the filter; and no exec after the one that starts the program,
//   which the parent lets through once.
// The filter holds on every kernel that can start the program at all (user notification, Linux
// 5.5): without it the start fails. Landlock adds what only it can, the limit on files; on a
// kernel without it the caller is told (`landlock_abi` is 0) and the files stay readable.

#include <sys/types.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

namespace kavex::platform {

struct SandboxedStart {
  // argv[0] is the program: an absolute path, every link resolved.
  std::vector<std::string> argv;
  // The program's whole environment, "NAME=value" each.
  std::vector<std::string> env;
  // Files and folders it may read; a folder gives everything beneath it.
  std::vector<std::string> readable;
  // RLIMIT_AS in bytes (never above our own hard limit); 0 keeps ours.
  std::uint64_t address_space_bytes = 0;
  // The capacity asked for its standard input and output pipes; 0 keeps the system's.
  int pipe_bytes = 0;
  // The highest Landlock ABI used. Tests lower it to see what an older kernel leaves.
  int max_landlock_abi = std::numeric_limits<int>::max();
};

struct SandboxedProcess {
  pid_t pid = -1;
  UniqueFd input;   // the write end of its standard input
  UniqueFd output;  // the read end of its standard output
  UniqueFd errors;  // the read end of its standard error
  // The Landlock ABI the process runs under; 0 when it runs without Landlock.
  int landlock_abi = 0;
};

// The running kernel's Landlock ABI; 0 when it has none or it is turned off.
int landlock_abi();

// The ELF interpreter that `program` names, every link resolved; nothing for a static program or
// a file that is no 64-bit ELF.
std::optional<std::string> elf_interpreter(const std::string& program);

// Starts `start.argv` sandboxed as above and returns once the program has passed its exec. The
// caller owns the process: it reaps it by its pid. The error is the system's text, or the line
// the child wrote when a step of the sandbox failed ("sandbox: seccomp failed (errno 22)").
// Blocks briefly: workers only.
core::Result<SandboxedProcess> spawn_sandboxed(const SandboxedStart& start);

}  // namespace kavex::platform
