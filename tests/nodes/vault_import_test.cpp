// The vault import on generated fixture vaults and a kavex.db of each test's own: what comes in
// and what is left out, the grid, the links, the lines it prints, the removal of originals, and
// bad input.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <future>
#include <map>
#include <set>

#include "core/checksum.hpp"
#include "graph_fixture.hpp"
#include "platform/files.hpp"
#include "nodes/vault_import.hpp"

namespace kavex::testing {
namespace {

namespace fs = std::filesystem;

// A last line counts with or without its newline: "a\nb\n" and "a\nb" both give {"a", "b"}, and
// empty text gives no lines. An empty line in the middle is kept as an empty string, so an
// unexpected blank line fails a comparison of the whole output.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    // Without a further newline, nl is npos and nl - start is a huge count; substr cuts it at the
    // end of the text, so the last line needs no case of its own.
    out.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// Compares whole lines, so "Total files found: 1" is not found inside "Total files found: 12", as
// a substring search would have it.
bool has_line(const std::string& text, const std::string& line) {
  const auto all = lines_of(text);
  return std::find(all.begin(), all.end(), line) != all.end();
}

// Calls the import function itself rather than going through the router, so that a test can pass
// hooks and look at the result, stdout and stderr of one run together.
class VaultImport : public Graph {
 protected:
  struct Run {
    core::Result<database::ImportVaultResult> result;
    std::string out;
    std::string err;
  };

  // Empty workspace and remove arguments are passed on as empty; the import then prints "None" and
  // "false" for them. GoogleTest allows one capture of a stream at a time, so this must not be
  // called while a test holds a capture of its own.
  Run import(const fs::path& path, const std::optional<std::string>& workspace = {}, std::optional<bool> remove = {},
             const nodes::ImportHooks& hooks = {}) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto result = nodes::import_vault_with_hooks(pool(), path.string(), workspace, remove, hooks);
    // Text still in the stdio buffers has to reach the captured descriptors before they are read
    // back and the streams restored.
    std::fflush(stdout);
    std::fflush(stderr);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    return {std::move(result), std::move(out), std::move(err)};
  }

  // Gives -1 when the query fails or yields no value, so that a mistyped statement cannot pass for
  // an expected count of 0.
  std::int64_t count(const std::string& sql) {
    auto n = pool().fetch_optional(sql, database::one_int64);
    return n && *n ? **n : -1;
  }

  // The fixture vault: two notes linking each other and a note outside the import, a file that is
  // not UTF-8, names and folders the walk leaves out, a link, a subfolder and a dotted stem.
  fs::path make_vault() {
    // Of the nine entries made here the walk lists five: alpha, beta, bad, gamma and plan.final.
    // README.md, the dotted file, the file in the dotted folder and the symbolic link are left out
    // before anything is read.
    const fs::path v = dir_ / "vault";
    write_file(v / "alpha.md", "# Alpha\nSee [[beta]] and [[Outside]].\n");
    // The link's target is the part before the bar, and it differs in case from the file's name.
    // The text after the bar is just what a reader sees.
    write_file(v / "beta.md", "Back to [[Alpha|the first]].\n");
    // The byte 0xFF occurs in no valid UTF-8 text, so this file is listed but cannot become a
    // note.
    write_file(v / "bad.md", "caf\xFF");
    write_file(v / "README.md", "read me");
    write_file(v / ".settings" / "hidden.md", "hidden");
    write_file(v / ".dot.md", "dot");
    write_file(v / "sub" / "deeper" / "gamma.md", "---\ntags: [x]\n---\ngamma\n");
    // Only the last extension is cut from a name to make the title, which gives "plan.final" and
    // not "plan".
    write_file(v / "plan.final.md", "plan");
    fs::create_symlink(v / "alpha.md", v / "link.md");
    return v;
  }
};

TEST_F(VaultImport, FixtureVaultComesInWithItsLinksAndLines) {
  // Held before the import starts, so that alpha's link to it shows whether the import looks for
  // targets beyond its own notes.
  add_note({.id = "outside", .title = "Outside"});
  const fs::path v = make_vault();
  const Run run = import(v);
  ASSERT_TRUE(run.result.has_value()) << run.result.error().text;
  const auto& nodes = run.result->nodes;

  std::map<std::string, database::Node> by_title;
  // The order of the walk is not fixed, so the grid place is checked by index in the answer and
  // the rest by the note's own file, not by an expected title.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& n = nodes[i];
    by_title[n.title] = n;
    SCOPED_TRACE(n.title);
    EXPECT_EQ(n.canvas_x, double(i % 5) * 250 + 100);
    // The division has to stay in integers before the conversion to double: notes 0 to 4 share the
    // row at 100, and note 5 would start the row at 350. The four notes here stand at x 100, 350,
    // 600 and 850.
    EXPECT_EQ(n.canvas_y, double(i / 5) * 250 + 100);
    EXPECT_EQ(n.node_type, "note");
    EXPECT_EQ(n.width, 200.0);
    EXPECT_EQ(n.height, 120.0);
    EXPECT_FALSE(n.workspace_id.has_value());
    // Ends the test here if a field is empty, since the next lines dereference these optionals.
    ASSERT_TRUE(n.file_path && n.markdown_content && n.checksum);
    EXPECT_EQ(*n.markdown_content, read_file(*n.file_path));
    EXPECT_EQ(*n.checksum, sha256sum_of(*n.file_path));
    EXPECT_EQ(row(n.id), n);  // stored exactly as answered
  }
  std::set<std::string> titles;
  for (const auto& n : nodes) titles.insert(n.title);
  EXPECT_EQ(titles, (std::set<std::string>{"alpha", "beta", "gamma", "plan.final"}));
  // The set above would hide two notes of the same title; the size shows them.
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(*by_title["gamma"].file_path, (v / "sub" / "deeper" / "gamma.md").string());
  EXPECT_EQ(*by_title["gamma"].markdown_content, "---\ntags: [x]\n---\ngamma\n");

