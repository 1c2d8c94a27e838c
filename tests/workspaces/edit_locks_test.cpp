// The edit locks through the router, against real other processes holding flock and lockf locks
// and against our own second handles: what a held lock refuses, and the lock holder's own save,
// which goes through it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/checksum.hpp"
#include "nodes/wiki_fixture.hpp"
#include "platform/files.hpp"
#include "support/lock_holder.hpp"

namespace kavex::testing {
namespace {

namespace fs = std::filesystem;

// Runs the edit-lock commands on a vault holding a.md and a graph whose note "a" points at it.
// Tests take a lock with acquire_edit_lock, then probe the file through router commands, direct
// platform calls, or a LockingChild trying flock or lockf from its own process. get_locked_nodes
// shows what is recorded, which tells a real lock from an acquire that succeeded without locking.
// The later tests save through the note commands and compare the file on disk with the note's
// stored text.
class EditLocks : public WikiGraph {
 protected:
  void SetUp() override {
    WikiGraph::SetUp();
    write_file(vault_ / "a.md", "---\ntitle: A\n---\nold text\n");
    note("a", "A", "old text\n", file("a.md"));
  }
  Json locked() { return ok("get_locked_nodes", Json::object()); }
  // strerror keeps the expected text in step with the C library's wording for EWOULDBLOCK, the
  // errno of a non-blocking flock that meets a held lock.
  std::string read_error() const {
    return "Failed to read " + file("a.md") + ": " + std::strerror(EWOULDBLOCK);
  }
  std::string file(const std::string& name) const { return (vault_ / name).string(); }
};

TEST_F(EditLocks, AHeldLockRefusesEveryOtherHandle) {
  EXPECT_TRUE(ok("acquire_edit_lock", {{"nodeId", "a"}}).is_null());
  EXPECT_TRUE(ok("acquire_edit_lock", {{"nodeId", "a"}}).is_null());  // again: the same one lock
  EXPECT_EQ(locked(), Json::array({"a"}));

  // On local Linux file systems flock and lockf locks do not see each other, so one acquire has to
  // block both kinds.
  for (Holder holder : {Holder::Flock, Holder::Lockf}) {
    LockingChild child(file("a.md"), holder);
    EXPECT_FALSE(child.holds()) << int(holder);
  }
  for (const char* cmd : {"read_file_content", "read_file_with_checksum"}) {
    EXPECT_EQ(err(cmd, {{"path", file("a.md")}}), read_error()) << cmd;
  }
  EXPECT_EQ(ok("check_file_available", {{"path", file("a.md")}}), false);
  // From here the calls run inside the process that owns the lock. A flock belongs to the open
  // file description, so a second open of the file conflicts even there.
  auto sum = platform::file_checksum(file("a.md"));
  ASSERT_FALSE(sum.has_value());
  EXPECT_EQ(sum.error().kind, platform::FsError::Kind::FileLocked);
  auto write = platform::write_file_locked(file("a.md"), "overwritten");
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().display(), "File is locked by another application");
  // Another spelling of the path is another handle too.
  auto read = platform::read_regular_file(vault_.string() + "/./a.md", 1024);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, platform::FsError::Kind::FileLocked);

  EXPECT_TRUE(ok("release_edit_lock", {{"nodeId", "a"}}).is_null());
  EXPECT_EQ(locked(), Json::array());
  // Getting the fixture's text back also shows that the refused write_file_locked neither
  // truncated nor changed the file.
  EXPECT_EQ(ok("read_file_content", {{"path", file("a.md")}}), "---\ntitle: A\n---\nold text\n");
  EXPECT_EQ(ok("check_file_available", {{"path", file("a.md")}}), true);
  LockingChild after(file("a.md"), Holder::Flock);
  EXPECT_TRUE(after.holds());
}

