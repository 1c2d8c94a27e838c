// 200 mixed calls at once through the router, in process, on a published kavex.db of 1000 notes:
// reads (get_nodes, get_themes, get_workspaces) and position writes as update_node_position's body
// will make them. The floor is the same 200 calls one after another. Counts every error, and the
// two that concurrency could cause: "database is locked" and a pool time-out.

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/router.hpp"
#include "core/blocking_pool.hpp"
#include "core/uuid.hpp"
#include "database/database.hpp"
#include "themes/themes.hpp"
#include "database/pool.hpp"

namespace {

using namespace kavex;
using Clock = std::chrono::steady_clock;

// It also fixes how many ids `Bench::start` can choose from, since seed_notes() makes one per
// note.
constexpr int kNotes = 1000;
constexpr int kCalls = 200;
constexpr int kRuns = 5;  // after one warm-up

// Events are dropped and both dialogs answer at once with an empty optional, so a routed call
// cannot stall on a window.
class NoApp : public core::AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  core::Result<std::optional<std::string>> save_dialog(const core::SaveDialogRequest&) override {
    return std::nullopt;
  }
  core::Result<std::optional<std::string>> folder_dialog() override { return std::nullopt; }
};

// What update_node_position's body will do: one job on the shared pool, the published pool taken
// inside it, one UPDATE.
void write_position(const std::string& id, double x, double y, commands::Responder respond) {
  // The job can run after write_position() has returned, so it owns copies of the id and the
  // coordinates, and the responder is moved in.
  core::BlockingPool::shared().submit([id, x, y, respond = std::move(respond)] {
    auto pool = database::get_pool();
    // Each way out of the job answers exactly once; a path without an answer would leave the
    // caller's latch waiting for ever.
    if (!pool) return respond(commands::error_answer(pool.error().display()));
    auto changed = (*pool)->execute("UPDATE nodes SET canvas_x = ?, canvas_y = ?, updated_at = ? WHERE id = ?", x,
                                    y, std::int64_t(std::time(nullptr)), id);
    if (!changed) return respond(commands::error_answer(changed.error().display()));
    // An UPDATE whose id matches no row is not an SQL error, so the row count is what shows that
    // the note was really moved.
    if (*changed != 1) return respond(commands::error_answer(fmt::format("updated {} rows", *changed)));
    respond(commands::Answer{true, "null", {}});
  });
}

// `start` is written by the thread that issues the call, the rest by whichever thread answers it.
// Read a sample only after its latch has been waited on.
struct Sample {
  Clock::time_point start, end;
  bool ok = false;
  std::string error;
};

// Keeps `supplied` by reference, so that object must outlive the bench. `ids` must not be empty,
// because the index in start() is taken modulo its size.
class Bench {
 public:
  Bench(const commands::Supplied& supplied, std::vector<std::string> ids)
      : supplied_(supplied), ids_(std::move(ids)) {}

  // Starts call `i` of the mix and answers into `sample`; `done` counts down once answered.
  void start(int i, int run, Sample& sample, std::latch& done) {
    sample.start = Clock::now();
    // Captures by reference: the sample and the latch must stay alive until the answer arrives,
    // which both callers ensure by waiting. The count-down comes last, so a waiter that gets
    // through sees a completely filled sample.
    auto respond = [&sample, &done](commands::Answer answer) {
      sample.end = Clock::now();
      sample.ok = answer.ok;
      sample.error = answer.error;
      done.count_down();
    };
    static constexpr const char* kReads[] = {"get_nodes", "get_themes", "get_workspaces"};
    // Remainders 0 to 2 are reads, 3 and 4 are writes: of 200 calls, 40 go to each read command
    // and 80 are position updates.
    if (i % 5 < 3) {
      if (!commands::invoke_router(kReads[i % 5], nlohmann::json::object(), supplied_, respond)) {
        // A refused call still has to count down, so it is answered here and shows up among the
        // errors.
        respond(commands::error_answer("not routed"));
      }
    } else {
      // 7 shares no factor with 1000, so the writes of one run hit different notes: in run 0, call
      // 3 takes index 21 and call 199 takes 1393 mod 1000 = 393. The warm-up's run of -1 is fine
      // too, as the first write is call 3, giving 20.
      const std::string& id = ids_[std::size_t(i * 7 + run) % ids_.size()];
      write_position(id, double(i * 10 + run), double(i * 5 + run), respond);
    }
  }