  ASSERT_EQ(run.result->skipped.size(), 1u);
  EXPECT_EQ(run.result->skipped[0].path, (v / "bad.md").string());
  EXPECT_EQ(run.result->skipped[0].reason, "stream did not contain valid UTF-8");

  // One edge for the two notes that link each other; none to the note held before.
  EXPECT_EQ(count("SELECT COUNT(*) FROM edges"), 1);
  // Either note may be the source, since that depends on which was handled first. Both ends are
  // therefore tested against the pair of ids.
  EXPECT_EQ(count("SELECT COUNT(*) FROM edges WHERE link_type = 'wikilink' AND source_node_id IN ('" +
                  by_title["alpha"].id + "', '" + by_title["beta"].id + "') AND target_node_id IN ('" +
                  by_title["alpha"].id + "', '" + by_title["beta"].id + "')"),
            1);
  // Although a note titled Outside exists, alpha's link to it stays pending, stored under the
  // title in lower case.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_wikilinks WHERE source_node_id = '" + by_title["alpha"].id +
                  "' AND target_key = 'outside'"),
            1);

  // The five files found are the four notes and bad.md. The "0 skipped" of the summary counts
  // files whose notes are already held, not the unreadable ones, which are in the answer's skipped
  // list and on stderr.
  EXPECT_EQ(lines_of(run.out),
            (std::vector<std::string>{
                "Importing vault from: \"" + v.string() + "\", workspace_id: None, delete_originals: false",
                "Total files found: 5",
                "Import complete: 4 nodes imported, 0 skipped, 1 edges created, 0 duplicates removed"}));
  EXPECT_EQ(lines_of(run.err),
            (std::vector<std::string>{"Skipping " + (v / "bad.md").string() + ": stream did not contain valid UTF-8"}));

  // The second run passes over every note it made and tries the failed file again.
  const Run again = import(v);
  ASSERT_TRUE(again.result.has_value());
  EXPECT_TRUE(again.result->nodes.empty());
  EXPECT_EQ(again.result->skipped.size(), 1u);
  EXPECT_TRUE(has_line(again.out, "Import complete: 0 nodes imported, 4 skipped, 0 edges created, 0 duplicates removed"))
      << again.out;
  // The four imported notes and "outside", so the second run added no row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 5);

  // The same folder in another textual form matches no stored path, and comes in again.
  const Run other = import(v / ".");
  ASSERT_TRUE(other.result.has_value());
  EXPECT_EQ(other.result->nodes.size(), 4u);
}

