// The vault watcher through the driver: the exact event lines and log lines for outside changes,
// held open while the test changes files, with a retitle, a failed second watch, a queue
// overflow and a watch limit (in a user namespace of its own) on top. Nothing is timed: where a
// change must stay silent, a write to another file follows and its event must come next.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/checksum.hpp"
#include "ipc_driver.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

std::string event_line(const fs::path& path, std::string_view change, std::optional<std::string_view> content) {
  const Json payload{{"path", path.string()},
                     {"change_type", change},
                     {"new_checksum", content ? Json(core::content_checksum(*content)) : Json(nullptr)}};
  return Json{{"event", "vault-file-changed"}, {"payload", payload}}.dump();
}

class WatcherThroughDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    write(vault_ / "a.md", "alpha");
    write(vault_ / "README.md", "read me");
  }

  void open_driver(std::vector<std::string> wrapper = {}) {
    driver_.emplace(home_.path(), std::vector<std::string>{}, std::vector<std::string>{}, std::move(wrapper));
    add_vault("watched", vault_);  // only a workspace's vault folder is watched
  }
  void add_vault(const std::string& id, const fs::path& folder) {
    const std::string made = call("create_workspace", {{"input", {{"id", id}, {"name", id}}}});
    ASSERT_EQ(made.substr(0, 6), R"({"ok":)") << made;
    ASSERT_EQ(call("set_workspace_vault_path", {{"id", id}, {"vaultPath", folder.string()}}), R"({"ok":null})");
  }
  std::string call(std::string_view cmd, const Json& args) {
    return driver_->call(Json{{"cmd", cmd}, {"args", args}}.dump());
  }
  std::string watch(const fs::path& root) { return call("watch_vault", {{"path", root.string()}}); }

  // The next line that is an event; the log lines met on the way are kept in `logs_`. An event
  // written while a call waited for its answer (a release's judgement may beat the release's own
  // answer) went into the driver's others() and comes first.
  std::string next_event() {
    const auto& met = driver_->others();
    while (met_read_ < met.size()) {
      const std::string& line = met[met_read_++];
      if (line.starts_with("{\"event\":")) return line;
    }
    for (;;) {
      auto line = driver_->read_line();
      if (!line) return "<no event>";
      if (line->starts_with("{\"event\":")) return *line;
      logs_.push_back(std::move(*line));
    }
  }
  // Writes the sentinel file and answers the next event, which must be the sentinel's.
  void expect_silence() {
    const std::string text = "s" + std::to_string(++sentinel_);
    write(vault_ / "sentinel.md", text);
    const std::string got = next_event();
    EXPECT_EQ(got, event_line(vault_ / "sentinel.md", sentinel_ == 1 ? "Created" : "Modified", text));
  }

  // The note "a" of a workspace whose vault is a.md's folder, its id; the vault then watched.
  // "" when a step failed.
  std::string watched_note() {
    add_vault("w", vault_);  // a note keeps a file only inside its workspace's vault
    const Json created = Json::parse(call(
        "create_node", {{"input", {{"title", "a"}, {"file_path", (vault_ / "a.md").string()}, {"workspace_id", "w"},
                                   {"canvas_x", 0}, {"canvas_y", 0}}}}));
    EXPECT_TRUE(created.contains("ok")) << created;
    if (!created.contains("ok")) return "";
    EXPECT_EQ(watch(vault_), R"({"ok":null})");
    return created["ok"]["id"];
  }

  TempDir home_;
  fs::path vault_ = home_ / "vault";
  std::optional<IpcDriver> driver_;
  std::vector<std::string> logs_;
  std::size_t met_read_ = 0;  // how much of driver_->others() next_event has looked at
  int sentinel_ = 0;
};

