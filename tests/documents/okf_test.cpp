// OKF bundles and the front-matter backfill: the naming, link and index rules as tables, then both
// commands on a real kavex.db and real folders, planted links and held locks included.

#include "documents/okf.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "database/queries.hpp"
#include "documents/documents.hpp"
#include "support/lock_holder.hpp"
#include "support/test_db.hpp"

namespace kavex::documents {
namespace {

using kavex::testing::read_file;
using kavex::testing::write_file;

namespace fs = std::filesystem;
using kavex::testing::TempDir;

// The rows fit one procedure: forbidden and control characters become spaces, the words are joined
// by hyphens, and dots and hyphens are stripped from the ends. "My Notes: 2024" becomes three
// words and so My-Notes-2024, while in "a - b" the lone hyphen is a word of its own and gives
// a---b. If nothing is left, the name is "untitled".
TEST(UniqueSafeFileName, Table) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // The limit is 100 bytes, not characters, and a character is never split. With the three-byte
  // euro sign, 97 + 3 fits exactly, while 98 + 3 and 99 + 3 do not.
  const std::vector<Case> cases = {
      {"Plan", "Plan"},
      {"???", "untitled"},
      {"...", "untitled"},
      {"   \t ", "untitled"},
      {".notes.", "notes"},
      {"a - b", "a---b"},
      {"a/b:c", "a-b-c"},
      {"My Notes: 2024", "My-Notes-2024"},
      {"x\u00A0\u3000y", "x-y"},            // Unicode white space splits words too
      {"line\nbreak\x7F", "line-break"},     // control characters become spaces
      {"-.-keep.middle-.-", "keep.middle"},  // only the ends are stripped
      {std::string(150, 'a'), std::string(100, 'a')},
      // 99 ASCII bytes then a three-byte character: the character does not fit and is dropped.
      {std::string(99, 'b') + "\u20AC", std::string(99, 'b')},
      {std::string(98, 'b') + "\u20AC", std::string(98, 'b')},
      {std::string(97, 'b') + "\u20AC", std::string(97, 'b') + "\u20AC"},
  };
  for (const auto& c : cases) {
    // A fresh set for each row keeps the rows independent. With a shared one, the second
    // "untitled" row would come out as untitled-2.
    OkfUsedNames used;
    EXPECT_EQ(unique_safe_file_name(c.name, used), c.expected) << c.name;
  }
}

// Names are compared without case but keep their own spelling, so the third of Idea, idea, IDEA is
// IDEA-3. This matters on file systems that ignore case, where the three would be one file. The
// "untitled" fallback goes through the same set.
TEST(UniqueSafeFileName, OneSetServesEveryTypeAndIgnoresCase) {
  OkfUsedNames used;
  EXPECT_EQ(unique_safe_file_name("Idea", used), "Idea");
  EXPECT_EQ(unique_safe_file_name("idea", used), "idea-2");
  EXPECT_EQ(unique_safe_file_name("IDEA", used), "IDEA-3");
  EXPECT_EQ(unique_safe_file_name("???", used), "untitled");
  EXPECT_EQ(unique_safe_file_name("...", used), "untitled-2");
  EXPECT_EQ(unique_safe_file_name("", used), "untitled-3");
}

// The folder is the type in lower case with a plain "s" added, whatever the word, so "class" gives
// "classs" and an empty type gives "s". A slash becomes a space here, not a hyphen. The cut to 100
// bytes comes before the "s", so the longest folder name has 101.
TEST(OkfTypeFolder, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"note", "notes"},        {"citation", "citations"}, {"class", "classs"},      {"", "s"},
      {"a/b", "a bs"},          {"Research Note", "research notes"},               {"\u00C4rger", "\u00E4rgers"},
      {std::string(130, 'T'), std::string(100, 't') + "s"},
  };
  for (const auto& [type, folder] : cases) EXPECT_EQ(okf_type_folder(type), folder) << type;
}