// Seven readable files are enough to pass the end of a row of five. The sixth note has index 5: 5
// % 5 = 0 gives x 100, and 5 / 5 = 1 gives y 350. The unreadable file must leave no gap, wherever
// the walk meets it.
TEST_F(VaultImport, GridCountsOnlySuccessfulInserts) {
  const fs::path v = dir_ / "grid";
  write_file(v / "broken.md", "\xFF\xFE");
  for (int i = 1; i <= 7; ++i) write_file(v / ("n" + std::to_string(i) + ".md"), "note " + std::to_string(i));
  const Run run = import(v, {}, {});
  ASSERT_TRUE(run.result.has_value());
  ASSERT_EQ(run.result->nodes.size(), 7u);
  const std::vector<std::pair<double, double>> expected = {{100, 100}, {350, 100},  {600, 100}, {850, 100},
                                                           {1100, 100}, {100, 350}, {350, 350}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(run.result->nodes[i].canvas_x, expected[i].first) << i;
    EXPECT_EQ(run.result->nodes[i].canvas_y, expected[i].second) << i;
  }
  EXPECT_EQ(run.result->skipped.size(), 1u);
}

TEST_F(VaultImport, SoftDeletedRowMakesWayForANewNote) {
  const fs::path v = dir_ / "v";
  write_file(v / "a.md", "[[b]]");
  write_file(v / "b.md", "b");
  const Run first = import(v);
  ASSERT_TRUE(first.result.has_value());
  ASSERT_EQ(first.result->nodes.size(), 2u);
  // The answer's order is not fixed, so the note holding the link is picked by its title.
  const std::string old_id = first.result->nodes[0].title == "a" ? first.result->nodes[0].id : first.result->nodes[1].id;
  // Marks the row as deleted directly in the table while its file and its stored path stay. The
  // next import then finds a file whose path is held by a deleted note.
  ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = 5 WHERE id = ?", old_id).has_value());

  const Run second = import(v);
  ASSERT_TRUE(second.result.has_value());
  // Only a comes in again. The row of b is live and holds its path, so b is the "1 skipped" of the
  // summary below.
  ASSERT_EQ(second.result->nodes.size(), 1u);
  EXPECT_NE(second.result->nodes[0].id, old_id);
  EXPECT_EQ(second.result->nodes[0].title, "a");
  EXPECT_FALSE(row(old_id).has_value());  // hard-deleted, its edge with it
  EXPECT_TRUE(has_line(second.out, "Import complete: 1 nodes imported, 1 skipped, 0 edges created, 0 duplicates removed"))
      << second.out;
  // Only this call's notes are in the index: b, held before, gets no edge from it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM edges"), 0);
}

TEST_F(VaultImport, DeleteOriginalsRemovesOnlyFilesStillAsImported) {
  const fs::path v = dir_ / "v";
  // The quote in the name tries two things at once: a link whose target contains a quote, and the
  // escaping of paths in the printed lines.
  write_file(v / "keep\"me.md", "original");
  write_file(v / "go.md", "[[keep\"me]]");
  write_file(v / "bad.md", "\xFF");
  const fs::path rewritten = v / "keep\"me.md";
  // The hook is called with a file's path just before its removal. Writing there puts the change
  // between the reading of the file and its removal, which a test could not time from outside.
  nodes::ImportHooks hooks{.before_removal = [&](const std::string& path) {
    if (path == rewritten.string()) write_file(rewritten, "typed meanwhile");
  }};
  const Run run = import(v, {}, true, hooks);
  ASSERT_TRUE(run.result.has_value());
  ASSERT_EQ(run.result->nodes.size(), 2u);
  // Both notes lose their path and checksum, also the one whose original stays on disk because it
  // was rewritten. The answer has to show this state as stored, not the one from before the
  // removals.
  for (const auto& n : run.result->nodes) {
    EXPECT_FALSE(n.file_path.has_value());
    EXPECT_FALSE(n.checksum.has_value());
    EXPECT_EQ(row(n.id), n);
  }
  EXPECT_FALSE(fs::exists(v / "go.md"));
  EXPECT_EQ(read_file(rewritten), "typed meanwhile");
  EXPECT_TRUE(fs::exists(v / "bad.md"));  // skipped files are never removed
  EXPECT_EQ(count("SELECT COUNT(*) FROM edges"), 1);

  const std::string q_go = "\"" + (v / "go.md").string() + "\"";
  // Written out by hand because the log escapes the quote in the name: keep"me.md is printed as
  // keep\"me.md.
  const std::string q_keep = "\"" + v.string() + "/keep\\\"me.md\"";
  EXPECT_TRUE(has_line(run.out, "Importing vault from: \"" + v.string() +
                                    "\", workspace_id: None, delete_originals: true"));
  EXPECT_TRUE(has_line(run.out, "Deleted original file: " + q_go)) << run.out;
  EXPECT_TRUE(has_line(run.out, "Deleted 1 original files after import")) << run.out;
  // With removal asked for, the summary gains a last part, "files deleted". It counts just go.md:
  // the rewritten file and the unreadable one stay.
  EXPECT_TRUE(has_line(run.out,
                       "Import complete: 2 nodes imported, 0 skipped, 1 edges created, 0 duplicates removed, 1 files deleted"))
      << run.out;
  EXPECT_TRUE(has_line(run.err, "Failed to delete file " + q_keep + ": changed since import")) << run.err;

  // A file replaced by a link or gone before its turn is not removed either.
  const fs::path w = dir_ / "w";
  write_file(w / "one.md", "one");
  write_file(w / "two.md", "two");
  // Has the same text as two.md, so a comparison of contents through the link would find nothing
  // changed. The removal has to notice that the path now names a link.
  write_file(dir_ / "elsewhere.md", "two");
  nodes::ImportHooks swap{.before_removal = [&](const std::string& path) {
    if (path != (w / "two.md").string()) return;
    fs::remove(w / "two.md");
    fs::create_symlink(dir_ / "elsewhere.md", w / "two.md");
  }};
  const Run swapped = import(w, {}, true, swap);
  ASSERT_TRUE(swapped.result.has_value());
  EXPECT_TRUE(fs::is_symlink(w / "two.md"));
  EXPECT_TRUE(fs::exists(dir_ / "elsewhere.md"));
  // The refusal holds for one file and does not stop the removal of the others.
  EXPECT_FALSE(fs::exists(w / "one.md"));
}

