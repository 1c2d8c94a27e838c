#include "documents/typst_sidecar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/log_line.hpp"
#include "platform/data_dir.hpp"
#include "platform/process.hpp"
#include "platform/sandbox.hpp"

#ifndef KAVEX_TYPST_SIDECAR_DIR
#error "the build names the sidecar's package folder"
#endif

namespace kavex::documents {

namespace {

// --- the private folder ------------------------------------------------------------------------

std::string& work_folder_path() {
  static std::string path;
  return path;
}

void remove_work_folder() { platform::remove_empty_folder(work_folder_path()); }

// A fresh empty 0700 folder, shared by both engines and removed at exit: the engine's workspace,
// home and XDG folders, which it can read but never write. A failure is tried again next time.
core::Result<std::string> work_folder() {
  static std::mutex mu;
  std::lock_guard lock(mu);
  if (!work_folder_path().empty()) return work_folder_path();
  auto made = platform::make_run_folder("kavex-typst-");
  if (!made) return core::fail("Typst engine stopped: cannot make a work folder in " + made.error().text);
  work_folder_path() = std::move(*made);
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(remove_work_folder); });
  return work_folder_path();
}

// Without Landlock the seccomp filter still holds everything but files, which only Landlock can
// limit: the engine starts, and the log says plainly what it can read.
void warn_no_landlock_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    core::print_line(stderr, "[Typst] Landlock unavailable: the engine can read this user's files and system fonts; "
                             "sockets, signals, other processes and programs stay refused");
  });
}

// Whether the engine's last words say it ran into its address-space cap: the Rust allocator's
// line, V8's fatal "out of memory" lines, or a C++ std::bad_alloc.
bool ran_out_of_memory(std::string_view stderr_tail) {
  static constexpr std::string_view kMarks[] = {"memory allocation of ", "out of memory", "std::bad_alloc"};
  return std::ranges::any_of(kMarks, [&](std::string_view mark) { return stderr_tail.find(mark) != std::string_view::npos; });
}

}  // namespace

// --- base64 ------------------------------------------------------------------------------------

std::optional<std::string> decode_base64(std::string_view text) {
  static constexpr auto kValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = std::int8_t(i);
    return values;
  }();
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out(text.size() / 4 * 3 - pad, '\0');
  std::size_t o = 0;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      std::int8_t v = kValues[c];
      if (v < 0) {
        // Padding only at the very end, in the last one or two places.
        if (!(c == '=' && last && k >= 4 - pad)) return std::nullopt;
        v = 0;
      }
      n = (n << 6) | std::uint32_t(v);
    }
    out[o++] = char(n >> 16);
    if (o < out.size()) out[o++] = char((n >> 8) & 0xFF);
    if (o < out.size()) out[o++] = char(n & 0xFF);
  }
  return out;
}

// --- the engine process ------------------------------------------------------------------------

TypstSidecar::TypstSidecar(Kind kind, std::chrono::milliseconds deadline, SidecarOptions options)
    : kind_(kind), deadline_(deadline), options_(std::move(options)) {}

// At exit only the kill, never a wait: a request may still be in flight on a worker, and the
// process must not outlive us, a runaway compile least of all.
TypstSidecar::~TypstSidecar() {
  if (const pid_t child = pid(); child > 0) platform::kill_process(child);
}

pid_t TypstSidecar::pid() const {
  std::lock_guard lock(pid_mu_);
  return pid_;
}

core::Result<void> TypstSidecar::ensure_started() {
  if (child_.pid() > 0) {
    // An engine that ended between two requests (killed from outside, say) is replaced before the
    // request is sent, so the request itself is not lost.
    if (!child_.has_ended()) return {};
    stop();
  }
  auto folder = work_folder();
  if (!folder) return std::unexpected(folder.error());
  const auto node = platform::find_program("node");
  if (!node) return core::fail("Typst engine stopped: node was not found on PATH");

  const std::string script = options_.script.empty() ? std::string(KAVEX_TYPST_SIDECAR_DIR) + "/sidecar.js" : options_.script;
  const std::string package = std::filesystem::path(script).parent_path().string();
  platform::SandboxedStart start;
  start.argv = {*node, script, *folder};
  // No DISPLAY, bus address or runtime folder: nothing names a way out, and the private folder
  // stands in for every folder a library might look for.
  start.env = {"PATH=/usr/bin:/bin", "HOME=" + *folder, "XDG_CONFIG_HOME=" + *folder, "XDG_CACHE_HOME=" + *folder,
              "XDG_DATA_HOME=" + *folder, "LANG=C.UTF-8", "MALLOC_ARENA_MAX=8"};
  start.readable = {"/usr/lib", "/lib",     "/lib64",  "/lib32",     "/libx32",     "/etc/ld.so.cache",
                   "/etc/ssl/openssl.cnf",  package,   *folder,     "/dev/null",   "/dev/urandom"};
  start.address_space_bytes = options_.address_space_bytes;
  // Room for a whole answer of a typical export, so that it crosses in few turns.
  start.pipe_bytes = 1 << 20;
  auto landlock = child_.start(start);
  if (!landlock) return core::fail("Typst engine stopped: " + landlock.error().text);
  if (*landlock == 0) warn_no_landlock_once();

  out_buf_.clear();
  std::lock_guard lock(pid_mu_);
  pid_ = child_.pid();
  return {};
}