TEST(RewriteWikilinks, Table) {
  // The keys are titles in lower case, which is what lets [[ ALPHA ]] find "alpha". The values are
  // paths from the root of the bundle.
  const OkfTitleMap titles = {{"alpha", "/notes/Alpha.md"}, {"research note", "/research notes/Research-note.md"},
                              {"x (draft)", "/notes/x-(draft).md"}};
  // The target is looked up without its #heading and folder part, but the label keeps the folder
  // as typed. A link that cannot be resolved, or whose alias is empty or malformed, stays exactly
  // as it was. A path with a space or parentheses goes in angle brackets, since Markdown would
  // otherwise end the destination too early or misread it. In [[Alpha|[x]]] the alias is "[x", so
  // its bracket is escaped and the last "]" is left over as text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"See [[Alpha]]", "See [Alpha](/notes/Alpha.md)"},
      {"[[Alpha|the first note]]", "[the first note](/notes/Alpha.md)"},
      {"[[Alpha#Part 2]]", "[Alpha](/notes/Alpha.md)"},
      {"[[folder/Alpha]]", "[folder/Alpha](/notes/Alpha.md)"},
      {"[[ ALPHA ]]", "[ALPHA](/notes/Alpha.md)"},
      {"[[Missing]] and [[Alpha]]", "[[Missing]] and [Alpha](/notes/Alpha.md)"},
      {"[[Alpha|]]", "[[Alpha|]]"},
      {"[[]]", "[[]]"},
      {"[[Alpha|a [b] c]]", "[[Alpha|a [b] c]]"},
      {"[[Alpha|[x]]]", "[\\[x](/notes/Alpha.md)]"},  // the alias ends at its first "]"
      {"[[Alpha|x]y]]", "[[Alpha|x]y]]"},
      {"[[Research note]]", "[Research note](</research notes/Research-note.md>)"},
      {"[[x (draft)]]", "[x (draft)](</notes/x-(draft).md>)"},
      {"no links", "no links"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(rewrite_wikilinks_as_links(text, titles), expected) << text;
}

// Entries are grouped under their section even when they are not adjacent: Notes, Citations, Notes
// gives two sections, with A and B together in the first. An entry without a description has no "
// - " after its link.
TEST(BuildOkfIndex, SectionsInFirstOrderAndHeaderAlone) {
  EXPECT_EQ(build_okf_index("Empty", {}), "---\nokf_version: \"0.2\"\n---\n\n# Empty\n");
  const std::vector<OkfIndexEntry> entries = {{"Notes", "A", "/notes/A.md", "first"},
                                              {"Citations", "C", "/citations/C.md", std::nullopt},
                                              {"Notes", "B [1]", "/notes/B 1.md", std::nullopt}};
  EXPECT_EQ(build_okf_index("H", entries),
            "---\nokf_version: \"0.2\"\n---\n\n# H\n\n# Notes\n* [A](/notes/A.md) - first\n* [B \\[1\\]](</notes/B "
            "1.md>)\n\n# Citations\n* [C](/citations/C.md)\n");
}

// Answers the folder dialog as a test tells it to.
class FolderApp : public core::AppHandle {
 public:
  // The answer can be an error for a dialog that broke, an empty optional for a cancelled one, or
  // the chosen path.
  explicit FolderApp(core::Result<std::optional<std::string>> answer) : answer_(std::move(answer)) {}
  void emit(std::string_view, std::string) override {}
  core::Result<std::optional<std::string>> save_dialog(const core::SaveDialogRequest&) override {
    return std::nullopt;
  }
  core::Result<std::optional<std::string>> folder_dialog() override {
    ++asked;
    // A copy is returned, so one FolderApp can serve several exports in a row, as the re-export
    // test needs.
    return answer_;
  }
  int asked = 0;

 private:
  core::Result<std::optional<std::string>> answer_;
};

// Rows are put straight into the test database, so the commands under test are the only thing that
// creates bundles or changes vault files on their own account.
class OkfCommandTest : public kavex::testing::DatabaseTest {
 protected:
  // An empty vault is stored as NULL, a workspace with no folder. The values are pasted into the
  // SQL between single quotes, so they must not contain one.
  void add_workspace(const std::string& id, const std::string& name, const std::string& vault = "") {
    const std::string vault_sql = vault.empty() ? "NULL" : "'" + vault + "'";
    kavex::testing::exec_sql(home().db_path(),
                             "INSERT INTO workspaces (id, name, vault_path, sync_enabled, created_at, updated_at) "
                             "VALUES ('" + id + "', '" + name + "', " + vault_sql + ", 0, 1, 1)");
  }
  // The title, type and file are whatever the test says, even an empty type or a path where no
  // file exists, because several tests need such rows.
  database::Node add_note(const std::string& title, std::optional<std::string> text,
                          std::optional<std::string> workspace, std::string type = "note",
                          std::optional<std::string> file = std::nullopt) {
    database::Node n;
    n.id = "id-" + std::to_string(++count_);
    n.title = title;
    n.markdown_content = std::move(text);
    n.node_type = std::move(type);
    n.workspace_id = std::move(workspace);
    n.file_path = std::move(file);
    // Creation times rise in the order in which a test adds its notes. The update time is fixed:
    // 1700000000 is 2023-11-14T22:13:20 UTC, the time expected in the generated front matter.
    n.created_at = count_;
    n.updated_at = 1700000000;
    // EXPECT is used because ASSERT returns without a value and so does not compile in a function
    // that returns a node.
    EXPECT_TRUE(database::insert_node(pool(), n).has_value());
    return n;
  }
  int count_ = 0;
};

TEST_F(OkfCommandTest, ExportsTheWorkedExampleByteForByte) {
  add_workspace("w1", "Research");
  add_note("Alpha", "First line\nmore", "w1");
  add_note("Beta", "# Only a heading", "w1");
  add_note("Paper", "See [[Alpha]]", "w1", "citation");
  // This note has no workspace, so the export of w1 must leave it out and count three.
  add_note("Elsewhere", "text", std::nullopt);
  TempDir out;
  FolderApp app(std::optional<std::string>(out.path().string()));
  auto exported = export_okf_bundle(pool(), app, std::string("w1"));
  ASSERT_TRUE(exported.has_value()) << exported.error().text;
  // There are two layers: the outer result says whether the command failed, and the inner optional
  // is empty when the user cancelled.
  ASSERT_TRUE(exported->has_value());
  EXPECT_EQ((*exported)->count, 3);
  const fs::path bundle = out / "research-okf";
  EXPECT_EQ((*exported)->path, bundle.string());
  // A description is the first line of text that is not a heading, so Beta, which has only a
  // heading, gets none. Descriptions keep [[Alpha]] as stored, since only note bodies have their
  // links rewritten.
  EXPECT_EQ(read_file(bundle / "index.md"),
            "---\nokf_version: \"0.2\"\n---\n\n# Research\n\n# Notes\n* [Alpha](/notes/Alpha.md) - First line\n"
            "* [Beta](/notes/Beta.md)\n\n# Citations\n* [Paper](/citations/Paper.md) - See [[Alpha]]\n");
  // The description in the front matter still has the raw wikilink, while the body has the
  // Markdown link to the path that Alpha was given.
  EXPECT_EQ(read_file(bundle / "citations/Paper.md"),
            "---\ntype: Citation\ntitle: Paper\ndescription: See [[Alpha]]\ngenerated:\n  by: kavex/1.6.0\n"
            "  at: \"2023-11-14T22:13:20+00:00\"\n---\n\nSee [Alpha](/notes/Alpha.md)\n");
  EXPECT_EQ(read_file(bundle / "notes/Alpha.md"),
            "---\ntype: Note\ntitle: Alpha\ndescription: First line\ngenerated:\n  by: kavex/1.6.0\n"
            "  at: \"2023-11-14T22:13:20+00:00\"\n---\n\nFirst line\nmore\n");
  // The bundle holds nothing besides the two type folders and the index, so no temporary file is
  // left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(bundle), fs::directory_iterator()), 3);  // notes, citations, index
}

// Of six notes three are exported. The tag is left out for its type, and two others because their
// text is blank or absent.
TEST_F(OkfCommandTest, NamesTheDefaultBundleAndSkipsWhatIsNotExported) {
  add_note("Idea", "one\n\n \n", std::nullopt);
  add_note("idea", "[[IDEA]]", std::nullopt);
  add_note("#tag", "tagged", std::nullopt, "tag");
  add_note("Blank", " \n\t", std::nullopt);
  add_note("Nothing", std::nullopt, std::nullopt);
  // The text already starts with front matter, and the empty type sends the file to the folder
  // "s".
  add_note("Own", "---\ntitle: Own\n---\n\nBody", std::nullopt, "");
  TempDir out;
  FolderApp app(std::optional<std::string>(out.path().string()));
  auto exported = export_okf_bundle(pool(), app, std::nullopt);
  ASSERT_TRUE(exported.has_value()) << exported.error().text;
  ASSERT_TRUE(exported->has_value());
  EXPECT_EQ((*exported)->count, 3);
  const fs::path bundle = out / "default-okf";
  EXPECT_EQ((*exported)->path, bundle.string());
  // rfind finds the last "---" line, the end of the front matter, so the comparison covers the
  // body alone. The blank lines stored after "one" are reduced to a single newline.
  EXPECT_EQ(read_file(bundle / "notes/Idea.md").substr(read_file(bundle / "notes/Idea.md").rfind("---\n")), "---\n\none\n");
  // "Idea" and "idea" are the same title once case is ignored. The first note keeps it, so
  // [[IDEA]] leads to Idea.md even from inside idea-2.md.
  EXPECT_TRUE(read_file(bundle / "notes/idea-2.md").ends_with("\n\n[IDEA](/notes/Idea.md)\n"));
  const std::string own = read_file(bundle / "s/Own.md");
  EXPECT_TRUE(own.ends_with("---\n\nBody\n")) << own;
  // The generated block must replace the stored one, not stand in front of it.
  EXPECT_EQ(own.find("title: Own\n---\n\n---"), std::string::npos);  // its own block is not repeated
  EXPECT_NE(read_file(bundle / "index.md").find("\n# Default\n"), std::string::npos);
}

TEST_F(OkfCommandTest, DialogOutcomes) {
  add_workspace("w1", "My Notes: 2024");
  add_note("A", "text", "w1");
  TempDir out;
  {
    // Cancelling is not an error: the command succeeds with an empty optional.
    FolderApp cancel{std::optional<std::string>()};
    auto r = export_okf_bundle(pool(), cancel, std::string("w1"));
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
  }
  {
    // The dialog's own message, "gone", is replaced by a fixed text.
    FolderApp closed{core::fail("gone")};
    EXPECT_EQ(export_okf_bundle(pool(), closed, std::string("w1")).error().text, "The folder dialog closed unexpectedly");
  }
  {
    FolderApp missing{std::optional<std::string>((out / "nope").string())};
    EXPECT_EQ(export_okf_bundle(pool(), missing, std::string("w1")).error().text, "Target folder does not exist");
    // The app only holds the path, so the file can be created on the next line, before the export
    // looks at it. An existing path that is not a folder gets the same error as a missing one.
    FolderApp file{std::optional<std::string>((out / "f").string())};
    write_file(out / "f", "x");
    EXPECT_EQ(export_okf_bundle(pool(), file, std::string("w1")).error().text, "Target folder does not exist");
  }
  {
    // The folder is valid here, so the unknown workspace is the only thing that can fail.
    FolderApp app{std::optional<std::string>(out.path().string())};
    EXPECT_EQ(export_okf_bundle(pool(), app, std::string("nobody")).error().text, "Workspace not found");
  }
  // None of the failed or cancelled exports may leave a folder behind, not even an empty bundle.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);  // only "f"
  FolderApp app{std::optional<std::string>(out.path().string())};
  ASSERT_TRUE(export_okf_bundle(pool(), app, std::string("w1")).has_value());
  // The folder takes the safe, lower-case form of the workspace's name, while the heading of the
  // index keeps the name as typed.
  EXPECT_TRUE(fs::exists(out / "my-notes-2024-okf/notes/A.md"));
  EXPECT_NE(read_file(out / "my-notes-2024-okf/index.md").find("\n# My Notes: 2024\n"), std::string::npos);
}

// A re-export used to truncate and rewrite the bundle the user had edited, and any folder that
// merely had the bundle's name.
TEST_F(OkfCommandTest, AReExportGoesToANewFolderAndLeavesEditedFilesAlone) {
  add_workspace("w1", "Research");
  add_note("Alpha", "First line", "w1");
  TempDir out;
  FolderApp app{std::optional<std::string>(out.path().string())};
  auto first = export_okf_bundle(pool(), app, std::string("w1"));
  ASSERT_TRUE(first.has_value()) << first.error().text;
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->path, (out / "research-okf").string());
  // Both kinds of file that an export writes, a note and the index, are changed by hand, so
  // overwriting either one would show.
  write_file(out / "research-okf/notes/Alpha.md", "edited by hand");
  write_file(out / "research-okf/index.md", "my own index");
  // The second export has to pass over two taken names. It goes on to -3 and does not ask whether
  // the folder at -2 is a bundle.
  fs::create_directories(out / "research-okf-2");  // a folder of the next name, not a bundle
  write_file(out / "research-okf-2/index.md", "not a bundle");

  auto second = export_okf_bundle(pool(), app, std::string("w1"));
  ASSERT_TRUE(second.has_value()) << second.error().text;
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ((*second)->count, 1);
  EXPECT_EQ((*second)->path, (out / "research-okf-3").string());
  EXPECT_EQ(read_file(out / "research-okf/notes/Alpha.md"), "edited by hand");
  EXPECT_EQ(read_file(out / "research-okf/index.md"), "my own index");
  EXPECT_EQ(read_file(out / "research-okf-2/index.md"), "not a bundle");
  // One entry means that nothing was added next to the file already there, which comparing
  // index.md alone would not show.
  EXPECT_EQ(std::distance(fs::directory_iterator(out / "research-okf-2"), fs::directory_iterator()), 1);
  EXPECT_TRUE(read_file(out / "research-okf-3/notes/Alpha.md").ends_with("\nFirst line\n"));
  EXPECT_NE(read_file(out / "research-okf-3/index.md").find("* [Alpha](/notes/Alpha.md)"), std::string::npos);
}

