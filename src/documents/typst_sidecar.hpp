#pragma once
// The Typst engine runs in a long-lived Node process of its own, started on first use, fed one
// JSON line per request and answering one line each. The process is sandboxed before it runs
// anything (platform/sandbox.hpp): it can read only the Node runtime, its own package folder and
// an empty private folder, opens no socket of any kind, signals nothing outside itself, starts no
// other program, sees a bare environment and has a capped address space, so a document reaches
// no file, package, network, desktop or system font and cannot take the machine's memory.
// Requests to one process are served first come, first served, one at a time; a request past its
// deadline kills the process, which the next request replaces.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/piped_child.hpp"

namespace kavex::documents {

struct SidecarAnswer {
  // The SVG text of a math render, or the PDF bytes of a document; empty when `errors` is not.
  std::string output;
  // The engine's diagnostics, messages only, in the engine's order.
  std::vector<std::string> errors;
  // Time spent inside the engine for this request, as the process measured it.
  std::int64_t engine_micros = 0;
};

// The engine's address space. Measured on an 8-core machine: Node with the engine idles at
// 1.4 GB of address space (0.5 GB of it V8's code range, 8 malloc arenas of 64 MB reserved), the
// 200-note export and a canvas print stay there, and a 3 MB document of 1,000 pages peaks at
// 2.0 GB (0.6 GB resident). 3 GiB leaves that document half as much again.
inline constexpr std::uint64_t kEngineAddressSpace = 3ULL << 30;

struct SidecarOptions {
  // The engine's script; empty for the package's own sidecar.js. Its folder is the one the engine
  // may read besides the runtime (tests run a probe in the engine's place).
  std::string script;
  std::uint64_t address_space_bytes = kEngineAddressSpace;
};

class TypstSidecar {
 public:
  enum class Kind { Svg, Pdf };

  TypstSidecar(Kind kind, std::chrono::milliseconds deadline, SidecarOptions options = {});
  // Kills the process, if one runs, by its pid.
  ~TypstSidecar();
  TypstSidecar(const TypstSidecar&) = delete;
  TypstSidecar& operator=(const TypstSidecar&) = delete;

  // Compiles `source` and waits for the answer. Fails with "Typst rendering timed out after {n}s",
  // "Typst engine stopped: out of memory" when the engine ran into its address-space cap, or
  // "Typst engine stopped: {reason}"; in every case the next call starts a fresh process.
  core::Result<SidecarAnswer> compile(const std::string& source);

  // The running process, or -1 when none runs (tests end it by this pid).
  pid_t pid() const;

 private:
  core::Result<void> ensure_started();
  core::Result<SidecarAnswer> exchange(const std::string& source);
  // Ends the process and reaps it; returns how it ended. Unless `kill_now`, one that is already
  // on its way out gets a moment to exit by itself before SIGKILL.
  std::string stop(bool kill_now = false);

  const Kind kind_;
  const std::chrono::milliseconds deadline_;
  const SidecarOptions options_;

  // The queue: tickets served in the order taken.
  std::mutex queue_mu_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;  // guarded by queue_mu_
  std::uint64_t serving_ = 0;      // guarded by queue_mu_

  // Touched only by the ticket holder, except `pid_`, the child's pid published for the
  // destructor and tests, which is guarded by pid_mu_.
  mutable std::mutex pid_mu_;
  pid_t pid_ = -1;
  platform::PipedChild child_;
  std::string out_buf_;
  std::uint64_t next_id_ = 1;
};

// The two process-wide engines: math renders never wait behind a document.
TypstSidecar& math_sidecar();
TypstSidecar& document_sidecar();

// "d:" or "i:" and the expression exactly as given.
std::string math_cache_key(const std::string& math, bool display_mode);
// The three-line page around the expression, which goes in verbatim.
std::string math_document(const std::string& math, bool display_mode);
// The number of entries of the math cache (tests).
std::size_t math_cache_size();
// Base64 of the standard alphabet with padding; nothing when `text` is not such.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace kavex::documents
