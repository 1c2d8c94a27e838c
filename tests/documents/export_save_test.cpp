// Saving an export: the dialog's three outcomes, the step order of the write and its texts, and
// the part file that is never written through.

#include "documents/export_save.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "documents/documents.hpp"
#include "support/test_db.hpp"

namespace kavex::documents {
namespace {

using kavex::testing::read_file;
using kavex::testing::write_file;

namespace fs = std::filesystem;
using kavex::testing::TempDir;

// Answers the save dialog as a test tells it to, and keeps what was asked.
class ScriptedApp : public core::AppHandle {
 public:
  // The answer is fixed for the object's life and each dialog call returns a copy of it. It has
  // three shapes: a path inside the optional is a chosen file, an empty optional is a cancel, and
  // a failed Result is a dialog that broke down.
  explicit ScriptedApp(core::Result<std::optional<std::string>> answer) : answer_(std::move(answer)) {}
  void emit(std::string_view, std::string) override {}
  core::Result<std::optional<std::string>> save_dialog(const core::SaveDialogRequest& request) override {
    // Kept before answering, so a test can tell that the dialog was opened at all: `asked` stays
    // empty until the first call, and a second call overwrites it.
    asked = request;
    return answer_;
  }
  core::Result<std::optional<std::string>> folder_dialog() override { return std::nullopt; }
  std::optional<core::SaveDialogRequest> asked;

 private:
  core::Result<std::optional<std::string>> answer_;
};

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Matches by suffix, so it finds a leftover part whatever its target was called. The iterator does
// not descend into subfolders, which is enough because the part sits beside its target.
bool has_part_file(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().string().ends_with(".kavex-export-part")) return true;
  }
  return false;
}

TEST(SaveExportFile, AnswerWritesTheFileAndReturnsThePath) {
  TempDir dir;
  const std::string target = (dir.path() / "notes.pdf").string();
  ScriptedApp app{std::optional<std::string>(target)};
  auto saved = save_export_file(app, bytes_of("%PDF-1.7 body"), "notes.pdf", "pdf");
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(*saved, std::optional<std::string>(target));
  ASSERT_TRUE(app.asked);
  EXPECT_EQ(app.asked->suggested_name, "notes.pdf");
  EXPECT_EQ(app.asked->extension, "pdf");
  EXPECT_EQ(read_file(target), "%PDF-1.7 body");
  EXPECT_FALSE(has_part_file(dir.path()));
}

// A failed stat is reported with EXPECT, since ASSERT needs a function returning void; the zeroed
// struct then gives mode 0. The mask 07777 drops the file type bits and keeps the permission bits
// with setuid, setgid and sticky.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A save over a 0600 file used to leave it 0644: the part file took the umask's mode.
TEST(SaveExportFile, AReplacedFileKeepsItsMode) {
  // The umask belongs to the whole process, so it is pinned here and put back at the end. With 022
  // a file requested as 0666 comes out as 0666 & ~022 = 0644, which is what the new.pdf row
  // expects whatever mask the test run was started with.
  const mode_t previous_mask = ::umask(022);
  TempDir dir;
  static constexpr struct {
    const char* name;
    unsigned before;  // 0: no file there yet
    unsigned after;
  } kCases[] = {
      {"private.pdf", 0600, 0600},
      {"group.pdf", 0640, 0640},
      {"read-only.pdf", 0400, 0400},
      {"script.typ", 0755, 0755},
      {"new.pdf", 0, 0644},  // a new file gets the umask's mode
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir.path() / c.name;
    if (c.before != 0) {
      // The text goes in before the mode is set: once the file is 0400, an ordinary user could no
      // longer open it for writing. That same row shows that a read-only target can still be
      // replaced.
      write_file(target, "secret old text");
      fs::permissions(target, fs::perms(c.before));
    }
    ScriptedApp app{std::optional<std::string>(target.string())};
    auto saved = save_export_file(app, bytes_of("new text"), c.name, "pdf");
    ASSERT_TRUE(saved) << saved.error().text;
    EXPECT_EQ(read_file(target), "new text");
    EXPECT_EQ(mode_of(target), c.after);
  }
  ::umask(previous_mask);
}