TEST_F(WatcherThroughDriver, StartLinesAndTheChangesOfOrdinaryEditing) {
  open_driver();
  ASSERT_EQ(watch(vault_), R"({"ok":null})");
  const std::string v = vault_.string();
  EXPECT_EQ(driver_->others(),
            (std::vector<std::string>{"[Watcher] Starting vault watcher for: " + v,
                                      "[Watcher] Scanning existing files in: " + v,
                                      "[Watcher] Initial scan complete: 1 md files found",
                                      "[Watcher] Checksums map has 1 entries",
                                      "[Watcher] Vault watcher started successfully"}));

  sh("printf x > " + q(vault_ / "new.md"));
  EXPECT_EQ(next_event(), event_line(vault_ / "new.md", "Created", "x"));
  EXPECT_EQ(logs_, (std::vector<std::string>{"[Watcher] File change: Created - " + v + "/new.md",
                                             "[Watcher] File change detected: Created - " + v + "/new.md"}));
  write(vault_ / "a.md", "alpha");  // the same bytes: nothing
  expect_silence();  // judged before the next write empties the file for a moment
  write(vault_ / "a.md", "alpha 2");
  EXPECT_EQ(next_event(), event_line(vault_ / "a.md", "Modified", "alpha 2"));
  fs::remove(vault_ / "new.md");
  EXPECT_EQ(next_event(), event_line(vault_ / "new.md", "Deleted", std::nullopt));
  write(vault_ / "README.md", "read me 2");
  EXPECT_EQ(next_event(), event_line(vault_ / "README.md", "Created", "read me 2"));

  write(vault_ / "upper.MD", "x");
  write(vault_ / ".kavex-trash/t.md", "x");
  sh("mkdir -p " + q(vault_ / ".hidden/deep") + " && printf x > " + q(vault_ / ".hidden/deep/h.md"));
  expect_silence();

  sh("mkdir -p " + q(vault_ / "n1/n2") + " && printf deep > " + q(vault_ / "n1/n2/deep.md"));
  // The new folder's walk may list the file between its create and its write; its close then
  // reports the write as a modification.
  std::string nested = next_event();
  if (nested == event_line(vault_ / "n1/n2/deep.md", "Created", "")) {
    EXPECT_EQ(next_event(), event_line(vault_ / "n1/n2/deep.md", "Modified", "deep"));
  } else {
    EXPECT_EQ(nested, event_line(vault_ / "n1/n2/deep.md", "Created", "deep"));
  }
  write(vault_ / ".a.md.tmp", "saved atomically");
  sh("mv " + q(vault_ / ".a.md.tmp") + " " + q(vault_ / "a.md"));
  EXPECT_EQ(next_event(), event_line(vault_ / "a.md", "Modified", "saved atomically"));
  write(home_ / "elsewhere/inner/m.md", "moved in");
  sh("mv " + q(home_ / "elsewhere") + " " + q(vault_ / "moved"));
  EXPECT_EQ(next_event(), event_line(vault_ / "moved/inner/m.md", "Created", "moved in"));
  write(vault_ / "moved/inner/m.md", "then edited");
  EXPECT_EQ(next_event(), event_line(vault_ / "moved/inner/m.md", "Modified", "then edited"));

  EXPECT_EQ(call("stop_watching", Json::object()), R"({"ok":null})");
  EXPECT_EQ(call("stop_watching", Json::object()), R"({"ok":null})");
  write(vault_ / "after.md", "x");
  EXPECT_EQ(call("get_nodes", Json::object()), R"({"ok":[]})");
  const auto exit = driver_->finish();
  EXPECT_EQ(exit.out.find("vault-file-changed"), std::string::npos) << exit.out;
  EXPECT_EQ(next_event(), "<no event>");  // nor one that get_nodes met before its answer
}

TEST_F(WatcherThroughDriver, AFailedWatchLeavesTheRunningOne) {
  open_driver();
  ASSERT_EQ(watch(vault_), R"({"ok":null})");
  EXPECT_EQ(watch(home_ / "missing"), R"({"err":"Vault path does not exist"})");
  EXPECT_EQ(call("watch_vault", {{"path", ""}}), R"({"err":"Vault path does not exist"})");
  write(vault_ / "a.md", "still watched");
  EXPECT_EQ(next_event(), event_line(vault_ / "a.md", "Modified", "still watched"));
}