// An export into a folder another user made first wrote the notes where that user could read them.
TEST_F(OkfCommandTest, RefusesAFolderThatOthersControl) {
  add_note("Private", "my text", std::nullopt);
  // Changing a folder's owner needs root, so the cases that can be run depend on who runs the
  // test.
  const bool root = ::geteuid() == 0;
  const std::string others_write = "Refusing to export into a folder others can write to: ";
  const std::string other_owner = "Refusing to export into a folder owned by another user: ";
  struct Case {
    std::string name;
    unsigned mode;
    bool other_group;  // a group the user does not have to themselves
    bool other_user;   // owned by nobody
    std::string error;  // "" when the export is made
  };
  // The sticky bit does not help: it stops others from deleting files they do not own, but they
  // can still create names in the folder. Being readable by all is no reason to refuse.
  std::vector<Case> cases = {
      {"world-writable", 0777, false, false, others_write},
      {"world-writable with the sticky bit", 01777, false, false, others_write},
      {"own and private", 0700, false, false, ""},
      {"own, readable by all", 0755, false, false, ""},
  };
  if (root) {  // only root can hand a folder to another user or group
    cases.push_back({"group-writable by a shared group", 0775, true, false, others_write});
    cases.push_back({"owned by another user", 0755, false, true, other_owner});
    // This folder breaks both rules and the owner is the one reported, which fixes the order of
    // the two checks.
    cases.push_back({"owned by another user, writable by all", 0777, false, true, other_owner});
  }
  // Either lookup can return null, for instance for a user id with no passwd entry, and the
  // condition below then leaves the case out.
  const passwd* user = ::getpwuid(::geteuid());
  const group* own_group = ::getgrgid(::getegid());
  // A group counts as the user's own when it has the user's name and lists no members. Only then
  // does group write access let nobody else in.
  if (user && own_group && std::string_view(own_group->gr_name) == user->pw_name && own_group->gr_mem[0] == nullptr) {
    // Under a umask of 002 every folder is group-writable, by the user's own group alone.
    cases.push_back({"group-writable by the user's own group", 0775, false, false, ""});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    if (c.other_user || c.other_group) {
      // A uid of -1 tells chown to leave the owner as it is, so the shared-group case changes the
      // group alone.
      ASSERT_EQ(::chown(out.path().c_str(), c.other_user ? 65534 : uid_t(-1), c.other_group ? 54321 : 65534), 0);
    }
    // Setting the mode on the existing folder bypasses the umask, so 0777 really is 0777.
    fs::permissions(out.path(), fs::perms(c.mode));
    FolderApp app{std::optional<std::string>(out.path().string())};
    auto exported = export_okf_bundle(pool(), app, std::nullopt);
    if (c.error.empty()) {
      ASSERT_TRUE(exported.has_value()) << exported.error().text;
      EXPECT_TRUE(fs::exists(out / "default-okf/notes/Private.md"));
    } else {
      ASSERT_FALSE(exported.has_value());
      EXPECT_EQ(exported.error().text, c.error + out.path().string());
      // The refusal must come before anything is created, since a folder made first would already
      // be in the other user's reach.
      EXPECT_TRUE(fs::is_empty(out.path()));
    }
  }
  if (!root) {  // a folder of root's stands for another user's: "/" is one everywhere
    FolderApp app{std::optional<std::string>("/")};
    // The message is the owner's one, and the export stops before it tries to write into the root
    // folder.
    EXPECT_EQ(export_okf_bundle(pool(), app, std::nullopt).error().text, other_owner + "/");
  }
}

