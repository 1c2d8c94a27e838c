// The vault watcher on a real temporary vault, driven by ordinary writes and shell commands, its
// events collected by an application handle of the test's own. Nothing is timed: an action that
// must stay silent is followed by a write to another file, and that file's event must be the next
// one, since the one handler judges the notifications in the kernel's order.

#include "workspaces/vault_watcher.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/checksum.hpp"
#include "platform/files.hpp"
#include "support/test_db.hpp"
#include "workspaces/workspaces.hpp"

namespace kavex::workspaces {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
constexpr auto kWait = std::chrono::seconds(10);

class RecordingApp : public core::AppHandle {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mu_);
    events_.push_back(std::string(event) + " " + payload_json);
    cv_.notify_all();
  }
  core::Result<std::optional<std::string>> save_dialog(const core::SaveDialogRequest&) override {
    return core::fail("no dialogs here");
  }
  core::Result<std::optional<std::string>> folder_dialog() override { return core::fail("no dialogs here"); }

  // The next event, or "<none>" when none comes in time.
  std::string next() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kWait, [&] { return !events_.empty(); })) return "<none>";
    std::string e = std::move(events_.front());
    events_.pop_front();
    return e;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> events_;
};

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string event(const fs::path& path, std::string_view change, std::optional<std::string_view> content) {
  Json payload{{"path", path.string()},
               {"change_type", change},
               {"new_checksum", content ? Json(core::content_checksum(*content)) : Json(nullptr)}};
  return "vault-file-changed " + payload.dump();
}

class VaultWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write(vault_ / "a.md", "alpha");
    write(vault_ / "README.md", "read me");
    write(vault_ / "sub/b.md", "beta");
    write(vault_ / ".kavex-trash/t.md", "trash");
  }
  void TearDown() override { (void)stop_watching(state_); }

  void start(const std::string& root) {
    ::testing::internal::CaptureStdout();
    auto started = watch_folder(root, app_, state_);
    lines_ = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started) << started.error().text;
  }

  // Writes the sentinel and answers the next event, which must be the sentinel's.
  std::string next_after_sentinel() {
    write(vault_ / "sentinel.md", "s" + std::to_string(++sentinel_));
    return app_.next();
  }
  std::string sentinel_event(bool first) {
    return event(vault_ / "sentinel.md", first ? "Created" : "Modified", "s" + std::to_string(sentinel_));
  }
  void expect_silence() {
    const bool first = sentinel_ == 0;
    const std::string got = next_after_sentinel();
    EXPECT_EQ(got, sentinel_event(first));
  }

  // The next event, past the one case where a file may be seen empty: the walk of a new folder
  // can list a file between its create and its write. Its close then gives the write's checksum,
  // as a modification.
  std::string next_past_an_empty_create(const fs::path& path) {
    std::string e = app_.next();
    if (e != event(path, "Created", "")) return e;
    e = app_.next();
    const std::string modified = "\"change_type\":\"Modified\"";
    if (const auto at = e.find(modified); at != std::string::npos) e.replace(at, modified.size(), "\"change_type\":\"Created\"");
    return e;
  }

  kavex::testing::TempDir tmp_;
  fs::path vault_ = tmp_ / "vault";
  RecordingApp app_;
  WatcherState state_;
  std::string lines_;
  int sentinel_ = 0;
};

TEST_F(VaultWatcherTest, PrintsTheStartLinesAndScansNotesOnly) {
  start(vault_.string());
  EXPECT_EQ(lines_, "[Watcher] Starting vault watcher for: " + vault_.string() +
                        "\n[Watcher] Scanning existing files in: " + vault_.string() +
                        "\n[Watcher] Initial scan complete: 2 md files found\n[Watcher] Checksums map has 2 entries\n"
                        "[Watcher] Vault watcher started successfully\n");
}

