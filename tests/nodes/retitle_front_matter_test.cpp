// A retitle through the router on a real vault puts the new title into the "title:" key of the
// note's file, changing no other byte, and into the note's text when the text carries the block;
// a file edited outside since it was read, or one another program holds, keeps its old title.
//
// Used to be missing: the file kept its old title, and the next outside edit of the file, read by
// the file-change handling, retitled the note back, renaming the file and rewriting every link.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "core/checksum.hpp"
#include "nodes/wiki_fixture.hpp"
#include "support/lock_holder.hpp"

namespace kavex::testing {
namespace {

using RetitleFrontMatter = WikiGraph;

TEST_F(RetitleFrontMatter, ANoteReadFromItsFileTakesTheNewTitleInTextAndFile) {
  const std::string before = "---\ntitle: Alpha notes # as the editor wrote it\ntags:\n- x\n---\n\nBody [[L]]\n";
  const std::string after = "---\ntitle: 'Beta: two' # as the editor wrote it\ntags:\n- x\n---\n\nBody [[L]]\n";
  write_file(vault_ / "alpha.md", before);
  const Json a = ok("create_node_from_file", {{"filePath", file("alpha.md")}, {"workspaceId", "w"}});
  ASSERT_EQ(a["title"], "alpha");

  const Json r = ok("update_node_title", {{"id", a["id"]}, {"title", "Beta: two"}});
  EXPECT_EQ(r["filePath"], file("Beta_ two.md"));
  EXPECT_EQ(read_file(vault_ / "Beta_ two.md"), after);
  EXPECT_EQ(r["content"], after);
  EXPECT_EQ(r["checksum"], core::content_checksum(after));
  EXPECT_EQ(text(a["id"]), after);
  EXPECT_EQ(row(a["id"])->checksum, core::content_checksum(after));
  EXPECT_FALSE(std::filesystem::exists(vault_ / ".kavex-trash"));  // the program's own bytes: nothing kept

  // The title already there: nothing is written again.
  const Json again = ok("update_node_title", {{"id", a["id"]}, {"title", "Beta: two"}});
  EXPECT_EQ(again["content"], nullptr);
  EXPECT_EQ(again["checksum"], nullptr);
}

TEST_F(RetitleFrontMatter, AFileWhoseBlockTheTextLacksChangesAlone) {
  note("n", "Plan", "Body");
  const std::string path = ok("create_file_for_node", {{"nodeId", "n"}}).get<std::string>();
  const std::string written = read_file(path);
  ASSERT_NE(written.find("\ntitle: Plan\n"), std::string::npos) << written;

  const Json r = ok("update_node_title", {{"id", "n"}, {"title", "Plan: next"}});
  const std::string now = read_file(vault_ / "Plan_ next.md");
  std::string want = written;
  want.replace(want.find("\ntitle: Plan\n"), 13, "\ntitle: 'Plan: next'\n");
  EXPECT_EQ(now, want);
  EXPECT_EQ(r["content"], nullptr);
  EXPECT_EQ(r["checksum"], core::content_checksum(now));
  EXPECT_EQ(text("n"), "Body");
  EXPECT_EQ(row("n")->checksum, core::content_checksum(now));
}

TEST_F(RetitleFrontMatter, AFileWithoutATitleKeyIsNotWritten) {
  const std::string bytes = "---\nstatus: draft\n---\nBody\n";
  write_file(vault_ / "a.md", bytes);
  const Json a = ok("create_node_from_file", {{"filePath", file("a.md")}, {"workspaceId", "w"}});
  const Json r = ok("update_node_title", {{"id", a["id"]}, {"title", "B"}});
  EXPECT_EQ(read_file(vault_ / "B.md"), bytes);
  EXPECT_EQ(r["content"], nullptr);
  EXPECT_EQ(r["checksum"], nullptr);
  EXPECT_EQ(text(a["id"]), bytes);
}

TEST_F(RetitleFrontMatter, AFileEditedOutsideOrHeldByAnotherProgramKeepsItsTitle) {
  write_file(vault_ / "a.md", "---\ntitle: Mine\n---\nBody\n");
  const Json a = ok("create_node_from_file", {{"filePath", file("a.md")}, {"workspaceId", "w"}});
  const std::string theirs = "---\ntitle: Theirs\n---\nTheir body\n";
  write_file(vault_ / "a.md", theirs);  // not read yet
  ::testing::internal::CaptureStderr();
  const Json r = ok("update_node_title", {{"id", a["id"]}, {"title", "B"}});
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(vault_ / "B.md"), theirs);
  EXPECT_EQ(r["content"], nullptr);
  EXPECT_EQ(r["checksum"], nullptr);
  EXPECT_NE(log.find("[UpdateTitle] The front matter of " + file("B.md") +
                     " keeps its old title: the file changed outside\n"),
            std::string::npos)
      << log;

  write_file(vault_ / "c.md", "---\ntitle: C\n---\nBody\n");
  const Json c = ok("create_node_from_file", {{"filePath", file("c.md")}, {"workspaceId", "w"}});
  LockingChild other(file("c.md"), Holder::Flock);
  ASSERT_TRUE(other.holds());
  ::testing::internal::CaptureStderr();
  const Json held = ok("update_node_title", {{"id", c["id"]}, {"title", "D"}});
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(held["filePath"], file("D.md"));
  EXPECT_EQ(row(c["id"])->title, "D");
  EXPECT_EQ(read_file(vault_ / "D.md"), "---\ntitle: C\n---\nBody\n");
  EXPECT_EQ(held["checksum"], nullptr);
  EXPECT_NE(log.find("[UpdateTitle] The front matter of " + file("D.md") +
                     " keeps its old title: File is locked by another application\n"),
            std::string::npos)
      << log;
}

// Used to give up at once: the rename sends the vault watcher to hash the renamed file under a
// shared lock, and a retitle that met that lock left the old title in the file. A lock let go
// soon is waited for.
TEST_F(RetitleFrontMatter, ALockLetGoSoonIsWaitedFor) {
  write_file(vault_ / "c.md", "---\ntitle: C\n---\nBody\n");
  const Json c = ok("create_node_from_file", {{"filePath", file("c.md")}, {"workspaceId", "w"}});
  auto other = std::make_unique<LockingChild>(file("c.md"), Holder::Flock);
  ASSERT_TRUE(other->holds());
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    other.reset();
  });
  const Json r = ok("update_node_title", {{"id", c["id"]}, {"title", "D"}});
  release.join();
  EXPECT_EQ(read_file(vault_ / "D.md"), "---\ntitle: D\n---\nBody\n");
  EXPECT_EQ(r["checksum"], core::content_checksum("---\ntitle: D\n---\nBody\n"));
}

}  // namespace
}  // namespace kavex::testing