TEST_F(EditLocks, AnotherProgramsLockRefusesTheAcquire) {
  for (Holder holder : {Holder::Flock, Holder::Lockf}) {
    SCOPED_TRACE(int(holder));
    LockingChild child(file("a.md"), holder);
    // Without the child's lock in place the refusals below would prove nothing. Each pass drops
    // its child, so the acquire after the loop meets no leftover lock.
    ASSERT_TRUE(child.holds());
    EXPECT_EQ(err("acquire_edit_lock", {{"nodeId", "a"}}), "File is being edited in another application");
    EXPECT_EQ(locked(), Json::array());
    EXPECT_EQ(ok("check_file_available", {{"path", file("a.md")}}), false);
    EXPECT_EQ(err("read_file_content", {{"path", file("a.md")}}), read_error());
  }
  // A program that merely has the file open, without a lock, does not stand in the way.
  const int plain = ::open(file("a.md").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(plain, 0);
  EXPECT_TRUE(ok("acquire_edit_lock", {{"nodeId", "a"}}).is_null());
  ::close(plain);
  EXPECT_EQ(locked(), Json::array({"a"}));
}

TEST_F(EditLocks, NotesWithoutAnExistingFileLockNothing) {
  note("nofile", "N", "");
  note("empty", "E", "");
  // Stores an empty path directly, a separate case from "nofile", for which note() gets no path.
  ASSERT_TRUE(pool().execute("UPDATE nodes SET file_path = '' WHERE id = 'empty'").has_value());
  note("missing", "M", "", file("missing.md"));
  fs::create_symlink(vault_ / "nowhere.md", vault_ / "dangling.md");
  note("dangling", "D", "", file("dangling.md"));
  for (const char* id : {"nofile", "empty", "missing", "dangling"}) {
    EXPECT_TRUE(ok("acquire_edit_lock", {{"nodeId", id}}).is_null()) << id;
  }
  EXPECT_EQ(locked(), Json::array());
  EXPECT_EQ(err("acquire_edit_lock", {{"nodeId", "nobody"}}), "Node not found");
  // Unlike acquire, release accepts an unknown id and still answers null.
  EXPECT_TRUE(ok("release_edit_lock", {{"nodeId", "nobody"}}).is_null());
}

TEST_F(EditLocks, TwoNotesNamingOneFileCannotBothLockIt) {
  // Differs from a's path as a string but opens the same file, so comparing path strings would
  // miss the conflict.
  note("b", "B", "", vault_.string() + "/./a.md");
  EXPECT_TRUE(ok("acquire_edit_lock", {{"nodeId", "a"}}).is_null());
  EXPECT_EQ(err("acquire_edit_lock", {{"nodeId", "b"}}), "File is being edited in another application");
  EXPECT_EQ(locked(), Json::array({"a"}));
}

TEST_F(EditLocks, AvailabilityOfPathsThatAreNotLockableNotes) {
  TempDir outside;
  write_file(outside / "x.md", "x");
  fs::create_directory(vault_ / "folder.md");
  write_file(vault_ / "readonly.md", "r");
  // With owner read only, opening for reading would still work; the EACCES expected below shows
  // that the check asks for write access.
  fs::permissions(vault_ / "readonly.md", fs::perms::owner_read);
  // Root bypasses permission bits, so for it the same file counts as available.
  const bool root = ::geteuid() == 0;
  // A missing path outside the vault answers true while an existing one there is denied: existence
  // is decided before vault membership.
  const struct {
    std::string path;
    Json answer;  // true/false, or the error text
  } kCases[] = {
      {(outside / "missing.md").string(), true},
      {"/no/such/folder/x.md", true},
      {(outside / "x.md").string(), "Access denied: path is not within any workspace vault"},
      {file("folder.md"), std::string("IO error: ") + std::strerror(EISDIR)},
      {file("readonly.md"), root ? Json(true) : Json(std::string("IO error: ") + std::strerror(EACCES))},
      {file("a.md"), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const commands::Answer a = call("check_file_available", {{"path", c.path}});
    if (c.answer.is_boolean()) {
      EXPECT_EQ(a.json, c.answer.dump()) << a.error;
    } else {
      EXPECT_EQ(a.error, c.answer.get<std::string>());
    }
  }
  EXPECT_EQ(locked(), Json::array());  // a check records nothing
  // The last case probed a.md, so a child that gets the lock shows the check left none behind.
  LockingChild after(file("a.md"), Holder::Lockf);
  EXPECT_TRUE(after.holds());
}

TEST_F(EditLocks, TheLockHoldersOwnSaveGoesThroughItsLock) {
  ASSERT_TRUE(ok("acquire_edit_lock", {{"nodeId", "a"}}).is_null());
  const Json sum = ok("update_node_content", {{"id", "a"}, {"content", "new text"}});
  EXPECT_EQ(read_file(vault_ / "a.md"), "---\ntitle: A\n---\nnew text");
  // The returned checksum covers the whole file, front matter included, not just the content
  // passed in.
  EXPECT_EQ(sum, core::content_checksum("---\ntitle: A\n---\nnew text"));
  EXPECT_EQ(text("a"), "new text");
  // The lock is still held, on the same file.
  EXPECT_EQ(locked(), Json::array({"a"}));
  // The child opens the file by name. Had the save swapped in a new file by rename, the lock would
  // have stayed on the old inode and the child would succeed.
  LockingChild child(file("a.md"), Holder::Flock);
  EXPECT_FALSE(child.holds());
  // "second" is two bytes shorter than "new text", so a save that did not cut the file to length
  // would leave a tail.
  EXPECT_TRUE(ok("update_node_content", {{"id", "a"}, {"content", "second"}}).is_string());
  EXPECT_EQ(read_file(vault_ / "a.md"), "---\ntitle: A\n---\nsecond");
}

TEST_F(EditLocks, OtherNotesAndOtherProcessesAreStillRefused) {
  // Another note naming the same file by another spelling; its save meets the lock held for "a".
  note("b", "B", "b text", vault_.string() + "/./a.md");
  ASSERT_TRUE(ok("acquire_edit_lock", {{"nodeId", "a"}}).is_null());
  EXPECT_EQ(err("update_node_content", {{"id", "b"}, {"content", "b new"}}), "File is locked by another application");
  // A refused save must leave the stored text and the file alike unchanged, or the two would drift
  // apart.
  EXPECT_EQ(text("b"), "b text");
  EXPECT_EQ(read_file(vault_ / "a.md"), "---\ntitle: A\n---\nold text\n");
  ASSERT_TRUE(ok("release_edit_lock", {{"nodeId", "a"}}).is_null());

  // A lock taken by another process is not ours: the save is refused even while we hold none.
  LockingChild child(file("a.md"), Holder::Lockf);
  ASSERT_TRUE(child.holds());
  EXPECT_EQ(err("update_node_content", {{"id", "a"}, {"content", "refused"}}), "File is locked by another application");
  EXPECT_EQ(text("a"), "old text\n");
}

TEST_F(EditLocks, ALockOnAFileReplacedSinceDoesNotCoverTheNewOne) {
  ASSERT_TRUE(ok("acquire_edit_lock", {{"nodeId", "a"}}).is_null());
  // An atomic save by another program: a new file takes the name; the lock stays on the old one.
  write_file(vault_ / "a.md.tmp", "replaced\n");
  fs::rename(vault_ / "a.md.tmp", vault_ / "a.md");
  EXPECT_TRUE(ok("update_node_content", {{"id", "a"}, {"content", "mine"}}).is_string());
  // No front matter appears because the replacement had none: the save builds on the file now at
  // the path, not on the locked one.
  EXPECT_EQ(read_file(vault_ / "a.md"), "mine");
  EXPECT_EQ(locked(), Json::array({"a"}));
}

TEST_F(EditLocks, RelinkAndUnlinkSaveALockedNoteThroughItsLock) {
  write_file(vault_ / "l.md", "see [[A]]");
  note("l", "L", "see [[A]]", file("l.md"));
  add_edge("e", "l", "a", "wikilink");
  ASSERT_TRUE(ok("acquire_edit_lock", {{"nodeId", "l"}}).is_null());
  // Retitling "a" rewrites the link inside l.md, so the locked file is saved by a command that
  // names another note.
  ok("update_node_title", {{"id", "a"}, {"title", "Z"}});
  EXPECT_EQ(read_file(vault_ / "l.md"), "see [[Z]]");
  EXPECT_EQ(text("l"), "see [[Z]]");
  // Deleting the edge turns [[Z]] into plain Z, a second indirect save through the same lock.
  EXPECT_TRUE(ok("delete_edge", {{"id", "e"}}).is_null());
  EXPECT_EQ(read_file(vault_ / "l.md"), "see Z");
  EXPECT_EQ(locked(), Json::array({"l"}));
}

}  // namespace
}  // namespace kavex::testing