TEST_F(VaultWatcherTest, ReportsCreateModifyDeleteAndNothingForTheSameBytes) {
  start(vault_.string());
  write(vault_ / "new.md", "x");  // one event at the close, never one for the empty file
  EXPECT_EQ(app_.next(), event(vault_ / "new.md", "Created", "x"));
  write(vault_ / "a.md", "alpha");  // the same bytes again
  // Judged before the next write truncates the file, or that emptied state would be reported.
  expect_silence();
  write(vault_ / "a.md", "alpha 2");
  EXPECT_EQ(app_.next(), event(vault_ / "a.md", "Modified", "alpha 2"));
  fs::remove(vault_ / "sub/b.md");
  EXPECT_EQ(app_.next(), event(vault_ / "sub/b.md", "Deleted", std::nullopt));
  write(vault_ / "README.md", "read me 2");  // left out by the scan, judged by the handler
  EXPECT_EQ(app_.next(), event(vault_ / "README.md", "Created", "read me 2"));
  write(vault_ / "README.md", "read me 3");
  EXPECT_EQ(app_.next(), event(vault_ / "README.md", "Modified", "read me 3"));
}

TEST_F(VaultWatcherTest, LeavesOutWhatIsNoNote) {
  start(vault_.string());
  write(vault_ / "upper.MD", "x");
  write(vault_ / "note.md.bak", "x");
  write(vault_ / ".hidden.md", "x");
  write(vault_ / ".kavex-trash/t.md", "changed");
  write(vault_ / ".kavex-trash/new.md", "x");
  sh("mkdir -p " + quoted(vault_ / ".dot/deep") + " && printf x > " + quoted(vault_ / ".dot/deep/n.md"));
  fs::remove(vault_ / "never-seen.md.tmp");
  expect_silence();
}

TEST_F(VaultWatcherTest, ShellMovesCopiesAndRemovals) {
  start(vault_.string());
  sh("mv " + quoted(vault_ / "a.md") + " " + quoted(vault_ / "renamed.md"));
  EXPECT_EQ(app_.next(), event(vault_ / "a.md", "Deleted", std::nullopt));
  EXPECT_EQ(app_.next(), event(vault_ / "renamed.md", "Created", "alpha"));

  // A folder made and filled in one line gives one create for the folder alone.
  sh("mkdir -p " + quoted(vault_ / "n1/n2") + " && printf deep > " + quoted(vault_ / "n1/n2/deep.md"));
  EXPECT_EQ(next_past_an_empty_create(vault_ / "n1/n2/deep.md"), event(vault_ / "n1/n2/deep.md", "Created", "deep"));
  // When the walk read the file, printf's close may still wait in the queue; judged while the
  // next write has just truncated the file, it would report the empty file.
  expect_silence();
  write(vault_ / "n1/n2/deep.md", "deeper");  // and the new folder is watched from then on
  EXPECT_EQ(app_.next(), event(vault_ / "n1/n2/deep.md", "Modified", "deeper"));

  write(tmp_ / "outside/x/in.md", "in");
  sh("mv " + quoted(tmp_ / "outside") + " " + quoted(vault_ / "moved"));
  EXPECT_EQ(app_.next(), event(vault_ / "moved/x/in.md", "Created", "in"));
  write(vault_ / "moved/x/in.md", "in 2");
  EXPECT_EQ(app_.next(), event(vault_ / "moved/x/in.md", "Modified", "in 2"));

  // A copied folder is walked as it is made, so its file may be listed before cp writes it.
  sh("cp -r " + quoted(vault_ / "sub") + " " + quoted(vault_ / "copy"));
  EXPECT_EQ(next_past_an_empty_create(vault_ / "copy/b.md"), event(vault_ / "copy/b.md", "Created", "beta"));

  sh("rm -r " + quoted(vault_ / "moved"));
  EXPECT_EQ(app_.next(), event(vault_ / "moved/x/in.md", "Deleted", std::nullopt));

  // A folder moved out: every file below it is gone, and later writes there are not ours.
  sh("mv " + quoted(vault_ / "copy") + " " + quoted(tmp_ / "gone"));
  EXPECT_EQ(app_.next(), event(vault_ / "copy/b.md", "Deleted", std::nullopt));
  write(tmp_ / "gone/b.md", "elsewhere");
  expect_silence();
}

