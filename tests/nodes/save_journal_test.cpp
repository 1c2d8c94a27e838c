// The save journal: a save interrupted at each of its moments is finished by the next start, on
// real files in a synchronised vault; a kill of a real driver mid-save is in tests/ipc.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/checksum.hpp"
#include "nodes/nodes.hpp"
#include "nodes/wiki_fixture.hpp"
#include "platform/save_journal.hpp"
#include "support/lock_holder.hpp"

namespace kavex::testing {
namespace {

namespace fs = std::filesystem;

// The tests play a kill by hand: they write the journal entry a save begins with, put the file in
// the state the kill left, and call finish_interrupted_saves as the next start would. The outcome
// is then read from the note file, the row's text and checksum, the trash folder and the journal
// folder. An entry that is finished must be gone afterwards, and one that has to wait must still
// be there.
class SaveJournal : public WikiGraph {
 protected:
  // EXPECT is used because ASSERT cannot return from a function with a result; on failure the test
  // is marked failed and goes on with a default identity.
  platform::FileIdentity identity(const std::string& name) {
    auto found = platform::file_identity(file(name));
    EXPECT_TRUE(found.has_value());
    return found.value_or(platform::FileIdentity{});
  }
};

constexpr std::string_view kOld = "---\ntitle: A\n---\nthe old text, longer than the new one\n";
constexpr std::string_view kNew = "---\ntitle: A\n---\nnew";

std::vector<std::string> entries_of(database::Pool& pool) {
  auto all = platform::journal_entries(platform::journal_dir_for(pool.path()));
  std::vector<std::string> names;
  if (all) {
    for (const auto& e : *all) names.push_back(e.name);
  }
  return names;
}

// Sorted, since directory_iterator promises no order. A missing trash folder gives the same empty
// list as an empty one.
std::vector<std::string> trash_of(const fs::path& vault) {
  std::vector<std::string> names;
  if (!fs::exists(vault / ".kavex-trash")) return names;
  for (const auto& item : fs::directory_iterator(vault / ".kavex-trash")) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Each moment a kill can come: the entry is written, and the file then holds what it held. The
// same for the entry a batch of saves shares (a retitle's relinks), which used to keep every torn
// mix in the trash: it carried no old text to tell one from an outside edit.
TEST_F(SaveJournal, TheNextStartFinishesASaveCutOffAtAnyMoment) {
  // kNew is 20 bytes long, so this is all of kNew followed by kOld from byte 20 on: the front
  // matter, then "new old text, longer than the new one". An overwrite that stops before the file
  // is cut to its new length leaves this.
  const std::string torn = std::string(kNew) + std::string(kOld).substr(kNew.size());
  static const struct {
    const char* moment;
    std::string file_before_start;  // what the kill left in the file
    std::vector<std::string> trash;  // what the start keeps of it
  } kCases[] = {
      {"before the write", std::string(kOld), {}},
      {"in the middle of the write: a torn mix, nothing of its own", torn, {}},
      {"after the write, before the row", std::string(kNew), {}},
      {"before the write, then edited elsewhere", "edited in another program", {"a.md"}},
      {"in the middle of the write, then a line added elsewhere", torn + "added\n", {"a.md"}},
  };
  for (const bool batch : {false, true}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.moment) + (batch ? ", in a batch's entry" : ""));
      fs::remove_all(vault_ / ".kavex-trash");
      write_file(vault_ / "a.md", std::string(kOld));
      note("a", "A", "the old text", file("a.md"));
      // Built while the file still holds kOld, so the identity and checksum describe the state
      // before the kill. "new" is the text meant for the row, kNew the whole file with its front
      // matter.
      const nodes::SaveToJournal save{"a", file("a.md"), identity("a.md"), core::content_checksum(kOld), "new",
                                      std::string(kNew), std::string(kOld)};
      auto entry = batch ? nodes::begin_journaled_saves(pool(), std::span(&save, 1))
                         : nodes::begin_journaled_save(pool(), save.node_id, save.path, save.identity, save.old_checksum,
                                                       save.content, save.text, save.old_text);
      ASSERT_TRUE(entry.has_value()) << entry.error().text;
      entry->hold.reset();  // the kill ends the entry's lock with the process
      // The kill: the in-place write got as far as the case says, the row was never stored.
      {
        // Opening the existing file keeps it the same file, where a rename over it would put
        // another in its place. The block's end closes the stream, so the bytes are written before
        // the recovery runs.
        std::ofstream out(vault_ / "a.md", std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
        out << c.file_before_start;
      }
      ASSERT_TRUE(nodes::finish_interrupted_saves(pool()).has_value());
      // The saved text wins in every case, even over an edit made elsewhere; that edit survives
      // only as the trash copy checked below.
      EXPECT_EQ(read_file(vault_ / "a.md"), kNew);
      EXPECT_EQ(text("a"), "new");
      EXPECT_EQ(row("a")->checksum, core::content_checksum(kNew));
      EXPECT_EQ(trash_of(vault_), c.trash);
      if (!c.trash.empty()) {
        EXPECT_EQ(read_file(vault_ / ".kavex-trash/a.md"), c.file_before_start);
      }
      EXPECT_TRUE(entries_of(pool()).empty());
      ASSERT_TRUE(pool().execute("DELETE FROM nodes").has_value());
    }
  }
}

TEST_F(SaveJournal, AFileThatCannotBeReachedOrLockedNowWaitsForTheNextStart) {
  write_file(vault_ / "a.md", std::string(kOld));
  note("a", "A", "the old text", file("a.md"));
  // The result is not kept, so nothing in this process holds on to the entry when the starts below
  // look for it.
  ASSERT_TRUE(nodes::begin_journaled_save(pool(), "a", file("a.md"), identity("a.md"), core::content_checksum(kOld), "new",
                                             std::string(kNew)));
  {
    LockingChild holder(vault_ / "a.md", Holder::Flock);
    ASSERT_TRUE(holder.holds());
    // Having to wait is not an error: the call succeeds, and only the entry left behind shows that
    // the save is still open.
    ASSERT_TRUE(nodes::finish_interrupted_saves(pool()).has_value());
    EXPECT_EQ(read_file(vault_ / "a.md"), kOld);
    EXPECT_EQ(entries_of(pool()).size(), 1u);
  }
  // Moving the whole vault away makes the note's path vanish, as an unmounted disk would.
  fs::rename(vault_, dir_.path() / "Unmounted");
  ASSERT_TRUE(nodes::finish_interrupted_saves(pool()).has_value());
  EXPECT_EQ(entries_of(pool()).size(), 1u);
  EXPECT_EQ(text("a"), "the old text");

  fs::rename(dir_.path() / "Unmounted", vault_);
  ASSERT_TRUE(nodes::finish_interrupted_saves(pool()).has_value());
  EXPECT_EQ(read_file(vault_ / "a.md"), kNew);
  EXPECT_EQ(text("a"), "new");
  EXPECT_TRUE(entries_of(pool()).empty());
}

TEST_F(SaveJournal, ASaveLeavesNoEntryAndARefusedOneChangesNothing) {
  write_file(vault_ / "a.md", std::string(kOld));
  note("a", "A", "the old text", file("a.md"));
  // The caller sends only the body, but the answer is the checksum of the whole file, with the
  // front matter that was already there.
  EXPECT_EQ(ok("update_node_content", {{"id", "a"}, {"content", "new"}}), core::content_checksum(kNew));
  EXPECT_TRUE(entries_of(pool()).empty());
  {
    LockingChild holder(vault_ / "a.md", Holder::Lockf);
    ASSERT_TRUE(holder.holds());
    EXPECT_EQ(err("update_node_content", {{"id", "a"}, {"content", "refused"}}), "File is locked by another application");
  }
  EXPECT_TRUE(entries_of(pool()).empty());
  // A start after the refusal must find nothing to replay, or "refused" would reach the file after
  // the user was told it had not.
  ASSERT_TRUE(nodes::finish_interrupted_saves(pool()).has_value());
  EXPECT_EQ(read_file(vault_ / "a.md"), kNew);
  EXPECT_EQ(text("a"), "new");
}

TEST_F(SaveJournal, AnUnreadableEntryIsRemovedAndAKilledEntryWriteLeavesNothing) {
  const std::string dir = platform::journal_dir_for(pool().path());
  ASSERT_TRUE(platform::write_journal_entry(dir, "{not json"));
  fs::create_directories(dir);
  std::ofstream(fs::path(dir) / "0-cut.part") << "{\"node_id\":";
  ASSERT_TRUE(nodes::finish_interrupted_saves(pool()).has_value());
  // The folder itself is checked, not the list of entries, so a leftover ".part" file would be
  // noticed too.
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(SaveJournal, TrashCopiesNeverReplaceATrashedFile) {
  write_file(vault_ / "a.md", "now");
  write_file(vault_ / ".kavex-trash/a.md", "first");
  write_file(vault_ / ".kavex-trash/a.md.1", "second");
  // "a.md" and "a.md.1" are taken, so the copy becomes "a.md.2". Its bytes are the text passed in,
  // not what the file holds.
  auto kept = platform::keep_copy_in_trash(file("a.md"), "third", ".kavex-trash");
  ASSERT_TRUE(kept.has_value()) << kept.error().display();
  EXPECT_EQ(*kept, file(".kavex-trash/a.md.2"));
  EXPECT_EQ(trash_of(vault_), (std::vector<std::string>{"a.md", "a.md.1", "a.md.2"}));
  EXPECT_EQ(read_file(vault_ / ".kavex-trash/a.md"), "first");
  fs::remove_all(vault_ / ".kavex-trash");
  fs::create_directory_symlink(dir_.path(), vault_ / ".kavex-trash");  // a link must not carry it out
  EXPECT_FALSE(platform::keep_copy_in_trash(file("a.md"), "x", ".kavex-trash").has_value());
}

}  // namespace
}  // namespace kavex::testing