std::string TypstSidecar::stop(bool kill_now) {
  {
    std::lock_guard lock(pid_mu_);
    pid_ = -1;
  }
  out_buf_.clear();
  return child_.stop(kill_now);
}

core::Result<SidecarAnswer> TypstSidecar::exchange(const std::string& source) {
  // The stopped text: how the process ended, and the last line it wrote to stderr.
  auto stopped = [this](std::string reason) {
    child_.drain_errors();
    if (ran_out_of_memory(child_.error_tail())) {
      stop();
      return core::fail("Typst engine stopped: out of memory");
    }
    std::string tail = child_.error_tail();
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
    if (auto nl = tail.rfind('\n'); nl != std::string::npos) tail.erase(0, nl + 1);
    if (tail.size() > 300) tail.resize(300);
    const std::string how = stop();
    if (reason.empty()) reason = how;
    if (!tail.empty()) reason += ": " + tail;
    return core::fail("Typst engine stopped: " + reason);
  };

  const std::uint64_t id = next_id_++;
  nlohmann::json request = {{"id", id}, {"kind", kind_ == Kind::Svg ? "svg" : "pdf"}, {"source", source}};
  if (!child_.send(request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n")) {
    return stopped("");
  }

  const auto deadline = std::chrono::steady_clock::now() + deadline_;
  std::size_t scanned = 0;
  for (;;) {
    if (auto nl = out_buf_.find('\n', scanned); nl != std::string::npos) {
      std::string line = out_buf_.substr(0, nl);
      out_buf_.erase(0, nl + 1);
      // A PDF answer ends with its base64 text, which holds no quote or escape: it is taken out of
      // the line and decoded in place rather than run through the JSON reader as a long string.
      std::optional<std::string> pdf;
      if (kind_ == Kind::Pdf) {
        static constexpr std::string_view kPdfField = ",\"pdf\":\"";
        if (auto at = line.find(kPdfField); at != std::string::npos && line.ends_with("\"}")) {
          const std::size_t begin = at + kPdfField.size();
          pdf = decode_base64(std::string_view(line).substr(begin, line.size() - 2 - begin));
          if (!pdf) return stopped("unreadable answer");
          line.erase(at);
          line += '}';
        }
      }
      auto answer = nlohmann::json::parse(line, nullptr, false);
      if (!answer.is_object() || answer.value("id", std::uint64_t{0}) != id) return stopped("unreadable answer");
      SidecarAnswer result;
      if (auto m = answer.find("micros"); m != answer.end() && m->is_number_integer()) {
        result.engine_micros = m->get<std::int64_t>();
      }
      if (auto e = answer.find("errors"); e != answer.end()) {
        if (!e->is_array() || e->empty()) return stopped("unreadable answer");
        for (const auto& message : *e) {
          if (!message.is_string()) return stopped("unreadable answer");
          result.errors.push_back(message.get<std::string>());
        }
        return result;
      }
      if (kind_ == Kind::Pdf) {
        if (!pdf) return stopped("unreadable answer");
        result.output = std::move(*pdf);
        return result;
      }
      auto body = answer.find("svg");
      if (body == answer.end() || !body->is_string()) return stopped("unreadable answer");
      result.output = std::move(body->get_ref<std::string&>());
      return result;
    }
    scanned = out_buf_.size();

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      stop(true);
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline_).count();
      return core::fail(fmt::format("Typst rendering timed out after {}s", seconds));
    }
    auto read = child_.read(out_buf_, std::chrono::milliseconds(std::min<long long>(left.count() + 1, 1000)));
    if (!read) return stopped(read.error().text);
    if (*read == platform::PipedChild::Read::Closed) return stopped("");
  }
}

core::Result<SidecarAnswer> TypstSidecar::compile(const std::string& source) {
  std::unique_lock queue(queue_mu_);
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(queue, [&] { return serving_ == ticket; });
  queue.unlock();
  struct NextTurn {
    TypstSidecar& self;
    ~NextTurn() {
      std::lock_guard lock(self.queue_mu_);
      ++self.serving_;
      self.turn_.notify_all();
    }
  } next_turn{*this};

  if (auto started = ensure_started(); !started) return std::unexpected(started.error());
  return exchange(source);
}

TypstSidecar& math_sidecar() {
  static TypstSidecar sidecar(TypstSidecar::Kind::Svg, std::chrono::seconds(10));
  return sidecar;
}

TypstSidecar& document_sidecar() {
  static TypstSidecar sidecar(TypstSidecar::Kind::Pdf, std::chrono::seconds(60));
  return sidecar;
}

}  // namespace kavex::documents