TEST_F(VaultWatcherTest, AnAtomicSaveIsOneModify) {
  start(vault_.string());
  write(vault_ / ".a.md.swp", "alpha saved");
  sh("mv " + quoted(vault_ / ".a.md.swp") + " " + quoted(vault_ / "a.md"));
  EXPECT_EQ(app_.next(), event(vault_ / "a.md", "Modified", "alpha saved"));
  write(tmp_ / "staged", "alpha again");
  sh("mv " + quoted(tmp_ / "staged") + " " + quoted(vault_ / "a.md"));
  EXPECT_EQ(app_.next(), event(vault_ / "a.md", "Modified", "alpha again"));
  expect_silence();
}

TEST_F(VaultWatcherTest, AHardLinkIsJudgedAtItsCreate) {
  start(vault_.string());
  sh("ln " + quoted(vault_ / "a.md") + " " + quoted(vault_ / "hard.md"));
  EXPECT_EQ(app_.next(), event(vault_ / "hard.md", "Created", "alpha"));
}

TEST_F(VaultWatcherTest, AFifoNamedLikeANoteDoesNotHangTheHandler) {
  ASSERT_EQ(::mkfifo((vault_ / "x.md").c_str(), 0600), 0);
  start(vault_.string());  // the scan passes it by
  ASSERT_EQ(::mkfifo((tmp_ / "fifo").c_str(), 0600), 0);
  sh("mv " + quoted(tmp_ / "fifo") + " " + quoted(vault_ / "y.md"));  // judged: refused, not opened to wait
  sh("ln " + quoted(vault_ / "x.md") + " " + quoted(vault_ / "z.md"));
  expect_silence();
}

TEST_F(VaultWatcherTest, RelativeAndSlashedRootsReportAbsolutePaths) {
  const fs::path cwd = fs::current_path();
  fs::current_path(tmp_.path());
  start("./vault/");
  fs::current_path(cwd);
  EXPECT_NE(lines_.find("[Watcher] Starting vault watcher for: ./vault/\n"), std::string::npos);
  write(vault_ / "rel.md", "r");
  EXPECT_EQ(app_.next(), event(vault_ / "rel.md", "Created", "r"));
}

TEST_F(VaultWatcherTest, FailuresLeaveTheRunningWatcher) {
  start(vault_.string());
  const struct {
    std::string root;
    std::string error;
  } kCases[] = {
      {(tmp_ / "missing").string(), "Vault path does not exist"},
      {"", "Vault path does not exist"},
      {vault_.string() + std::string("\0x", 2), "Vault path does not exist"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.root);
    auto failed = watch_folder(c.root, app_, state_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, c.error);
  }
  write(vault_ / "still.md", "s");
  EXPECT_EQ(app_.next(), event(vault_ / "still.md", "Created", "s"));
}

TEST_F(VaultWatcherTest, ASecondWatchReplacesTheFirst) {
  write(tmp_ / "other/o.md", "o");
  start(vault_.string());
  start((tmp_ / "other").string());
  write(vault_ / "old-vault.md", "x");
  write(tmp_ / "other/o.md", "o2");
  EXPECT_EQ(app_.next(), event(tmp_ / "other/o.md", "Modified", "o2"));
}

TEST_F(VaultWatcherTest, StopWatchingEndsReportsAndMayRepeat) {
  EXPECT_TRUE(stop_watching(state_));  // nothing running
  start(vault_.string());
  ASSERT_TRUE(stop_watching(state_));
  EXPECT_EQ(state_.watcher, nullptr);
  EXPECT_TRUE(stop_watching(state_));
}

TEST_F(VaultWatcherTest, StopAfterTheVaultWasRemoved) {
  start(vault_.string());
  fs::remove_all(vault_);
  std::vector<std::string> got = {app_.next(), app_.next()};  // in the order rm finds them
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{event(vault_ / "a.md", "Deleted", std::nullopt),
                                           event(vault_ / "sub/b.md", "Deleted", std::nullopt)}));
  // The kernel dropped the root's watch with the folder; stopping still succeeds.
  auto stopped = stop_watching(state_);
  EXPECT_TRUE(stopped) << stopped.error().text;
}