TEST_F(OkfCommandTest, NeverWritesThroughAPlantedLinkAndNamesIt) {
  add_note("Victim", "new text", std::nullopt);
  TempDir out, elsewhere;
  write_file(elsewhere / "secret.md", "keep me");
  FolderApp app{std::optional<std::string>(out.path().string())};

  // A link that has the bundle's name is a name taken: the next one is used.
  fs::create_directory_symlink(elsewhere.path(), out / "default-okf");
  auto exported = export_okf_bundle(pool(), app, std::nullopt);
  ASSERT_TRUE(exported.has_value()) << exported.error().text;
  EXPECT_EQ((*exported)->path, (out / "default-okf-2").string());
  EXPECT_TRUE(fs::exists(out / "default-okf-2/notes/Victim.md"));
  // The linked folder still holds only secret.md, so nothing was written through the link.
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path()), fs::directory_iterator()), 1);

  // Links another program plants in the new bundle before the export writes there.
  struct Case {
    std::string name;
    // Called with the path of the new bundle, at a moment when the folder exists but the export
    // has not yet written into it.
    std::function<void(const fs::path& bundle)> plant;
    std::string error;  // after the bundle's path
  };
  // Each case puts something at a path the export is about to create: the type folder, a note or
  // the index. The dangling link matters because an existence check that follows links reports
  // nothing there, yet opening the path for writing would create new.md in the other folder. A
  // plain file is refused too, so the export only creates files and never replaces one.
  const std::vector<Case> cases = {
      {"a type folder", [&](const fs::path& b) { fs::create_directory_symlink(elsewhere.path(), b / "notes"); },
       "Not a folder: {}/notes"},
      {"a note file",
       [&](const fs::path& b) {
         fs::create_directories(b / "notes");
         fs::create_symlink(elsewhere / "secret.md", b / "notes/Victim.md");
       },
       "Refusing to write through a symbolic link: {}/notes/Victim.md"},
      {"the index", [&](const fs::path& b) { fs::create_symlink(elsewhere / "secret.md", b / "index.md"); },
       "Refusing to write through a symbolic link: {}/index.md"},
      {"a dangling link", [&](const fs::path& b) { fs::create_symlink(elsewhere / "new.md", b / "index.md"); },
       "Refusing to write through a symbolic link: {}/index.md"},
      {"a file, not a link",
       [&](const fs::path& b) {
         fs::create_directories(b / "notes");
         write_file(b / "notes/Victim.md", "planted");
       },
       "File exists: {}/notes/Victim.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bundle;
    // Bundles of earlier rounds stay in place, so each round gets a new name. The hook keeps that
    // path for the expected error.
    auto planted = export_okf_bundle_with_hook(pool(), app, std::nullopt, [&](const std::string& made) {
      bundle = made;
      c.plant(made);
    });
    // If the hook had not run, nothing would have been planted and the checks below would prove
    // nothing.
    ASSERT_FALSE(bundle.empty());
    ASSERT_FALSE(planted.has_value());
    // fmt::runtime is needed because the pattern comes from the table and is not known at compile
    // time.
    EXPECT_EQ(planted.error().text, fmt::format(fmt::runtime(c.error), bundle));
    EXPECT_EQ(read_file(elsewhere / "secret.md"), "keep me");
    // exists follows links, but this asks about the target itself, which a write through the
    // dangling link would have created.
    EXPECT_FALSE(fs::exists(elsewhere / "new.md"));
  }
}

