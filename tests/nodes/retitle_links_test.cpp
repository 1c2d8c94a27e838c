// A retitle through the router on a real vault: only the links that meant the retitled note are
// rewritten, a failed rename leaves the note as it was, and one linking note that cannot be saved
// does not keep the others from their new links.

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "nodes/wiki_fixture.hpp"
#include "support/lock_holder.hpp"

namespace kavex::testing {
namespace {

using RetitleLinks = WikiGraph;
using Strings = std::set<std::string>;

// Makes a folder immutable for the life of the object (no entry in it can be renamed, even by
// root), or reports that the file system cannot.
class Immutable {
 public:
  explicit Immutable(const std::filesystem::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    int flags = 0;
    held_ = fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0 &&
            (flags |= FS_IMMUTABLE_FL, ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0);
  }
  ~Immutable() { release(); }
  void release() {
    if (held_) {
      int flags = 0;
      if (::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        (void)::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
      }
      held_ = false;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

// Used to rewrite [[b/Same]] too, and the next synchronisation then moved its edge onto a/Same.
TEST_F(RetitleLinks, TheSameNameInAnotherFolderKeepsItsLinkAndItsEdge) {
  write_file(vault_ / "a" / "Same.md", "one");
  write_file(vault_ / "b" / "Same.md", "two");
  note("a", "Same", "one", file("a/Same.md"));
  note("b", "Same", "two", file("b/Same.md"));
  note("l", "L", "[[a/Same]] and [[b/Same]]");
  ok("sync_node_wikilinks", {{"nodeId", "l"}});
  ASSERT_EQ(edges(), (Strings{"l>a", "l>b"}));

  const Json r = ok("update_node_title", {{"id", "a"}, {"title", "New"}});
  EXPECT_EQ(r["filePath"], file("a/New.md"));
  EXPECT_EQ(r["relinked"], Json::parse(R"([{"id":"l","content":"[[a/New]] and [[b/Same]]"}])"));
  EXPECT_EQ(text("l"), "[[a/New]] and [[b/Same]]");
  ok("sync_node_wikilinks", {{"nodeId", "l"}});
  EXPECT_EQ(edges(), (Strings{"l>a", "l>b"}));
  EXPECT_EQ(pending(), Strings{});
}

// Used to write links that name another note, or no note: retitling onto an existing title moved
// A's incoming links onto B, and "C# notes" turned [[A]] into a link to "c". The window was told
// nothing, and onto a title B held by a note earlier in the list, [[A]] still became [[B]].
TEST_F(RetitleLinks, ALinkTheNewTitleCannotCarryIsLeftAndNamed) {
  static const struct {
    const char* title;
    std::int32_t b_order;  // B's z_index beside A's 0: the later note owns a shared key
  } kCases[] = {{"B", 1}, {"B", -1}, {"b", -1}, {"C# notes", 1}, {"a|b", 1}, {"[x] y", 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.title << " " << c.b_order);
    note("a", "A", "");
    add_note({.id = "b", .title = "B", .workspace_id = "w", .z_index = c.b_order});
    note("c", "C", "");
    note("l", "Linker", "[[A]] and [[A|the a]]");
    note("m", "M", "[[A]] too");
    add_edge("1", "l", "a", "wikilink");
    ::testing::internal::CaptureStderr();
    const Json r = ok("update_node_title", {{"id", "a"}, {"title", c.title}});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r["relinked"], Json::array());
    EXPECT_EQ(r["left"], Json::parse(R"([{"id":"l","title":"Linker"}])"));
    EXPECT_EQ(text("l"), "[[A]] and [[A|the a]]");
    EXPECT_EQ(row("a")->title, c.title);
    EXPECT_NE(log.find("[UpdateTitle] Left 2 links in Linker unchanged: the new title cannot be linked to "
                       "unambiguously\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(" M "), std::string::npos);  // no edge: not a linking note
    ASSERT_TRUE(pool().execute("DELETE FROM nodes").has_value());
    ASSERT_TRUE(pool().execute("DELETE FROM edges").has_value());
  }
}

// Used to drop the incoming links of a title with "/" in it: [[a/b]] stayed as written, named no
// note once the title changed, and its edge went without the "Left" line.
TEST_F(RetitleLinks, ATitleWithASlashTakesItsLinksAlongOrSaysItLeftThem) {
  static const struct {
    const char* old_title;
    const char* new_title;
    const char* linker;
    const char* want;  // the linker's text after the retitle
    bool left;
  } kCases[] = {
      {"a/b", "c", "[[a/b]] and [[A/B|alias]]", "[[c]] and [[c|alias]]", false},
      {"a/b/c", "d", "[[a/b/c#part]]", "[[d#part]]", false},
      {"a/b", "x/y", "[[a/b]]", "[[x/y]]", false},
      {"x", "a/b", "[[x]]", "[[a/b]]", false},
      {"a/", "b", "[[a/]]", "[[a/]]", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.old_title) + " -> " + c.new_title);
    note("a", c.old_title, "");
    note("l", "Linker", c.linker);
    ok("sync_node_wikilinks", {{"nodeId", "l"}});
    ASSERT_EQ(edges(), Strings{"l>a"});
    ::testing::internal::CaptureStderr();
    const Json r = ok("update_node_title", {{"id", "a"}, {"title", c.new_title}});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text("l"), c.want);
    if (c.left) {
      EXPECT_EQ(r["relinked"], Json::array());
      EXPECT_EQ(r["left"], Json::parse(R"([{"id":"l","title":"Linker"}])"));
      EXPECT_NE(log.find("[UpdateTitle] Left 1 links in Linker unchanged: the new title cannot be linked to "
                         "unambiguously\n"),
                std::string::npos)
          << log;
    } else {
      EXPECT_EQ(r["relinked"], Json::array({Json{{"id", "l"}, {"content", c.want}}}));
      EXPECT_EQ(r["left"], Json::array());
      ok("sync_node_wikilinks", {{"nodeId", "l"}});
      EXPECT_EQ(edges(), Strings{"l>a"});
    }
    ASSERT_TRUE(pool().execute("DELETE FROM nodes").has_value());
    ASSERT_TRUE(pool().execute("DELETE FROM edges").has_value());
    ASSERT_TRUE(pool().execute("DELETE FROM pending_wikilinks").has_value());
  }
}

// A note with one link that can follow and one that cannot is in both lists.
TEST_F(RetitleLinks, ANoteWithLinksOfBothKindsIsRelinkedAndNamed) {
  write_file(vault_ / "f" / "x.md", "o");
  note("a", "A", "");
  note("o", "O", "o", file("f/x.md"));
  note("l", "Linker", "[[A]] [[f/A]]");
  add_edge("1", "l", "a", "wikilink");
  const Json r = ok("update_node_title", {{"id", "a"}, {"title", "x"}});
  EXPECT_EQ(r["relinked"], Json::parse(R"([{"id":"l","content":"[[x]] [[f/A]]"}])"));
  EXPECT_EQ(r["left"], Json::parse(R"([{"id":"l","title":"Linker"}])"));
}

// Used to leave the new title in the row after the rename failed, so a second call saw no change
// of title and never relinked.
TEST_F(RetitleLinks, AFailedRenameLeavesTheNoteAsItWasAndASecondCallDoesItAll) {
  write_file(vault_ / "locked" / "A.md", "body");
  note("a", "A", "body", file("locked/A.md"));
  ASSERT_TRUE(pool().execute("UPDATE nodes SET updated_at = 7 WHERE id = 'a'").has_value());
  note("l", "L", "[[A]]");
  add_edge("1", "l", "a", "wikilink");
  {
    Immutable frozen(vault_ / "locked");
    if (!frozen.held()) GTEST_SKIP() << "this file system cannot make a folder immutable";
    EXPECT_EQ(err("update_node_title", {{"id", "a"}, {"title", "B"}}), "Operation not permitted");
    frozen.release();
  }
  EXPECT_EQ(row("a")->title, "A");
  EXPECT_EQ(row("a")->updated_at, 7);
  EXPECT_EQ(row("a")->file_path, file("locked/A.md"));
  EXPECT_EQ(text("l"), "[[A]]");

  const Json r = ok("update_node_title", {{"id", "a"}, {"title", "B"}});
  EXPECT_EQ(r["filePath"], file("locked/B.md"));
  EXPECT_EQ(r["relinked"], Json::parse(R"([{"id":"l","content":"[[B]]"}])"));
  EXPECT_EQ(read_file(vault_ / "locked" / "B.md"), "body");
}

TEST_F(RetitleLinks, APathThatCannotBeStoredPutsTheFileAndTheTitleBack) {
  write_file(vault_ / "a.md", "body");
  note("a", "a", "body", file("a.md"));
  ASSERT_TRUE(pool().execute("UPDATE nodes SET updated_at = 7 WHERE id = 'a'").has_value());
  ASSERT_TRUE(pool()
                  .execute_batch("CREATE TRIGGER refuse_path BEFORE UPDATE OF file_path ON nodes "
                                 "BEGIN SELECT RAISE(ABORT, 'no new path'); END;")
                  .has_value());
  EXPECT_EQ(err("update_node_title", {{"id", "a"}, {"title", "B"}}), "Database error: no new path");
  EXPECT_EQ(read_file(vault_ / "a.md"), "body");
  EXPECT_EQ(row("a")->title, "a");
  EXPECT_EQ(row("a")->updated_at, 7);
}

// Used to stop at the first note that could not be saved, leaving the rest with links to a title
// no note has any more, and answering that note's error as if nothing had been retitled.
TEST_F(RetitleLinks, ANoteThatCannotBeSavedDoesNotStopTheOthers) {
  note("a", "A", "");
  for (const char* id : {"l1", "l2", "l3"}) {
    write_file(vault_ / (std::string(id) + ".md"), "[[A]]");
    note(id, std::string("Linker ") + id, "[[A]]", file(std::string(id) + ".md"));
    add_edge(std::string("e") + id, id, "a", "wikilink");
  }
  {
    LockingChild one(file("l1.md"), Holder::Flock);
    LockingChild three(file("l3.md"), Holder::Flock);
    ASSERT_TRUE(one.holds() && three.holds());
    const std::string error = err("update_node_title", {{"id", "a"}, {"title", "B"}});
    // In the order of the edge query, which the database chooses.
    const std::string l1 = "Linker l1: File is locked by another application";
    const std::string l3 = "Linker l3: File is locked by another application";
    EXPECT_TRUE(error == "Retitled, but the links in 2 notes could not be updated: " + l1 + "; " + l3 ||
                error == "Retitled, but the links in 2 notes could not be updated: " + l3 + "; " + l1)
        << error;
  }
  EXPECT_EQ(row("a")->title, "B");
  EXPECT_EQ(text("l2"), "[[B]]");
  EXPECT_EQ(read_file(vault_ / "l2.md"), "[[B]]");
  EXPECT_EQ(text("l1"), "[[A]]");
  EXPECT_EQ(read_file(vault_ / "l1.md"), "[[A]]");
  // The user fixes them by saving them; a second retitle to the same title changes nothing.
  EXPECT_EQ(ok("update_node_title", {{"id", "a"}, {"title", "B"}})["relinked"], Json::array());
}

}  // namespace
}  // namespace kavex::testing
