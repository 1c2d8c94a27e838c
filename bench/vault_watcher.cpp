// The vault watcher: event latency from an outside close() to our event against a bare inotify
// reader seeing the same writes; a burst of new files that must all come out, with no overflow;
// and the first scan against find | xargs sha256sum over the same vault.

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "bench_util.hpp"
#include "workspaces/workspaces.hpp"

namespace {

using namespace kavex;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Standard output and error sent to files while the watcher prints two lines a change, and put
// back for the report.
class Quiet {
 public:
  explicit Quiet(const fs::path& err_file) {
    // Text already buffered by stdio belongs to the real output, so it is flushed before
    // descriptors 1 and 2 change their targets.
    std::fflush(stdout);
    std::fflush(stderr);
    // These copies keep the original targets open; the destructor puts them back with dup2.
    out_ = ::dup(1);
    err_ = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The file is truncated here and outlives the object, so burst can search it for "overflow"
    // afterwards.
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(null, 1);
    ::dup2(err, 2);
    ::close(null);
    ::close(err);
  }
  ~Quiet() {
    // Flushed before the descriptors are put back, or watcher output still held by stdio would
    // appear in the report.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(out_, 1);
    ::dup2(err_, 2);
    ::close(out_);
    ::close(err_);
  }

 private:
  int out_ = -1, err_ = -1;
};

// Records when each event arrives, by path.
class TimedApp : public core::AppHandle {
 public:
  void emit(std::string_view, std::string payload_json) override {
    // Taken before the lock, so time spent waiting for the mutex does not count as latency.
    const auto now = Clock::now();
    std::lock_guard lock(mu_);
    ++count_;
    // The marker is 8 characters long, so `at` is the first byte of the path itself.
    const auto at = payload_json.find("\"path\":\"") + 8;
    last_path_ = payload_json.substr(at, payload_json.find('"', at) - at);
    last_ = now;
    cv_.notify_all();
  }
  core::Result<std::optional<std::string>> save_dialog(const core::SaveDialogRequest&) override {
    return core::fail("none");
  }
  core::Result<std::optional<std::string>> folder_dialog() override { return core::fail("none"); }

  // Waits until `count` events came (or 30 s passed); the time of the last.
  std::optional<Clock::time_point> wait_for(std::size_t count) {
    // `count` is a total since construction, not a number of further events: latency asks for i +
    // 1 after write i. If more events than that have come, the time is that of the newest one.
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= count; })) return std::nullopt;
    return last_;
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t count_ = 0;
  std::string last_path_;
  Clock::time_point last_;
};

// A bare reader: one inotify instance on the same folders, close-after-write only, the time each
// notification is read.
class BareReader {
 public:
  // Non-blocking, so the thread sleeps in poll, where it can also be woken to stop, and never in
  // read.
  explicit BareReader(const std::vector<fs::path>& folders) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) throw bench::BenchError("inotify_init1 or pipe2 failed");
    // The thread starts after the watches are in place, and latency builds the reader after its
    // starting files are written, so those writes are not counted.
    for (const auto& f : folders) ::inotify_add_watch(fd_, f.c_str(), IN_CLOSE_WRITE);
    thread_ = std::thread([this] {
      // The kernel packs whole event records into the buffer, which must be aligned for them
      // because they are read in place through a cast.
      alignas(inotify_event) char buffer[65536];
      for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // Nothing is ever written to the pipe: closing its write end raises a hang-up on fds[1],
        // and that ends the thread.
        if (::poll(fds, 2, -1) < 0 || fds[1].revents) return;
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) continue;
        // One time serves all events of this read, taken before the lock as in TimedApp.
        const auto now = Clock::now();
        std::lock_guard lock(mu_);
        for (ssize_t at = 0; at < n;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
          ++count_;
          // Records vary in size: the fixed header is followed by `len` bytes of name, padding
          // included.
          at += ssize_t(sizeof(inotify_event) + ev->len);
        }
        last_ = now;
        cv_.notify_all();
      }
    });
  }
  // The order matters: closing the write end wakes the thread, join waits for it to leave, and
  // only then are the descriptors it polls closed.
  ~BareReader() {
    ::close(wake_[1]);
    thread_.join();
    ::close(wake_[0]);
    ::close(fd_);
  }
  std::optional<Clock::time_point> wait_for(std::size_t count) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= count; })) return std::nullopt;
    return last_;
  }

 private:
  int fd_;
  int wake_[2] = {-1, -1};
  // Started in the constructor's body, when the mutex, condition variable and counter declared
  // below it already exist.
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t count_ = 0;
  Clock::time_point last_;
};

// Takes a copy because it sorts. The index is p times the size, cut to the last element: for 1000
// values, 0.5 picks index 500 and 0.95 picks index 950. `v` must not be empty.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

// Writes `text` to `path` and answers the moment right after its close().
Clock::time_point write_and_close(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw bench::BenchError("open failed: " + path.string());
  // The text must go out in a single write; a partial one would be a different load, so it ends
  // the benchmark.
  if (::write(fd, text.data(), text.size()) != ssize_t(text.size())) throw bench::BenchError("short write");
  ::close(fd);
  return Clock::now();
}