class BackfillTest : public OkfCommandTest {
 protected:
  // The base set-up must come first, because add_workspace writes to the database it prepares. The
  // vault folder is a member, so it already exists by then.
  void SetUp() override {
    OkfCommandTest::SetUp();
    add_workspace("w1", "Vault", vault.path().string());
  }
  TempDir vault;
};

// The survey only counts, apply writes, and a second round of each shows that files already done
// are left alone.
TEST_F(BackfillTest, SurveyThenApplyThenSurveyAgain) {
  // Front matter with CRLF line ends counts as conformant, and the file must keep those line ends.
  write_file(vault / "crlf.md", "---\r\ntitle: x\r\n---\r\nbody");
  write_file(vault / "plain.md", "Plain text");
  add_note("No file", "x", "w1");
  add_note("Conformant", "x", "w1", "note", (vault / "crlf.md").string());
  add_note("Plain", "Stored text", "w1", "note", (vault / "plain.md").string());
  write_file(vault / "other.md", "Other");
  // The file lies inside the vault of w1, but the note belongs to no workspace, so it is not among
  // the three counted.
  add_note("Other workspace", "x", std::nullopt, "note", (vault / "other.md").string());

  auto report = survey_okf_backfill(pool(), std::string("w1"));
  ASSERT_TRUE(report.has_value()) << report.error().text;
  EXPECT_EQ(report->total_nodes, 3);
  EXPECT_EQ(report->without_file, 1);
  EXPECT_EQ(report->already_conformant, 1);
  EXPECT_EQ(report->would_add, 1);
  EXPECT_EQ(report->unreadable, 0);
  EXPECT_EQ(report->would_add_titles, std::vector<std::string>{"Plain"});
  EXPECT_EQ(read_file(vault / "plain.md"), "Plain text");  // the survey writes nothing

  auto applied = apply_okf_backfill(pool(), std::string("w1"));
  ASSERT_TRUE(applied.has_value()) << applied.error().text;
  EXPECT_EQ(*applied, 1);
  // The description comes from the text stored in the database, while the body is the file's own.
  // The body is kept byte for byte, without a newline added at its end.
  EXPECT_EQ(read_file(vault / "plain.md"),
            "---\ntype: Note\ntitle: Plain\ndescription: Stored text\ngenerated:\n  by: kavex/1.6.0\n"
            "  at: \"2023-11-14T22:13:20+00:00\"\n---\n\nPlain text");
  EXPECT_EQ(read_file(vault / "crlf.md"), "---\r\ntitle: x\r\n---\r\nbody");
  EXPECT_EQ(survey_okf_backfill(pool(), std::string("w1"))->already_conformant, 2);
  // The result is the number of files written, so a run with nothing left to do gives 0 and not an
  // error.
  EXPECT_EQ(*apply_okf_backfill(pool(), std::string("w1")), 0);
}