TEST_F(VaultWatcherTest, RecordedRenameStaysSilent) {
  start(vault_.string());
  {
    std::lock_guard lock(state_.mu);
    state_.watcher->record_checksum((vault_ / "a.md").string(), (vault_ / "b-title.md").string());
  }
  fs::rename(vault_ / "a.md", vault_ / "b-title.md");
  expect_silence();
  write(vault_ / "b-title.md", "changed");
  EXPECT_EQ(app_.next(), event(vault_ / "b-title.md", "Modified", "changed"));
}

// A change no notification tells of yet: a write through a shared mapping, whose close comes only
// with the unmapping. Asking for the path again brings it out, as the release of an edit lock does.
TEST_F(VaultWatcherTest, AJudgeAskedForReportsAnUnseenChange) {
  start(vault_.string());
  const fs::path a = vault_ / "a.md";
  const int fd = ::open(a.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* map = ::mmap(nullptr, 5, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  ::close(fd);  // the mapping keeps the file open: no close-after-write yet
  std::memcpy(map, "ALPHA", 5);
  ::msync(map, 5, MS_SYNC);
  expect_silence();
  judge_released_path(state_, a.string());
  EXPECT_EQ(app_.next(), event(a, "Modified", "ALPHA"));
  ::munmap(map, 5);  // now the close comes, and finds what was reported
  judge_released_path(state_, a.string());  // judged again: nothing new
  judge_released_path(state_, (tmp_ / "outside.md").string());  // not the vault's: never judged
  expect_silence();
}

// An outside program writes under our edit lock (Linux locks are advisory); the hash it sets
// off is refused, and the release brings the change out, once, whatever the order of the write's
// notification, the refused hash and the release. The lock is let go without closing its
// descriptor, whose close would report the change by itself.
TEST_F(VaultWatcherTest, AChangeUnderAnEditLockIsReportedAtTheRelease) {
  enum class Order { RefusedBeforeTheRelease, SeveralWrites, CloseAfterTheRelease, ReleaseMeetsTheHash };
  static constexpr struct {
    const char* name;
    Order order;
  } kCases[] = {
      {"refused", Order::RefusedBeforeTheRelease},
      {"several", Order::SeveralWrites},
      {"open", Order::CloseAfterTheRelease},  // the writer's notification comes only after the release
      {"racing", Order::ReleaseMeetsTheHash},  // its hash and the release in whichever order they come
  };
  for (const auto& c : kCases) write(vault_ / (std::string(c.name) + ".md"), "before");
  start(vault_.string());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path f = vault_ / (std::string(c.name) + ".md");
    auto lock = platform::open_locked(f.string());
    ASSERT_TRUE(lock) << lock.error().display();
    if (platform::file_checksum(f.string())) GTEST_SKIP() << "this file system keeps no read locks";
    int writer = -1;
    switch (c.order) {
      case Order::RefusedBeforeTheRelease:
        sh("printf edited > " + quoted(f));
        expect_silence();
        break;
      case Order::SeveralWrites:
        sh("printf first > " + quoted(f));
        expect_silence();
        sh("printf edited > " + quoted(f));
        expect_silence();
        break;
      case Order::CloseAfterTheRelease:
        writer = ::open(f.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, "edited", 6), 6);
        expect_silence();
        break;
      case Order::ReleaseMeetsTheHash:
        sh("printf edited > " + quoted(f));
        break;
    }
    platform::unlock(*lock);
    judge_released_path(state_, f.string());
    ASSERT_EQ(app_.next(), event(f, "Modified", "edited"));  // a miss would muddle the cases after it
    if (writer >= 0) ::close(writer);  // its close finds what was reported
    lock->reset();
    expect_silence();
  }
}

TEST_F(VaultWatcherTest, JudgeWithoutAWatcherDoesNothing) {
  judge_released_path(state_, (vault_ / "a.md").string());
  EXPECT_EQ(state_.watcher, nullptr);
}

TEST_F(VaultWatcherTest, NameThatIsNotTextIsPrintedNotEmitted) {
  start(vault_.string());
  const fs::path odd = vault_ / "\xff.md";
  ::testing::internal::CaptureStderr();
  write(odd, "odd");
  expect_silence();
  write(odd, "odd");  // the map kept the new state: the same bytes report nothing
  expect_silence();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to emit file change event: the path is not valid UTF-8\n");
}

}  // namespace
}  // namespace kavex::workspaces