TEST_F(WatcherThroughDriver, ARelativeRootReportsAbsolutePathsAndPrintsItAsGiven) {
  const fs::path cwd = fs::current_path();
  fs::current_path(home_.path());  // the driver starts in the test's working folder
  open_driver();
  fs::current_path(cwd);
  ASSERT_EQ(call("watch_vault", {{"path", "vault"}}), R"({"ok":null})");
  EXPECT_EQ(driver_->others().front(), "[Watcher] Starting vault watcher for: vault");
  write(vault_ / "rel.md", "r");
  EXPECT_EQ(next_event(), event_line(vault_ / "rel.md", "Created", "r"));
}

TEST_F(WatcherThroughDriver, ARetitleRenameStaysSilent) {
  {
    IpcDriver first(home_.path());
    ASSERT_EQ(first.finish().status, 0);
  }
  exec_sql(home_ / "app.kavex.desktop/kavex.db",
           "INSERT INTO workspaces (id, name, vault_path, sync_enabled, created_at, updated_at) VALUES ('w1', "
           "'Notes', '" + vault_.string() + "', 1, 1, 1)");
  open_driver();
  const std::string created = call(
      "create_node",
      {{"input", {{"title", "a"}, {"canvas_x", 0}, {"canvas_y", 0}, {"workspace_id", "w1"},
                  {"file_path", (vault_ / "a.md").string()}}}});
  const Json node = Json::parse(created, nullptr, false);
  ASSERT_TRUE(node.contains("ok")) << created;
  ASSERT_EQ(watch(vault_), R"({"ok":null})");
  const std::string renamed = call("update_node_title", {{"id", node["ok"]["id"]}, {"title", "Renamed"}});
  ASSERT_EQ(renamed, (Json{{"ok",
                            {{"filePath", (vault_ / "Renamed.md").string()},
                             {"relinked", Json::array()},
                             {"left", Json::array()},
                             {"content", nullptr},
                             {"checksum", nullptr}}}}
                          .dump()));
  ASSERT_TRUE(fs::exists(vault_ / "Renamed.md"));
  expect_silence();
  write(vault_ / "Renamed.md", "after the retitle");  // the moved entry is the one compared
  EXPECT_EQ(next_event(), event_line(vault_ / "Renamed.md", "Modified", "after the retitle"));
}

// Used to leave the old title in the file: the next outside edit then carried it to the window,
// which retitled the note back. Now the file holds the new title, and what comes back of the
// retitle is at most the echo of its own write, with the checksum the answer gave (the window
// knows it as its own): no deletion, no creation.
TEST_F(WatcherThroughDriver, ARetitleWritesTheNewTitleIntoTheFile) {
  {
    IpcDriver first(home_.path());
    ASSERT_EQ(first.finish().status, 0);
  }
  exec_sql(home_ / "app.kavex.desktop/kavex.db",
           "INSERT INTO workspaces (id, name, vault_path, sync_enabled, created_at, updated_at) VALUES ('w1', "
           "'Notes', '" + vault_.string() + "', 1, 1, 1)");
  write(vault_ / "alpha.md", "---\ntitle: Alpha\nstatus: draft\n---\nBody\n");
  open_driver();
  const Json node = Json::parse(call("create_node_from_file", {{"filePath", (vault_ / "alpha.md").string()},
                                                               {"workspaceId", "w1"}}),
                                nullptr, false);
  ASSERT_TRUE(node.contains("ok")) << node;
  ASSERT_EQ(watch(vault_), R"({"ok":null})");
  const Json r = Json::parse(call("update_node_title", {{"id", node["ok"]["id"]}, {"title", "Beta"}}), nullptr, false);
  const std::string after = "---\ntitle: Beta\nstatus: draft\n---\nBody\n";
  ASSERT_TRUE(r.contains("ok")) << r;
  EXPECT_EQ(r["ok"]["filePath"], (vault_ / "Beta.md").string());
  EXPECT_EQ(r["ok"]["content"], after);
  EXPECT_EQ(r["ok"]["checksum"], core::content_checksum(after));
  EXPECT_EQ(read_file(vault_ / "Beta.md"), after);
  // The watcher passes over a file while the write holds its lock, so the echo may not come.
  const std::string sentinel = "s" + std::to_string(++sentinel_);
  write(vault_ / "sentinel.md", sentinel);
  const std::string sentinel_line = event_line(vault_ / "sentinel.md", "Created", sentinel);
  for (std::string got = next_event(); got != sentinel_line; got = next_event()) {
    ASSERT_EQ(got, event_line(vault_ / "Beta.md", "Modified", after));
  }
  write(vault_ / "Beta.md", "---\ntitle: Beta\nstatus: draft\n---\nBody, edited elsewhere\n");
  EXPECT_EQ(next_event(), event_line(vault_ / "Beta.md", "Modified", "---\ntitle: Beta\nstatus: draft\n---\nBody, edited elsewhere\n"));
}

