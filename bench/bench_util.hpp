#pragma once
// What every benchmark shares: a private data folder, the median of five timed runs after a
// warm-up, the sqlite3 CLI as a child process for the floor, and the one-line report.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "database/database.hpp"
#include "themes/themes.hpp"

extern char** environ;

namespace kavex::bench {

// A benchmark that cannot run (a failed query, a missing sqlite3) stops with this; main turns it
// into a message and exit status 1.
struct BenchError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class T, class E>
T expect(core::Result<T, E> result, const char* what) {
  if (!result) {
    if constexpr (requires { result.error().display(); }) {
      throw BenchError(fmt::format("{}: {}", what, result.error().display()));
    } else {
      throw BenchError(fmt::format("{}: {}", what, result.error().text));
    }
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// A mkdtemp folder under /tmp that is also XDG_DATA_HOME while it lives, so that the real data
// directory is never touched; removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "kavex-bench-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw BenchError("mkdtemp failed");
    path_ = templ;
    setenv("XDG_DATA_HOME", path_.c_str(), 1);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // A new empty folder inside this one.
  std::filesystem::path subdir(const std::string& name) const {
    auto p = path_ / name;
    std::filesystem::create_directories(p);
    return p;
  }

 private:
  std::filesystem::path path_;
};

// Options that open kavex.db in `dir` (open_database adds nothing but the file name) with the
// start-up's own steps: the migrations, then the built-in themes.
inline database::OpenOptions options_in(const std::filesystem::path& dir) {
  database::OpenOptions options;
  options.after_migrations = themes::seed_builtin_themes;
  options.data_dir = [dir]() -> core::Result<std::string> { return dir.string(); };
  return options;
}

inline double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Times `run` once to warm up, then five times, and answers the median in milliseconds.
// `prepare`, when given, runs untimed before every run (a fresh file, for instance).
inline double median_of_five(const std::function<void()>& run, const std::function<void()>& prepare = {}) {
  std::vector<double> times;
  for (int i = 0; i < 6; ++i) {
    if (prepare) prepare();
    const auto start = std::chrono::steady_clock::now();
    run();
    const double ms = elapsed_ms(start);
    if (i > 0) times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Runs /usr/bin/sqlite3 with `args` (no ~/.sqliterc, batch mode), standard input from
// `stdin_path` when given (else /dev/null), standard output to `stdout_path`. Throws unless it
// exits 0.
inline void run_sqlite3(const std::vector<std::string>& args, const std::optional<std::string>& stdin_path,
                        const std::string& stdout_path = "/dev/null") {
  std::vector<std::string> argv_text{"sqlite3", "-init", "/dev/null", "-batch"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path ? stdin_path->c_str() : "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, "/usr/bin/sqlite3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw BenchError(fmt::format("cannot start /usr/bin/sqlite3: {}", std::strerror(rc)));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw BenchError("waitpid failed");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw BenchError(fmt::format("sqlite3 {} failed (status {})", fmt::join(args, " "), status));
  }
}

// Runs a program found on PATH with its standard output sent to `stdout_path` and its errors to
// /dev/null. Throws unless it exits 0.
inline void run_program(const std::vector<std::string>& args, const std::string& stdout_path = "/dev/null") {
  std::vector<std::string> text = args;
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw BenchError(fmt::format("cannot start {}: {}", args[0], std::strerror(rc)));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw BenchError("waitpid failed");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw BenchError(args[0] + " failed");
}

// One figure against its floor.
inline void report_ratio(const std::string& label, double ours_ms, double floor_ms, double goal) {
  fmt::print("{}: ours {:.1f} ms, floor {:.1f} ms, ratio {:.2f} (goal <= {})\n", label, ours_ms, floor_ms,
             ours_ms / floor_ms, goal);
  std::fflush(stdout);
}

// One absolute figure.
inline void report_absolute(const std::string& label, double ours_ms, double goal_ms) {
  fmt::print("{}: ours {:.1f} ms (goal < {:.0f} ms)\n", label, ours_ms, goal_ms);
  std::fflush(stdout);
}

// Text of exactly `bytes` bytes, different for each `seed`: words and line breaks, as a note has.
inline std::string note_text(std::size_t bytes, std::uint64_t seed) {
  static constexpr const char* kWords[] = {"graph", "note",  "link",  "canvas", "idea",   "the",   "of",
                                           "and",   "vault", "paper", "thought", "storage", "theme", "edge"};
  std::string out = fmt::format("# Note {}\n\n", seed);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  std::size_t line = 0;
  while (out.size() < bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const char* w = kWords[x % std::size(kWords)];
    out += w;
    line += std::strlen(w) + 1;
    if (line > 72) {
      out += '\n';
      line = 0;
    } else {
      out += ' ';
    }
  }
  out.resize(bytes);
  return out;
}

// Runs `body`, turning a BenchError into a message and exit status 1.
inline int guarded_main(const std::function<void()>& body) {
  try {
    body();
    return 0;
  } catch (const std::exception& e) {
    fmt::print(stderr, "benchmark failed: {}\n", e.what());
    return 1;
  }
}

}  // namespace kavex::bench