TEST_F(VaultImport, NamesThatReadAlikeAsTextKeepTheSecondInSkipped) {
  // col\xff.md and col\xfe.md both read "col\uFFFD.md": one note, and the other file reported.
  const fs::path v = dir_ / "v";
  // A file name on Linux is a string of bytes and need not be UTF-8. The hex escapes end at the
  // dot, which is no hex digit.
  write_file(v / "col\xff.md", "first");
  write_file(v / "col\xfe.md", "second");
  // The pass without removal has to come first, because the second one removes one of the two
  // files.
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove);
    // Clears the note of the pass before. Its stored path would otherwise count as held, and
    // nothing would be imported.
    ASSERT_TRUE(pool().execute("DELETE FROM nodes").has_value());
    const Run run = import(v, {}, remove);
    ASSERT_TRUE(run.result.has_value());
    ASSERT_EQ(run.result->nodes.size(), 1u);
    ASSERT_EQ(run.result->skipped.size(), 1u);
    EXPECT_EQ(run.result->skipped[0].path, (v / "col\xEF\xBF\xBD.md").string());
    EXPECT_EQ(run.result->skipped[0].reason,
              "its path reads the same as another file's once bytes that are not UTF-8 are replaced");
    // The skipped one is never removed; the imported one only with deleteOriginals.
    EXPECT_EQ(int(fs::exists(v / "col\xff.md")) + int(fs::exists(v / "col\xfe.md")), remove ? 1 : 2);
  }
}