TEST_F(WatcherThroughDriver, AFifoAndANameThatIsNotText) {
  ASSERT_EQ(::mkfifo((vault_ / "x.md").c_str(), 0600), 0);
  open_driver();
  ASSERT_EQ(watch(vault_), R"({"ok":null})");
  sh("ln " + q(vault_ / "x.md") + " " + q(vault_ / "y.md"));  // judged at once: refused, never waited on
  expect_silence();
  const fs::path odd = vault_ / "bad\xff.md";
  write(odd, "odd");
  expect_silence();
  EXPECT_NE(driver_->err_so_far().find("Failed to emit file change event: the path is not valid UTF-8\n"),
            std::string::npos)
      << driver_->err_so_far();
  const std::string printed = "[Watcher] File change: Created - " + odd.string();
  EXPECT_NE(std::find(logs_.begin(), logs_.end(), printed), logs_.end());
}

// Waits (bounded) until every thread of `pid` is in the stopped state.
bool all_threads_stopped(pid_t pid) {
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  for (int attempt = 0; attempt < 2000; ++attempt) {
    bool all = true;
    for (const auto& task : fs::directory_iterator(tasks)) {
      std::ifstream stat(task.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T') all = false;
    }
    if (all) return true;
    ::usleep(1000);
  }
  return false;
}

// The reader stopped (the whole driver, by SIGSTOP) while two files alternate writes beyond the
// kernel's queue: the overflow is printed, and the rescan still reports each file once.
TEST_F(WatcherThroughDriver, AnOverflowLosesNothing) {
  open_driver();
  ASSERT_EQ(watch(vault_), R"({"ok":null})");
  int queued = 16384;
  if (std::ifstream in("/proc/sys/fs/inotify/max_queued_events"); in) in >> queued;
  if (queued > 200'000) GTEST_SKIP() << "the kernel's queue is too long to fill here: " << queued;
  write(vault_ / "one.md", "one");
  write(vault_ / "two.md", "two");
  ASSERT_EQ(next_event(), event_line(vault_ / "one.md", "Created", "one"));
  ASSERT_EQ(next_event(), event_line(vault_ / "two.md", "Created", "two"));
  ASSERT_EQ(::kill(driver_->pid(), SIGSTOP), 0);
  // The signal lands asynchronously: until every thread is stopped the reader may still drain.
  ASSERT_TRUE(all_threads_stopped(driver_->pid()));
  // An open for writing and its close is a notification, and two files taking turns keep the
  // kernel from folding them into one. (No truncating writes: ext4 flushes each one.)
  for (int i = 0; i <= queued / 2 + 10; ++i) {
    for (const char* name : {"one.md", "two.md"}) {
      const int fd = ::open((vault_ / name).c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }
  write(vault_ / "one.md", "one last");
  write(vault_ / "two.md", "two last");
  ASSERT_EQ(::kill(driver_->pid(), SIGCONT), 0);
  // Whatever was queued before the overflow is judged against the files as they are now.
  EXPECT_EQ(next_event(), event_line(vault_ / "one.md", "Modified", "one last"));
  EXPECT_EQ(next_event(), event_line(vault_ / "two.md", "Modified", "two last"));
  expect_silence();
  EXPECT_NE(driver_->err_so_far().find("[Watcher] Notifier error: event queue overflow; rescanning " +
                                       vault_.string() + "\n"),
            std::string::npos)
      << driver_->err_so_far();
}

// The watch limit, lowered in a user namespace of the driver's own so nothing else on the machine
// notices: a folder made once the limit is reached is printed as a notifier error while the
// watcher goes on, and a second watch that cannot be placed fails and leaves the first.
TEST_F(WatcherThroughDriver, TheWatchLimit) {
  write(vault_ / "sub/s.md", "s");
  write(home_ / "other/deep/o.md", "o");
  open_driver({"unshare", "--user", "--map-root-user", "sh", "-c",
               "echo 3 > /proc/sys/user/max_inotify_watches && exec \"$0\" \"$@\""});
  const std::string first = watch(vault_);
  if (first.find("Operation not permitted") != std::string::npos || first == "<no answer>") {
    GTEST_SKIP() << "no user namespace here: " << first << driver_->err_so_far();
  }
  ASSERT_EQ(first, R"({"ok":null})") << driver_->err_so_far();
  write(home_ / "ready/n.md", "n");
  sh("mkdir " + q(vault_ / "n1") + " && mv " + q(home_ / "ready") + " " + q(vault_ / "n2"));
  EXPECT_EQ(next_event(), event_line(vault_ / "n2/n.md", "Created", "n"));  // judged though unwatched
  EXPECT_NE(driver_->err_so_far().find("[Watcher] Notifier error: cannot watch " + (vault_ / "n2").string() +
                                       ": the limit of inotify watches is reached (fs.inotify.max_user_watches)\n"),
            std::string::npos)
      << driver_->err_so_far();
  add_vault("other", home_ / "other");
  EXPECT_EQ(watch(home_ / "other"),
            (Json{{"err", "File watcher error: cannot watch " + (home_ / "other").string() +
                              ": the limit of inotify watches is reached (fs.inotify.max_user_watches)"}}
                 .dump()));
  write(vault_ / "a.md", "first still runs");
  EXPECT_EQ(next_event(), event_line(vault_ / "a.md", "Modified", "first still runs"));
}

TEST_F(WatcherThroughDriver, AChangeMadeUnderAnEditLockIsReportedAtItsRelease) {
  open_driver();
  const std::string id = watched_note();
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(call("acquire_edit_lock", {{"nodeId", id}}), R"({"ok":null})");
  // Another program that takes no lock writes anyway: the watcher cannot read the file yet.
  sh("printf edited > " + q(vault_ / "a.md"));
  expect_silence();
  ASSERT_EQ(call("release_edit_lock", {{"nodeId", id}}), R"({"ok":null})");
  EXPECT_EQ(next_event(), event_line(vault_ / "a.md", "Modified", "edited"));
  expect_silence();  // the close of the lock's descriptor is judged too, and finds nothing new
}

// The editor's save tells the watcher what it wrote: its own write reports nothing, while the
// plain update_node_content, whose callers expect the echo, still reports it.
TEST_F(WatcherThroughDriver, TheEditorsSaveIsNotReportedBack) {
  open_driver();
  const std::string id = watched_note();
  ASSERT_FALSE(id.empty());
  // A synchronised vault, so that the saves write the file.
  ASSERT_EQ(call("set_workspace_vault_path", {{"id", "w"}, {"vaultPath", vault_.string()}}), R"({"ok":null})");
  ASSERT_EQ(call("set_workspace_sync", {{"id", "w"}, {"syncEnabled", true}}), R"({"ok":null})");
  for (const char* text : {"first save", "second save"}) {
    const Json saved = Json::parse(call("save_node_content", {{"id", id}, {"content", text}}));
    ASSERT_EQ(saved["ok"]["checksum"], core::content_checksum(text)) << saved;
    expect_silence();
  }
  // Under the editor's own lock too: the judgement its release asks for finds the saved text.
  ASSERT_EQ(call("acquire_edit_lock", {{"nodeId", id}}), R"({"ok":null})");
  ASSERT_TRUE(Json::parse(call("save_node_content", {{"id", id}, {"content", "locked save"}})).contains("ok"));
  ASSERT_EQ(call("release_edit_lock", {{"nodeId", id}}), R"({"ok":null})");
  expect_silence();
  const Json plain{{"ok", core::content_checksum("plain save")}};
  ASSERT_EQ(call("update_node_content", {{"id", id}, {"content", "plain save"}}), plain.dump());
  EXPECT_EQ(next_event(), event_line(vault_ / "a.md", "Modified", "plain save"));
}

}  // namespace
}  // namespace kavex::testing