// Each of the eight notes falls into one group: four unreadable, two conformant and two to be
// changed.
TEST_F(BackfillTest, EdgeFilesAndFilesOutsideEveryVault) {
  TempDir outside;
  write_file(outside / "mine.md", "not yours");
  write_file(vault / "bom.md", "\xEF\xBB\xBF# Heading\n");
  write_file(vault / "bom-fm.md", "\xEF\xBB\xBF---\ntitle: y\n---\n");
  // An opening line with no closing one counts as conformant, so the file is left alone and does
  // not get a second block.
  write_file(vault / "only.md", "---\n");
  write_file(vault / "empty.md", "");
  // The byte 0xFF cannot occur in UTF-8, so this is not text that could be rewritten without loss.
  write_file(vault / "bad.md", "\xFF\xFE bytes");
  fs::create_directories(vault / "folder.md");
  // The file exists and can be read, but it lies outside the vault. It counts as unreadable so
  // that a stored path cannot lead the backfill to files elsewhere.
  add_note("Outside", "x", "w1", "note", (outside / "mine.md").string());
  add_note("Bom", std::nullopt, "w1", "note", (vault / "bom.md").string());
  add_note("BomFm", std::nullopt, "w1", "note", (vault / "bom-fm.md").string());
  add_note("Only", std::nullopt, "w1", "note", (vault / "only.md").string());
  // Tags are left out of an export, but the backfill does treat their files.
  add_note("Empty", std::nullopt, "w1", "tag", (vault / "empty.md").string());
  add_note("Bad", std::nullopt, "w1", "note", (vault / "bad.md").string());
  add_note("Gone", std::nullopt, "w1", "note", (vault / "gone.md").string());
  add_note("Folder", std::nullopt, "w1", "note", (vault / "folder.md").string());

  auto report = survey_okf_backfill(pool(), std::string("w1"));
  ASSERT_TRUE(report.has_value()) << report.error().text;
  EXPECT_EQ(report->unreadable, 4);          // outside, bad, gone, folder
  EXPECT_EQ(report->already_conformant, 2);  // bom-fm, only
  EXPECT_EQ(report->would_add_titles, (std::vector<std::string>{"Bom", "Empty"}));

  EXPECT_EQ(*apply_okf_backfill(pool(), std::string("w1")), 2);
  EXPECT_EQ(read_file(outside / "mine.md"), "not yours");
  EXPECT_EQ(read_file(vault / "bad.md"), "\xFF\xFE bytes");
  const std::string bom = read_file(vault / "bom.md");
  EXPECT_TRUE(bom.starts_with("---\ntype: Note\ntitle: Bom\n")) << bom;
  // A byte order mark is only a mark at the very start of a file. Kept after the new block, it
  // would be a stray character in front of the heading.
  EXPECT_TRUE(bom.ends_with("---\n\n# Heading\n")) << bom;  // the mark is gone, the heading starts a line
  EXPECT_TRUE(read_file(vault / "empty.md").ends_with("---\n\n"));
  // Both changed files, the empty one included, now count as conformant.
  EXPECT_EQ(survey_okf_backfill(pool(), std::string("w1"))->would_add, 0);
}