void latency(const bench::ScratchDir& dir) {
  const fs::path vault = dir.subdir("latency");
  std::vector<fs::path> folders;
  for (int f = 0; f < 100; ++f) folders.push_back(dir.subdir(fmt::format("latency/f{:03}", f)));
  // Each file exists before either reader starts, so every measured write replaces a file and
  // creates none.
  for (const auto& f : folders) std::ofstream(f / "n.md") << "start";
  TimedApp app;
  workspaces::WatcherState state;
  BareReader bare(folders);
  std::vector<double> ours, floor;
  {
    Quiet quiet(dir.path() / "latency.err");
    bench::expect(workspaces::watch_folder(vault.string(), app, state), "watch_folder");
    // One write at a time: the next starts only after both readers have reported this one, which
    // lets event i + 1 be matched to write i. Each of the 100 files is written ten times.
    for (int i = 0; i < 1000; ++i) {
      const auto closed = write_and_close(folders[std::size_t(i % 100)] / "n.md", bench::note_text(512, std::uint64_t(i)));
      auto seen = app.wait_for(std::size_t(i + 1));
      auto bare_seen = bare.wait_for(std::size_t(i + 1));
      if (!seen || !bare_seen) throw bench::BenchError("an event did not come");
      ours.push_back(std::chrono::duration<double, std::milli>(*seen - closed).count());
      floor.push_back(std::chrono::duration<double, std::milli>(*bare_seen - closed).count());
    }
    bench::expect(workspaces::stop_watching(state), "stop_watching");
  }
  // Microseconds: the bare reader often has the notification before close() has returned.
  for (const double p : {0.5, 0.95}) {
    // The samples are in milliseconds, hence the factor 1000. The floor can be zero or negative,
    // and then the ratio is printed as 0.
    const double o = percentile(ours, p) * 1000, f = percentile(floor, p) * 1000;
    fmt::print("vault_watcher latency p{:.0f} (1000 writes, 100 folders): ours {:.1f} us, floor {:.1f} us, "
               "ratio {:.2f} (goal <= 2)\n",
               p * 100, o, f, f > 0 ? o / f : 0.0);
  }
  bench::report_absolute("vault_watcher latency p95 absolute", percentile(ours, 0.95), 50);
}

void burst(const bench::ScratchDir& dir) {
  const fs::path vault = dir.subdir("burst");
  TimedApp app;
  workspaces::WatcherState state;
  double writer_ms = 0, last_ms = 0;
  std::size_t count = 0;
  {
    Quiet quiet(dir.path() / "burst.err");
    bench::expect(workspaces::watch_folder(vault.string(), app, state), "watch_folder");
    const std::string text = bench::note_text(1024, 7);
    const auto start = Clock::now();
    // No waiting between writes, so events pile up as fast as one writer can cause them.
    for (int i = 0; i < 10'000; ++i) write_and_close(vault / fmt::format("n{:05}.md", i), text);
    writer_ms = bench::elapsed_ms(start);
    auto last = app.wait_for(10'000);
    // Anything beyond the 10,000 would come right after: give it a moment to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    count = app.count();
    // Measured from the same start as writer_ms, so it includes the writing itself; a ratio near 1
    // means the watcher kept pace.
    if (last) last_ms = std::chrono::duration<double, std::milli>(*last - start).count();
    bench::expect(workspaces::stop_watching(state), "stop_watching");
  }
  // Read after the block has ended, when the watcher is stopped and Quiet has flushed stderr into
  // the file.
  std::ifstream err(dir.path() / "burst.err");
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string err_text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  const bool overflow = err_text.find("overflow") != std::string::npos;
  fmt::print("vault_watcher burst of 10000 new 1 KiB files: {} events (want 10000), {}\n", count,
             overflow ? "OVERFLOW printed" : "no overflow");
  bench::report_ratio("vault_watcher burst, time to the last event against the writer's own", last_ms, writer_ms,
                      2);
}

void scan(const bench::ScratchDir& dir) {
  const fs::path vault = dir.subdir("scan");
  for (int i = 0; i < 20'000; ++i) {
    const fs::path folder = vault / fmt::format("d{:03}", i % 200);
    // The first 200 values of i name each folder once, so all exist before the second file of any
    // folder; each ends up with 100 files.
    if (i < 200) fs::create_directories(folder);
    std::ofstream(folder / fmt::format("n{:05}.md", i), std::ios::binary) << bench::note_text(2048, std::uint64_t(i));
  }
  TimedApp app;
  workspaces::WatcherState state;
  double ours = 0;
  {
    Quiet quiet(dir.path() / "scan.err");
    // The five runs share one state and are stopped once, after the last, so stopping at the end
    // is outside the figure.
    ours = bench::median_of_five([&] {
      bench::expect(workspaces::watch_folder(vault.string(), app, state), "watch_folder");
    });
    bench::expect(workspaces::stop_watching(state), "stop_watching");
  }
  // Names are separated by null bytes on both sides of the pipe, and the digests are thrown away
  // so that printing them costs little.
  const std::string command =
      "cd '" + vault.string() + "' && find . -name '*.md' -print0 | xargs -0 sha256sum > /dev/null";
  const double floor = bench::median_of_five([&] {
    if (std::system(command.c_str()) != 0) throw bench::BenchError("find | xargs sha256sum failed");
  });
  bench::report_ratio("vault_watcher first scan of 20000 files x 2 KiB", ours, floor, 1.5);
}

}  // namespace

int main() {
  return bench::guarded_main([] {
    bench::ScratchDir dir;
    latency(dir);
    burst(dir);
    scan(dir);
  });
}