  // Issues every call from this thread without waiting for answers. The vector has its full size
  // beforehand, because growing it would invalidate the references held by pending responders.
  std::vector<Sample> concurrent(int run) {
    std::vector<Sample> samples(kCalls);
    std::latch done(kCalls);
    for (int i = 0; i < kCalls; ++i) start(i, run, samples[std::size_t(i)], done);
    done.wait();
    return samples;
  }

  // Issues the same calls as concurrent() for the same `run`, but each gets a latch of its own and
  // must be answered before the next one starts.
  std::vector<Sample> one_by_one(int run) {
    std::vector<Sample> samples(kCalls);
    for (int i = 0; i < kCalls; ++i) {
      std::latch done(1);
      start(i, run, samples[std::size_t(i)], done);
      done.wait();
    }
    return samples;
  }

 private:
  const commands::Supplied& supplied_;
  std::vector<std::string> ids_;
};

struct Figures {
  double p50_ms, p99_ms, wall_ms;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Needs at least one sample. Answers may come in any order, so the wall time runs from the
// earliest start to the latest end rather than from the first element to the last.
Figures figures_of(const std::vector<Sample>& samples) {
  std::vector<double> latencies;
  Clock::time_point first = samples.front().start, last = samples.front().end;
  for (const auto& s : samples) {
    latencies.push_back(ms(s.end - s.start));
    first = std::min(first, s.start);
    last = std::max(last, s.end);
  }
  std::sort(latencies.begin(), latencies.end());
  // Rounds to the nearest rank: with 200 latencies, p50 is index 100 (99.5 + 0.5) and p99 is index
  // 197, the third slowest call.
  const auto at = [&](double q) { return latencies[std::size_t(q * double(latencies.size() - 1) + 0.5)]; };
  return {at(0.50), at(0.99), ms(last - first)};
}

// Sorts its own copy, so the caller's order is kept. `v` must not be empty; of five values it
// picks index 2.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// `locked` and `timed_out` are found by searching the error text and are already part of `total`;
// `texts` counts every distinct message, so other failures stay visible.
struct ErrorCount {
  int total = 0, locked = 0, timed_out = 0;
  std::map<std::string, int> texts;
  void add(const std::vector<Sample>& samples) {
    for (const auto& s : samples) {
      if (s.ok) continue;
      ++total;
      if (s.error.find("database is locked") != std::string::npos) ++locked;
      if (s.error.find("timed out") != std::string::npos) ++timed_out;
      ++texts[s.error];
    }
  }
};

// Inserts all notes in one transaction through one prepared statement, reset after each row. The
// first failure throws, so the returned ids are always those of committed rows.
std::vector<std::string> seed_notes(database::Pool& pool) {
  std::vector<std::string> ids;
  auto tx = database::Transaction::begin(pool);
  if (!tx) throw std::runtime_error("begin: " + tx.error().display());
  auto stmt = tx->conn().prepare(
      "INSERT INTO nodes (id, title, markdown_content, node_type, canvas_x, canvas_y, created_at, updated_at) "
      "VALUES (?, ?, ?, 'note', ?, ?, ?, ?)");
  if (!stmt) throw std::runtime_error("prepare: " + stmt.error().display());
  // Notes lie on a grid 40 wide: note 41 is at x = 220, y = 140.
  for (int i = 0; i < kNotes; ++i) {
    ids.push_back(core::new_uuid_v4());
    (*stmt)->bind_all(ids.back(), fmt::format("Note {}", i), fmt::format("# Note {}\n\nSome text of note {}.", i, i),
                      double(i % 40) * 220.0, double(i / 40) * 140.0, std::int64_t(1'700'000'000 + i),
                      std::int64_t(1'700'000'000 + i));
    if (auto r = (*stmt)->step(); !r) throw std::runtime_error("insert: " + r.error().display());
    (*stmt)->reset();
  }
  if (auto r = tx->commit(); !r) throw std::runtime_error("commit: " + r.error().display());
  return ids;
}

int run() {
  std::string templ = (std::filesystem::temp_directory_path() / "kavex-bench-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  const std::filesystem::path scratch = templ;
  ::setenv("XDG_DATA_HOME", scratch.c_str(), 1);  // never the real data directory
  // Being a local object, it removes the folder on a throw as well. It is declared before the pool
  // and the states, so it is destroyed after them; the error code keeps a failed removal from
  // throwing out of the destructor.
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{scratch};

  // Must come before any call is started: the write jobs fetch the published pool themselves
  // through get_pool().
  if (auto opened = database::init_database({.after_migrations = themes::seed_builtin_themes}); !opened) {
    throw std::runtime_error("init_database: " + opened.error().display());
  }
  auto pool = database::get_pool();
  if (!pool) throw std::runtime_error("get_pool: " + pool.error().display());
  std::vector<std::string> ids = seed_notes(**pool);

  workspaces::WatcherState watcher;
  workspaces::LocksState locks;
  mcp::McpState mcp = mcp::new_mcp_state();
  NoApp app;
  const commands::Supplied supplied{watcher, locks, mcp, app,
                                    [](const nlohmann::json&) -> std::shared_ptr<core::Channel> { return nullptr; }};
  Bench bench(supplied, std::move(ids));

  ErrorCount errors;
  bench.concurrent(-1);  // warm-up: threads, connections, statement caches
  bench.one_by_one(-1);
  std::vector<double> c50, c99, cwall, s50, s99, swall;
  // Both sides get the same run number, hence the same reads and the same notes and coordinates.
  // Errors of both are added up; those of the warm-up are not.
  for (int run = 0; run < kRuns; ++run) {
    auto together = bench.concurrent(run);
    errors.add(together);
    const Figures c = figures_of(together);
    c50.push_back(c.p50_ms), c99.push_back(c.p99_ms), cwall.push_back(c.wall_ms);
    auto alone = bench.one_by_one(run);
    errors.add(alone);
    const Figures s = figures_of(alone);
    s50.push_back(s.p50_ms), s99.push_back(s.p99_ms), swall.push_back(s.wall_ms);
  }

  const auto line = [](const char* what, double ours, double floor) {
    fmt::print("concurrent_calls {}x mixed {}: ours {:.2f} ms, floor {:.2f} ms, ratio {:.2f}\n", kCalls, what, ours,
               floor, ours / floor);
  };
  // Each figure is the median of five per-run values, not a percentile over all samples together.
  // A wall time ratio below 1 means that overlapping the calls saved time.
  line("p50 latency", median(c50), median(s50));
  line("p99 latency", median(c99), median(s99));
  line("wall time", median(cwall), median(swall));
  // The total is 2 sides x 5 runs x 200 calls = 2000.
  fmt::print("concurrent_calls {}x mixed errors: {} of {} calls (database is locked {}, pool time-outs {})\n", kCalls,
             errors.total, 2 * kRuns * kCalls, errors.locked, errors.timed_out);
  for (const auto& [text, n] : errors.texts) fmt::print("  {}x {}\n", n, text);
  std::fflush(stdout);
  // Failed calls are part of the report and do not change the exit status; only an exception, such
  // as a failed set-up, leads to 1.
  return 0;
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    fmt::print(stderr, "benchmark failed: {}\n", e.what());
    return 1;
  }
}