TEST(SaveExportFile, CancelWritesNothingAndAClosedDialogIsAnError) {
  TempDir dir;
  ScriptedApp cancelled{std::optional<std::string>()};
  auto none = save_export_file(cancelled, bytes_of("x"), "a.typ", "typ");
  ASSERT_TRUE(none);
  // The Result holds a value and that value is an empty optional, so callers must test both
  // levels: a cancel is a success without a path, not an error.
  EXPECT_EQ(*none, std::nullopt);

  // The dialog's own text "gone" does not reach the caller; a fixed sentence takes its place.
  ScriptedApp closed{core::fail("gone")};
  auto lost = save_export_file(closed, bytes_of("x"), "a.typ", "typ");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().text, "The save dialog closed unexpectedly");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SaveExportFile, LocationsThatAreNoLocalFileAreRefused) {
  TempDir dir;
  struct Case {
    std::string answer;
    std::string error;
  };
  // The rows cover a foreign scheme, a file URL with a host, an escape that decodes to NUL, and a
  // raw NUL. The last needs the explicit length 12, because building the string from the literal
  // alone would stop at the NUL and leave "/tmp/a", a usable path.
  const Case cases[] = {
      {"smb://server/share/a.pdf", "Unusable save location: not a local file: smb://server/share/a.pdf"},
      {"file://server/a.pdf", "Unusable save location: not a local file: file://server/a.pdf"},
      {"file:///tmp/a%00b.pdf", "Unusable save location: not a local file: file:///tmp/a%00b.pdf"},
      {std::string("/tmp/a\0b.pdf", 12), "Unusable save location: the path holds a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ScriptedApp app{std::optional<std::string>(c.answer)};
    auto saved = save_export_file(app, bytes_of("x"), "a.pdf", "pdf");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text, c.error);
  }
  // A local file URL is its path, percent escapes decoded.
  const std::string target = (dir.path() / "a b.pdf").string();
  ScriptedApp app{std::optional<std::string>("file://" + (dir.path() / "a%20b.pdf").string())};
  auto saved = save_export_file(app, bytes_of("url"), "a.pdf", "pdf");
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(*saved, std::optional<std::string>(target));
  EXPECT_EQ(read_file(target), "url");
}

TEST(SaveExportFile, APathThatIsNotUtf8IsReturnedWithReplacementCharacters) {
  TempDir dir;
  // The byte E9 opens a three-byte sequence in UTF-8, but here an ordinary letter or a dot follows
  // it, so the name is ill-formed though the file system accepts it.
  const std::string target = (dir.path() / "r\xE9sum\xE9.pdf").string();
  ScriptedApp app{std::optional<std::string>(target)};
  auto saved = save_export_file(app, bytes_of("x"), "a.pdf", "pdf");
  ASSERT_TRUE(saved) << saved.error().text;
  // Each bad byte turns into U+FFFD (EF BF BD) in the returned text alone. The file on disk keeps
  // its raw bytes, so the returned path is fit for display but does not name the file that was
  // written.
  EXPECT_EQ(**saved, (dir.path() / "r\xEF\xBF\xBDsum\xEF\xBF\xBD.pdf").string());
  EXPECT_EQ(read_file(target), "x");
}