TEST_F(VaultImport, ARunCutOffBeforeItsRemovalsIsFinishedByTheNext) {
  const fs::path v = dir_ / "v";
  write_file(v / "a.md", "[[b]]");
  write_file(v / "b.md", "b");
  write_file(v / "c.md", "c");
  // The hook stands for a crash: the notes, their links and their records are committed, no
  // original is removed yet.
  nodes::ImportHooks crash{.before_removal = [](const std::string&) { throw std::runtime_error("cut off"); }};
  ::testing::internal::CaptureStdout();
  // Called directly and not through import(): the exception would leave that helper before it ends
  // its captures, and the next capture would then fail.
  EXPECT_THROW((void)nodes::import_vault_with_hooks(pool(), v.string(), {}, true, crash), std::runtime_error);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 3);
  // One record for each note whose original is still to be removed. The next run works from these
  // and leaves the table empty.
  EXPECT_EQ(count("SELECT COUNT(*) FROM import_progress"), 3);
  // And one original had already been moved aside when the run stopped.
  const std::string c_id = text_of("SELECT id FROM nodes WHERE title = ?", "c");
  // Names the file as the import does when it sets an original aside, a dotted prefix and the
  // note's id. The walk leaves out dotted names, so the next run has to find this copy by the id.
  fs::rename(v / "c.md", v / (".kavex-import-" + c_id));

  const Run again = import(v, {}, true);
  ASSERT_TRUE(again.result.has_value());
  EXPECT_TRUE(again.result->nodes.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 3);  // none made twice
  EXPECT_EQ(count("SELECT COUNT(*) FROM edges"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM import_progress"), 0);
  EXPECT_TRUE(fs::is_empty(v)) << "originals or hidden copies left";
  EXPECT_TRUE(has_line(again.out, "Resuming an interrupted import of this folder: 3 notes made before")) << again.out;
  // Only a.md and b.md are still listed, and both are held, hence "2 skipped". The "3 files
  // deleted" also include the copy of c.md set aside under its hidden name.
  EXPECT_TRUE(has_line(again.out, "Import complete: 0 nodes imported, 2 skipped, 0 edges created, 0 duplicates "
                                  "removed, 3 files deleted"))
      << again.out;
}

TEST_F(VaultImport, AFileHeldOpenForWritingIsNotRemoved) {
  const fs::path v = dir_ / "v";
  write_file(v / "held.md", "held");
  write_file(v / "free.md", "free");
  // Opened for appending, so that the opening itself does not empty the file. Text and checksum
  // stay as imported, and the open descriptor is the one reason to refuse. The stream has to live
  // until the import has returned.
  std::ofstream writer(v / "held.md", std::ios::binary | std::ios::app);  // an editor that has not written yet
  const Run run = import(v, {}, true);
  ASSERT_TRUE(run.result.has_value());
  EXPECT_EQ(read_file(v / "held.md"), "held");
  EXPECT_FALSE(fs::exists(v / "free.md"));
  EXPECT_TRUE(has_line(run.err, "Failed to delete file \"" + (v / "held.md").string() +
                                    "\": open for writing by another program"))
      << run.err;
  // The iterator also yields dotted names, so a copy left under a hidden name would make this 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(v), fs::directory_iterator()), 1);  // nothing left aside
}

TEST_F(VaultImport, DeleteOriginalsWithNothingImportedPrintsOnlyTheSummary) {
  const fs::path v = dir_ / "empty";
  // The folder has to exist: a missing one is an error, not an import of zero files.
  fs::create_directories(v);
  const Run run = import(v, {}, true);
  ASSERT_TRUE(run.result.has_value());
  EXPECT_EQ(lines_of(run.out),
            (std::vector<std::string>{
                "Importing vault from: \"" + v.string() + "\", workspace_id: None, delete_originals: true",
                "Total files found: 0",
                "Import complete: 0 nodes imported, 0 skipped, 0 edges created, 0 duplicates removed, 0 files deleted"}));
}

// The insert of each note breaks the foreign key to the workspace. That is reported file by file
// while the call itself succeeds, and since no note holds the text, no original may go even with
// removal asked for.
TEST_F(VaultImport, UnknownWorkspaceSkipsEveryFileAndRemovesNone) {
  const fs::path v = dir_ / "v";
  write_file(v / "a.md", "a");
  write_file(v / "b.md", "b");
  const Run run = import(v, std::string("nowhere"), true);
  ASSERT_TRUE(run.result.has_value());
  EXPECT_TRUE(run.result->nodes.empty());
  ASSERT_EQ(run.result->skipped.size(), 2u);
  for (const auto& s : run.result->skipped) {
    // The database's message may stand within a longer text, so it is searched for and not
    // compared whole.
    EXPECT_NE(s.reason.find("FOREIGN KEY constraint failed"), std::string::npos) << s.reason;
    EXPECT_TRUE(has_line(run.err, "Skipping " + s.path + ": " + s.reason)) << run.err;
  }
  EXPECT_TRUE(fs::exists(v / "a.md"));
  EXPECT_TRUE(fs::exists(v / "b.md"));
  EXPECT_TRUE(has_line(run.out, "Importing vault from: \"" + v.string() +
                                    "\", workspace_id: Some(\"nowhere\"), delete_originals: true"));
  EXPECT_FALSE(run.out.find("Deleted") != std::string::npos) << run.out;
  EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 0);

  // The same files come in once the workspace exists, so the failed run left nothing behind that
  // makes them count as held.
  add_workspace("w1");
  const Run into = import(v, std::string("w1"));
  ASSERT_TRUE(into.result.has_value());
  ASSERT_EQ(into.result->nodes.size(), 2u);
  EXPECT_EQ(into.result->nodes[0].workspace_id, "w1");
}