namespace kavex::testing {
namespace {

using Orphans = WikiGraph;

// What a kill between a delete's two steps, or an older release, can leave behind.
TEST_F(Orphans, ALiveNoteWhoseFileSitsInTheTrashGetsItBackOnItsNextSave) {
  write_file(vault_ / ".kavex-trash/a.md", "---\ntitle: A\n---\nold");
  note("a", "A", "old", file("a.md"));
  EXPECT_EQ(ok("update_node_content", {{"id", "a"}, {"content", "new"}}),
            core::content_checksum("---\ntitle: A\n---\nnew"));
  EXPECT_EQ(read_file(vault_ / "a.md"), "---\ntitle: A\n---\nnew");
  EXPECT_FALSE(std::filesystem::exists(vault_ / ".kavex-trash/a.md"));
}

TEST_F(Orphans, ARestoreWhoseFileNeverLeftOnlyClearsTheMark) {
  // The mark is set by SQL alone, so no file moves and the trash stays empty.
  write_file(vault_ / "a.md", "in place");
  note("a", "A", "in place", file("a.md"));
  ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = 5 WHERE id = 'a'").has_value());
  const Json kept = Json::parse(database::to_json(*row("a")));
  EXPECT_TRUE(ok("restore_node", {{"node", kept}}).is_null());
  EXPECT_EQ(read_file(vault_ / "a.md"), "in place");
  EXPECT_FALSE(row("a")->deleted_at.has_value());
}

TEST_F(Orphans, ADeleteWhoseFileCannotMoveLeavesTheNoteLive) {
  write_file(vault_ / "a.md", "text");
  note("a", "A", "text", file("a.md"));
  write_file(vault_ / ".kavex-trash", "a file where the trash folder should be");
  EXPECT_EQ(err("delete_node", {{"id", "a"}}), "Failed to create trash dir: Not a directory");
  EXPECT_FALSE(row("a")->deleted_at.has_value());
  // The batch command wraps the same cause in its own message, with the note's title in front.
  EXPECT_EQ(err("delete_nodes", {{"ids", {"a"}}}),
            "No nodes deleted. Could not move to trash: A: Failed to create trash dir: Not a directory");
  EXPECT_FALSE(row("a")->deleted_at.has_value());
}

}  // namespace
}  // namespace kavex::testing