TEST(ExportPath, NamesAreTakenApartLikeThePathsTheyAre) {
  struct Case {
    std::string path;
    std::optional<std::string> parent;
    std::optional<std::string> file_name;
  };
  // An absent parent and an empty one are different answers: "/" has none, while "notes.pdf" has
  // the parent "". Repeated slashes, "." parts and a trailing slash vanish, and ".." keeps its
  // parent but yields no file name.
  const Case cases[] = {
      {"/home/u/notes.pdf", "/home/u", "notes.pdf"},
      {"/notes.pdf", "/", "notes.pdf"},
      {"/home/u/notes.pdf/", "/home/u", "notes.pdf"},
      {"/home//u/./notes.pdf", "/home/u", "notes.pdf"},
      {"notes.pdf", "", "notes.pdf"},
      {"/home/u/..", "/home/u", std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto parts = split_export_path(c.path);
    EXPECT_EQ(parts.parent, c.parent);
    EXPECT_EQ(parts.file_name, c.file_name);
  }
}

TEST(WriteExport, StepsFailInOrderWithTheirTexts) {
  TempDir dir;
  write_file(dir.path() / "plain", "a file, not a folder");
  struct Case {
    std::string target;
    std::string error;
  };
  // The rows pin the order of the checks. "/" lacks both parent and file name and reports the
  // parent, so that check comes first. The ".." row has an existing folder as its parent, so it
  // gets as far as the file name check. A plain file in the folder's place counts as a missing
  // folder, and a bare relative name has the parent "", which leaves nothing after the colon.
  const Case cases[] = {
      {"/", "Export path has no parent directory"},
      {(dir.path() / "missing" / "a.pdf").string(), "Folder does not exist: " + (dir.path() / "missing").string()},
      {(dir.path() / "plain" / "a.pdf").string(), "Folder does not exist: " + (dir.path() / "plain").string()},
      {"relative.pdf", "Folder does not exist: "},
      {(dir.path() / "..").string(), "Export path has no file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto written = write_export_atomically(c.target, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, c.error);
  }
}

TEST(WriteExport, ALargeFileIsReplacedWhollyByAShortOne) {
  TempDir dir;
  const fs::path target = dir.path() / "big.typ";
  // This is 1,048,576 bytes, so writing "ab" over it in place without truncating would leave a
  // long tail of "o".
  write_file(target, std::string(1 << 20, 'o'));
  ASSERT_TRUE(write_export_atomically(target.string(), "ab"));
  EXPECT_EQ(read_file(target), "ab");
  // Empty content is a valid export: the target must end up as an empty file, neither refused nor
  // deleted.
  ASSERT_TRUE(write_export_atomically(target.string(), ""));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_FALSE(has_part_file(dir.path()));
}

TEST(WriteExport, APlantedLinkAsThePartFileIsRemovedNotFollowed) {
  TempDir dir;
  const fs::path victim = dir.path() / "victim.txt";
  write_file(victim, "precious bytes");
  const fs::path target = dir.path() / "out.pdf";
  // The link sits exactly where the part file will go. Opening that name without removing it first
  // would send the new bytes into victim.txt, and renaming it would turn the target into a link;
  // the checks below rule out both.
  fs::create_symlink(victim, dir.path() / "out.pdf.kavex-export-part");
  ASSERT_TRUE(write_export_atomically(target.string(), "new export"));
  EXPECT_EQ(read_file(victim), "precious bytes");
  EXPECT_EQ(read_file(target), "new export");
  EXPECT_FALSE(fs::is_symlink(target));
  // Plain exists() follows links, so symlink_status is used to ask about the name itself.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "out.pdf.kavex-export-part")));

  // A dangling link and a stale part file of an earlier failed write go the same way.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "out.pdf.kavex-export-part");
  ASSERT_TRUE(write_export_atomically(target.string(), "second"));
  // Creating a file through a dangling link makes the file it points to, so the appearance of
  // "nowhere" would give away a followed link.
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  // The stale text is longer than the next one on purpose: reusing the file without emptying it
  // would give "third half" instead of "third".
  write_file(dir.path() / "out.pdf.kavex-export-part", "stale half");
  ASSERT_TRUE(write_export_atomically(target.string(), "third"));
  EXPECT_EQ(read_file(target), "third");
}

TEST(WriteExport, APartNameHeldByAFolderFailsToCreate) {
  TempDir dir;
  const fs::path part = dir.path() / "out.pdf.kavex-export-part";
  fs::create_directory(part);
  write_file(dir.path() / "out.pdf", "old");
  auto written = write_export_atomically((dir.path() / "out.pdf").string(), "new");
  ASSERT_FALSE(written);
  // "File exists" is the system's text for an exclusive create on a taken name; an ordinary open
  // for writing would say "Is a directory". The folder must also survive the attempt to clear the
  // part name, even though it is empty.
  EXPECT_EQ(written.error().text, "Failed to create " + part.string() + ": File exists");
  EXPECT_EQ(read_file(dir.path() / "out.pdf"), "old");
  EXPECT_TRUE(fs::is_directory(part));
}

TEST(WriteExport, AFailedRenameDeletesThePartAndKeepsTheTarget) {
  TempDir dir;
  const fs::path target = dir.path() / "taken";
  // A regular file cannot be renamed over a directory, so the write of the part succeeds and the
  // last step fails. The test checks just the start of the error, because the rest is the system's
  // own wording.
  fs::create_directory(target);
  write_file(target / "inside", "kept");
  auto written = write_export_atomically(target.string(), "new");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().text.starts_with("Failed to save " + target.string() + ": ")) << written.error().text;
  EXPECT_EQ(read_file(target / "inside"), "kept");
  EXPECT_FALSE(has_part_file(dir.path()));
}

TEST(WriteExport, AFailedWriteKeepsTheTargetAndLeavesThePart) {
  TempDir dir;
  const fs::path target = dir.path() / "out.typ";
  write_file(target, "old");
  fs::permissions(target, fs::perms(0600));
  // A file size limit makes the write itself fail (EFBIG) part-way.
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  // By default SIGXFSZ kills the process when a write passes the limit. Ignoring it makes the
  // write return EFBIG instead, which is the error under test.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Lowering the soft limit alone leaves the hard one untouched, so an unprivileged process may
  // raise it again. The 100000 bytes below cannot fit in 4096.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = write_export_atomically(target.string(), std::string(100000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  // The assertions wait until the limit and the signal handler are back, because a failed ASSERT
  // returns at once and would leave both changed for later tests.
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "Failed to write export: File too large");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_TRUE(fs::exists(dir.path() / "out.typ.kavex-export-part"));
  // The part already has the target's mode although its write was cut short, so the mode cannot be
  // something applied after the last byte.
  EXPECT_EQ(mode_of(dir.path() / "out.typ.kavex-export-part"), 0600u);  // as private as what it replaces
  // The next save reuses the name.
  ASSERT_TRUE(write_export_atomically(target.string(), "new"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(has_part_file(dir.path()));
}

TEST(WriteExport, ConcurrentSavesToOneTargetNeverMixTheirBytes) {
  TempDir dir;
  const std::string target = (dir.path() / "shared.typ").string();
  const std::string a(200000, 'a');
  const std::string b(100000, 'b');
  std::vector<std::thread> savers;
  std::atomic<int> failures{0};
  // Four threads save ten times each, all through the same part name. The texts differ in letter
  // and length, so a mix shows up in either. The pointer is captured by value because the loop
  // variable changes while earlier threads still run.
  for (const std::string* text : {&a, &b, &a, &b}) {
    savers.emplace_back([&, text] {
      for (int i = 0; i < 10; ++i) {
        if (!write_export_atomically(target, *text)) ++failures;
      }
    });
  }
  for (auto& t : savers) t.join();
  // No save may fail either: if one saver removed or renamed the part of another in mid-write, the
  // loser's own rename would find nothing and be counted here.
  EXPECT_EQ(failures.load(), 0);
  const std::string saved = read_file(target);
  EXPECT_TRUE(saved == a || saved == b) << saved.size();
  EXPECT_FALSE(has_part_file(dir.path()));
}

}  // namespace
}  // namespace kavex::documents