TEST_F(VaultImport, BadInputGetsAClearAnswer) {
  // A missing folder fails after the first line.
  const Run missing = import(dir_ / "missing");
  ASSERT_FALSE(missing.result.has_value());
  EXPECT_EQ(missing.result.error().text, "Vault path does not exist");
  EXPECT_EQ(lines_of(missing.out), (std::vector<std::string>{"Importing vault from: \"" + (dir_ / "missing").string() +
                                                              "\", workspace_id: None, delete_originals: false"}));

  // A path naming one file imports that file.
  write_file(dir_ / "single" / "one.md", "one [[two]]");
  write_file(dir_ / "single" / "two.md", "two");
  // The folder of the named file is not walked: two.md beside it does not come in, even though
  // one.md links to it.
  const Run single = import(dir_ / "single" / "one.md");
  ASSERT_TRUE(single.result.has_value());
  ASSERT_EQ(single.result->nodes.size(), 1u);
  EXPECT_EQ(single.result->nodes[0].title, "one");

  // A FIFO is no regular file: not listed, and never waited on. A file over the cap is skipped.
  const fs::path v = dir_ / "odd";
  fs::create_directories(v);
  // Opening a FIFO for reading blocks until a writer opens it, so an import that tried to read
  // this one would not return.
  ASSERT_EQ(::mkfifo((v / "x.md").c_str(), 0600), 0);
  write_file(v / "huge.md", "");
  // Lengthens the empty file to one byte over the limit without writing data, which keeps the test
  // quick. The conversion to off_t comes before the addition.
  ASSERT_EQ(::truncate((v / "huge.md").c_str(), off_t(platform::kMaxUserFileBytes) + 1), 0);
  // Runs on a thread of its own so that this one can notice after 20 seconds that the import has
  // not answered.
  auto done = std::async(std::launch::async, [&] { return import(v); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const Run odd = done.get();
  ASSERT_TRUE(odd.result.has_value());
  EXPECT_TRUE(odd.result->nodes.empty());
  ASSERT_EQ(odd.result->skipped.size(), 1u);
  EXPECT_EQ(odd.result->skipped[0].reason,
            fmt::format("File is too large to read: {} ({} bytes, limit {})", (v / "huge.md").string(),
                        platform::kMaxUserFileBytes + 1, platform::kMaxUserFileBytes));
  // The oversized file counts as found and is refused on reading; the FIFO is not counted at all.
  EXPECT_TRUE(has_line(odd.out, "Total files found: 1")) << odd.out;

  // Control characters and quotes in a folder's name stay on one line, escaped.
  const fs::path tricky = dir_ / "a\"b\\c\nd\te\x1b";
  fs::create_directories(tricky);
  const Run escaped = import(tricky);
  ASSERT_TRUE(escaped.result.has_value());
  // A raw newline from the folder's name would end this first line early, and the comparison would
  // fail.
  EXPECT_EQ(lines_of(escaped.out)[0], "Importing vault from: \"" + dir_.path().string() +
                                          "/a\\\"b\\\\c\\nd\\te\\u{1b}\", workspace_id: None, delete_originals: false");
}

TEST_F(VaultImport, QuotedFormOfLogValues) {
  const struct {
    std::string text;
    std::string quoted;
  } kCases[] = {
      {"", "\"\""},
      {"/plain/path.md", "\"/plain/path.md\""},
      {"a\"b", "\"a\\\"b\""},
      {"C:\\notes", "\"C:\\\\notes\""},
      {"l1\nl2\r\t", "\"l1\\nl2\\r\\t\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"\x1b[31m\x7f", "\"\\u{1b}[31m\\u{7f}\""},
      {"\xC2\x85 \xC3\xA9 \xE2\x80\x94", "\"\\u{85} \xC3\xA9 \xE2\x80\x94\""},
  };
  for (const auto& c : kCases) EXPECT_EQ(nodes::quoted_for_log(c.text), c.quoted) << c.text;
}

TEST_F(VaultImport, RouterRunsTheImport) {
  write_file(dir_ / "r" / "a.md", "[[b]]");
  write_file(dir_ / "r" / "b.md", "[[a]]");
  ::testing::internal::CaptureStdout();
  // A null workspaceId is taken like an absent one, and without deleteOriginals the files stay and
  // the notes keep their paths.
  const Json answer = ok("import_vault", {{"path", (dir_ / "r").string()}, {"workspaceId", nullptr}});
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(answer["nodes"].size(), 2u);
  EXPECT_TRUE(answer["skipped"].empty());
  std::vector<std::string> keys;
  for (const auto& [k, v] : answer.items()) keys.push_back(k);
  // Compares the whole list of keys, so a further member in the answer fails the test too.
  EXPECT_EQ(keys, (std::vector<std::string>{"nodes", "skipped"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM edges"), 1);
}

}  // namespace
}  // namespace kavex::testing
