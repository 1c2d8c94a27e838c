// Which files of a vault are notes, on real folders: the dot, link, case and extension rules, the
// order of the walk, and a walk that goes on past a folder it cannot list.

#include "workspaces/vault_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_db.hpp"

namespace kavex::workspaces {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

void write(const fs::path& path, std::string_view text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

Strings sorted(Strings v) {
  std::sort(v.begin(), v.end());
  return v;
}

class VaultFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"a.md", "README.md", "CLAUDE.md", "Claude.md", "readme.MD", ".hidden.md", "b.MD", "c.markdown",
                          "e.md.bak", ".md", ".notes/x.md", "notes.d/y.md", "sub/d.md", "sub/deeper/f.md",
                          ".kavex-trash/old.md", "sub/.dot/g.md", "sub/readme.md"}) {
      write(vault_ / f);
    }
    write(tmp_ / "outside/o.md");
    fs::create_symlink(vault_ / "a.md", vault_ / "link.md");
    fs::create_directory_symlink(tmp_ / "outside", vault_ / "linked");
  }

  std::string p(std::string_view rel) const { return (vault_ / rel).string(); }

  kavex::testing::TempDir tmp_;
  fs::path vault_ = tmp_ / "vault";
};

TEST_F(VaultFiles, KeepsOnlyNoteFiles) {
  EXPECT_EQ(sorted(collect_markdown_files(vault_.string())),
            sorted({p("a.md"), p("notes.d/y.md"), p("sub/d.md"), p("sub/deeper/f.md")}));
}

TEST_F(VaultFiles, WalksDepthFirstInListingOrder) {
  // Whatever order the file system lists a folder in, a folder's files come right after it:
  // sub/deeper/f.md directly follows or precedes sub/d.md, never with a file of the root between.
  const Strings files = collect_markdown_files(vault_.string());
  const auto d = std::find(files.begin(), files.end(), p("sub/d.md")) - files.begin();
  const auto f = std::find(files.begin(), files.end(), p("sub/deeper/f.md")) - files.begin();
  ASSERT_LT(std::size_t(std::max(d, f)), files.size());
  EXPECT_EQ(std::abs(d - f), 1);
}

TEST_F(VaultFiles, PathsKeepTheRootAsGiven) {
  static const struct {
    std::string root_suffix;  // appended to the vault's path
    std::string joined;       // what comes between the root as given and "a.md"
  } kCases[] = {
      {"", "/"},
      {"/", ""},          // a trailing slash is not doubled
      {"/./", ""},
      {"/../vault", "/"},  // not made canonical
  };
  for (const auto& c : kCases) {
    const std::string root = vault_.string() + c.root_suffix;
    SCOPED_TRACE(root);
    const Strings files = collect_markdown_files(root);
    EXPECT_NE(std::find(files.begin(), files.end(), root + c.joined + "a.md"), files.end());
  }
}

TEST_F(VaultFiles, RootSpecialCases) {
  write(tmp_ / ".dotvault/n.md");
  fs::create_directory_symlink(vault_ / "sub", tmp_ / "sublink");
  static const struct {
    std::string root;
    Strings expected;
  } kCases[] = {
      {".dotvault", {".dotvault/n.md"}},              // a root whose name begins with "." is walked
      {"sublink", {"sublink/d.md", "sublink/deeper/f.md"}},  // a root that is a link is followed
      {"vault/a.md", {"vault/a.md"}},                  // a root that is a file is its own entry
      {"vault/README.md", {}},
      {"vault/b.MD", {}},
      {"missing", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.root);
    Strings expected;
    for (const auto& e : c.expected) expected.push_back((tmp_ / e).string());
    EXPECT_EQ(sorted(collect_markdown_files((tmp_ / c.root).string())), sorted(expected));
  }
}

TEST_F(VaultFiles, NamesThatAreNotTextAreKept) {
  const std::string odd = p("sub/\xff\xfe.md");
  write(odd);
  write(p("sub/.\xff.md"));  // still a dot name: pruned
  const Strings files = collect_markdown_files(vault_.string());
  EXPECT_NE(std::find(files.begin(), files.end(), odd), files.end());
  EXPECT_EQ(files.size(), 5u);
}

TEST_F(VaultFiles, ListsRelativeFoldersAndTheCount) {
  write(p("x/y/z.md"));
  write(p("\xff/w.md"));
  ::testing::internal::CaptureStdout();
  const auto listed = list_vault_markdown_files(vault_.string());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Total files found: 6\n");
  std::vector<std::pair<std::string, std::string>> expected = {
      {p("a.md"), ""},          {p("notes.d/y.md"), "notes.d"}, {p("sub/d.md"), "sub"},
      {p("sub/deeper/f.md"), "sub/deeper"}, {p("x/y/z.md"), "x/y"}, {p("\xff/w.md"), "\xEF\xBF\xBD"},
  };
  auto got = listed;
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);

  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(list_vault_markdown_files((tmp_ / "missing").string()).empty());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Total files found: 0\n");
}

// Root reads every folder, so the unreadable one is walked as an unprivileged user: this test runs
// itself again through setpriv, and that run checks the walk.
TEST_F(VaultFiles, GoesOnPastAFolderItCannotList) {
  if (const char* root = std::getenv("KAVEX_WALK_ROOT")) {
    const fs::path r = root;
    EXPECT_EQ(sorted(collect_markdown_files(r.string())),
              sorted({(r / "a.md").string(), (r / "z/last.md").string()}));
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the walk as another user";
  const fs::path r = tmp_ / "locked-vault";
  write(r / "a.md");
  write(r / "closed/secret.md");
  write(r / "z/last.md");
  fs::permissions(tmp_.path(), fs::perms::all ^ fs::perms::group_write ^ fs::perms::others_write);
  for (const auto& d : {r, r / "z"}) fs::permissions(d, fs::perms::owner_all | fs::perms::group_read |
                                                           fs::perms::group_exec | fs::perms::others_read |
                                                           fs::perms::others_exec);
  fs::permissions(r / "closed", fs::perms::none);
  std::vector<std::string> argv_text = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                        fs::read_symlink("/proc/self/exe").string(),
                                        "--gtest_filter=VaultFiles.GoesOnPastAFolderItCannotList"};
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("KAVEX_WALK_ROOT", r.c_str(), 1);
    ::execvp("setpriv", argv.data());
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  fs::permissions(r / "closed", fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the walk as user 65534 failed (its output is above)";
}

}  // namespace
}  // namespace kavex::workspaces