// Apply goes through the files in order and stops at the first lock: the first keeps its new
// block, the second is as it was and the third is never reached.
TEST_F(BackfillTest, ALockedFileStopsTheRunThere) {
  for (const char* name : {"1.md", "2.md", "3.md"}) write_file(vault / name, name);
  add_note("One", std::nullopt, "w1", "note", (vault / "1.md").string());
  add_note("Two", std::nullopt, "w1", "note", (vault / "2.md").string());
  add_note("Three", std::nullopt, "w1", "note", (vault / "3.md").string());
  // Linux keeps flock locks apart from the record locks that lockf takes, so noticing one kind
  // does not mean noticing the other.
  for (const auto holder : {kavex::testing::Holder::Flock, kavex::testing::Holder::Lockf}) {
    // The first round gave this file its block, so it is reset to leave the second round something
    // to write before the lock. The other two files were not changed.
    write_file(vault / "1.md", "1.md");
    // Record locks belong to a process, and one held by the test itself would not conflict with
    // the backfill. The lock lasts until the child goes out of scope at the end of the round.
    kavex::testing::LockingChild child(vault / "2.md", holder);
    // Without this check, a lock that was never taken would show up as a failure of the backfill.
    ASSERT_TRUE(child.holds());
    EXPECT_EQ(apply_okf_backfill(pool(), std::string("w1")).error().text, "File is locked by another application");
    EXPECT_TRUE(read_file(vault / "1.md").starts_with("---\n"));
    EXPECT_EQ(read_file(vault / "2.md"), "2.md");
    EXPECT_EQ(read_file(vault / "3.md"), "3.md");
  }
}

}  // namespace
}  // namespace kavex::documents
