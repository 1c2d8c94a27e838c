// A note file edited in another program since this one last wrote it: every write of the program
// (a save, a retitle's relink, an edge's unlink) keeps the outside version in the trash first, and
// tells the interface where it went.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <cstdlib>
#include <functional>
#include <thread>

#include "core/checksum.hpp"
#include "nodes/wiki_fixture.hpp"
#include "platform/save_journal.hpp"

namespace kavex::testing {
namespace {

namespace fs = std::filesystem;

class OutsideEdits : public WikiGraph {
 protected:
  // A fresh vault with L.md and its note "l", whose row knows the file's bytes, "see [[{title}]]";
  // and the note `id`, titled `title`, that it links to.
  void linking_note(const std::string& id, const std::string& title) {
    fs::remove_all(vault_);
    write_file(vault_ / "L.md", "");
    note("l", "L", "", file("L.md"));
    note(id, title, "");
    ok("update_node_content", {{"id", "l"}, {"content", "see [[" + title + "]]"}});
  }
};

constexpr const char* kOutside = "see [[B]]\nA line added in another editor\n";

// Used to write the stored text over the file: the line added outside was gone.
TEST_F(OutsideEdits, EveryProgramWriteKeepsTheOutsideVersionFirst) {
  const struct {
    const char* name;
    std::function<void()> write;
    const char* written;
  } kCases[] = {
      {"a save", [this] { ok("update_node_content", {{"id", "l"}, {"content", "mine"}}); }, "mine"},
      {"a retitle of a note it links to", [this] { ok("update_node_title", {{"id", "b"}, {"title", "C"}}); },
       "see [[C]]"},
      {"deleting the edge its link stands for", [this] { ok("delete_edge", {{"id", "e"}}); }, "see B"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    linking_note("b", "B");
    add_edge("e", "l", "b", "wikilink");
    write_file(vault_ / "L.md", kOutside);

    app_.take_events();
    ::testing::internal::CaptureStderr();
    c.write();
    const std::string log = ::testing::internal::GetCapturedStderr();
    const fs::path kept = vault_ / ".kavex-trash" / "L.md.1";
    EXPECT_EQ(read_file(kept), kOutside);
    EXPECT_EQ(log, "[FileSync] Kept the outside version of " + file("L.md") + " as " + kept.string() + "\n");
    // Only standard error used to hear of it: the user never learnt where the text went.
    const nlohmann::ordered_json payload = {{"path", file("L.md")}, {"kept_path", kept.string()}};
    EXPECT_EQ(app_.take_events(), std::vector<std::string>{"vault-file-kept " + payload.dump()});
    EXPECT_EQ(read_file(vault_ / "L.md"), c.written);
    EXPECT_EQ(row("l")->checksum, core::content_checksum(c.written));
    ASSERT_TRUE(pool().execute("DELETE FROM nodes").has_value());
  }
}

TEST_F(OutsideEdits, NothingIsKeptWhenTheFileIsAsTheProgramLeftItOrTheRowNeverKnewIt) {
  write_file(vault_ / "a.md", "old");
  note("a", "A", "", file("a.md"));
  ::testing::internal::CaptureStderr();
  ok("update_node_content", {{"id", "a"}, {"content", "first"}});  // no checksum yet: nothing to compare
  ok("update_node_content", {{"id", "a"}, {"content", "second"}});  // as the first save left it
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(app_.take_events().empty());
  EXPECT_EQ(read_file(vault_ / "a.md"), "second");
  EXPECT_FALSE(fs::exists(vault_ / ".kavex-trash"));
}

TEST_F(OutsideEdits, AKeptVersionTakesTheFirstFreeNumberAndReplacesNothing) {
  write_file(vault_ / ".kavex-trash" / "a.md", "a deleted note's file");
  write_file(vault_ / ".kavex-trash" / "a.md.1", "kept before");
  write_file(vault_ / "a.md", "");
  note("a", "A", "", file("a.md"));
  ok("update_node_content", {{"id", "a"}, {"content", "mine"}});
  for (const char* outside : {"outside 1", "outside 2"}) {
    write_file(vault_ / "a.md", outside);
    ::testing::internal::CaptureStderr();
    ok("update_node_content", {{"id", "a"}, {"content", "mine"}});
    ::testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(read_file(vault_ / ".kavex-trash" / "a.md"), "a deleted note's file");
  EXPECT_EQ(read_file(vault_ / ".kavex-trash" / "a.md.1"), "kept before");
  EXPECT_EQ(read_file(vault_ / ".kavex-trash" / "a.md.2"), "outside 1");
  EXPECT_EQ(read_file(vault_ / ".kavex-trash" / "a.md.3"), "outside 2");
  EXPECT_EQ(read_file(vault_ / "a.md"), "mine");
}

// Kept nowhere, the outside version would be lost: the save is refused and nothing changes.
TEST_F(OutsideEdits, WhenTheOutsideVersionCannotBeKeptTheSaveIsRefused) {
  write_file(vault_ / "a.md", "");
  note("a", "A", "", file("a.md"));
  ok("update_node_content", {{"id", "a"}, {"content", "mine"}});
  write_file(vault_ / "a.md", "outside");
  write_file(vault_ / ".kavex-trash", "a file where the trash folder would be");
  const auto before = row("a");
  app_.take_events();
  EXPECT_EQ(err("update_node_content", {{"id", "a"}, {"content", "lost?"}}), "IO error: Not a directory");
  EXPECT_TRUE(app_.take_events().empty());  // nothing was kept, so nothing is announced
  EXPECT_EQ(read_file(vault_ / "a.md"), "outside");
  EXPECT_EQ(row("a")->markdown_content, before->markdown_content);
  EXPECT_EQ(row("a")->checksum, before->checksum);
}

// KAVEX_INPLACE_ROUNDS raises the count for a long run.
int in_place_rounds() {
  const char* env = std::getenv("KAVEX_INPLACE_ROUNDS");
  return env ? std::max(1, std::atoi(env)) : 40;
}

std::string outside_version(int round) {
  std::string out;
  for (int line = 0; line < 20; ++line) out += "written in place by another editor, version " + std::to_string(round) + "\n";
  return out;
}

// An editor that saves by truncating and rewriting the file in place, without a lock, timed by the
// save it races: it writes as soon as the save's journal entry appears, which is after the save
// has read and compared the file and before it writes. Each of its versions must survive, in the
// file or kept in the trash, whichever path the save takes: the plain save, the editor's save with
// its links, and the batched saves of a retitle's relinks.
TEST_F(OutsideEdits, AnEditorRewritingInPlaceDuringASaveLosesNoVersion) {
  const struct {
    const char* name;
    std::function<void(int round)> save;
  } kCases[] = {
      {"update_node_content",
       [this](int round) { ok("update_node_content", {{"id", "l"}, {"content", "mine " + std::to_string(round)}}); }},
      {"save_node_content",
       [this](int round) { ok("save_node_content", {{"id", "l"}, {"content", "mine " + std::to_string(round)}}); }},
      {"a retitle's relink",
       [this](int round) { ok("update_node_title", {{"id", "t"}, {"title", "T" + std::to_string(round + 1)}}); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    linking_note("t", "T0");  // its save makes the journal folder
    add_edge("e", "l", "t", "wikilink");
    const std::string journal = platform::journal_dir_for(pool().path());
    const int events = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(events, 0);
    ASSERT_GE(::inotify_add_watch(events, journal.c_str(), IN_MOVED_TO), 0);

    std::atomic<int> armed{-1}, written{-1};
    std::atomic<bool> stop{false};
    const std::string path = file("L.md");
    std::thread editor([&] {
      char buffer[4096];
      while (!stop) {
        pollfd ready{.fd = events, .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        while (::read(events, buffer, sizeof buffer) > 0) {
        }
        const int round = armed.exchange(-1);
        if (round < 0) continue;
        // The link stays in each version, so that the next retitle still finds the note linking.
        const std::string version = "see [[T" + std::to_string(round) + "]]\n" + outside_version(round);
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd >= 0) {
          (void)!::write(fd, version.data(), version.size());
          ::close(fd);
        }
        written = round;
      }
    });

    const int rounds = in_place_rounds();
    ::testing::internal::CaptureStderr();
    for (int round = 0; round < rounds; ++round) {
      armed = round;
      c.save(round);
      for (int waited = 0; written != round && waited < 100000; ++waited) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      ASSERT_EQ(written, round) << "the editor never wrote";
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    stop = true;
    editor.join();
    ::close(events);

    std::set<std::string> survived{read_file(vault_ / "L.md")};
    for (const auto& kept : fs::directory_iterator(vault_ / ".kavex-trash")) survived.insert(read_file(kept.path()));
    int lost = 0;
    for (int round = 0; round < rounds; ++round) {
      lost += survived.contains("see [[T" + std::to_string(round) + "]]\n" + outside_version(round)) ? 0 : 1;
    }
    std::printf("in-place rewrites racing %s: %d, lost: %d\n", c.name, rounds, lost);
    EXPECT_EQ(lost, 0) << log.substr(0, 2000);
    ASSERT_TRUE(pool().execute("DELETE FROM nodes").has_value());
    ASSERT_TRUE(pool().execute("DELETE FROM edges").has_value());
  }
}

}  // namespace
}  // namespace kavex::testing
