// Folders reached below a root without leaving it, through openat2 and, on a kernel without it,
// the component walk. The walk is forced in a child process whose seccomp filter answers ENOSYS
// for openat2, as such a kernel would.

#include "platform/beneath.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_db.hpp"

namespace kavex::platform {
namespace {

namespace fs = std::filesystem;

// After this, openat2 fails with ENOSYS in the calling process.
bool refuse_openat2() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{.len = sizeof filter / sizeof filter[0], .filter = filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

std::string outcome(const FsResult<UniqueFd>& result) { return result ? "ok" : result.error().display(); }

const std::string kEscapes = "Access denied: path is not within any workspace vault";

class Beneath : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(*canonical_path(tmp_.path().string())) / "root";
    fs::create_directories(root_ / "sub/deeper");
    fs::create_directories(tmp_.path() / "outside");
    std::ofstream(root_ / "file.md") << "x";
    fs::create_directory_symlink(tmp_.path() / "outside", root_ / "out");
    fs::create_directory_symlink("sub", root_ / "inlink");
    fs::create_directory_symlink("../../outside", root_ / "sub/up");
  }
  kavex::testing::TempDir tmp_;
  fs::path root_;
};

struct Case {
  const char* rel;
  std::string with_openat2;
  std::string walking;
};

const Case kCases[] = {
    {"", "ok", "ok"},
    {"sub", "ok", "ok"},
    {"sub/deeper/", "ok", "ok"},
    {"./sub//deeper", "ok", "ok"},
    {"..", kEscapes, kEscapes},
    {"sub/../..", kEscapes, kEscapes},
    {"out", kEscapes, kEscapes},
    {"sub/up", kEscapes, kEscapes},
    {"inlink", "ok", kEscapes},  // a link that stays inside: followed by openat2 alone
    {"missing", "IO error: No such file or directory", "IO error: No such file or directory"},
    {"file.md", "IO error: Not a directory", "IO error: Not a directory"},
};

TEST_F(Beneath, OpenatTwoKeepsEveryLookupBelowTheRoot) {
  auto root = open_folder(root_.string());
  ASSERT_TRUE(root.has_value());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(outcome(open_folder_beneath(*root, c.rel)), c.with_openat2);
  }
}

TEST_F(Beneath, TheComponentWalkRefusesEveryLink) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!refuse_openat2()) ::_exit(2);
    if (::syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0) != -1 || errno != ENOSYS) ::_exit(3);
    auto root = open_folder(root_.string());
    if (!root) ::_exit(4);
    int wrong = 0;
    for (const auto& c : kCases) wrong += outcome(open_folder_beneath(*root, c.rel)) != c.walking;
    // A place below a link is refused the same way.
    wrong += place_beneath(*root, "out/x.md").has_value();
    wrong += !place_beneath(*root, "sub/x.md").has_value();
    ::_exit(wrong == 0 ? 0 : 10 + wrong);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no seccomp; 3: openat2 still there; 4: no root; 10+n: n cases wrong";
}

TEST_F(Beneath, APlaceIsTheFolderAndTheLastName) {
  auto root = open_folder(root_.string());
  ASSERT_TRUE(root.has_value());
  auto place = place_beneath(*root, "sub/file.md");
  ASSERT_TRUE(place.has_value());
  EXPECT_EQ(place->name, "file.md");
  EXPECT_EQ(entry_kind(*place), EntryKind::Missing);
  auto itself = place_beneath(*root, "");
  ASSERT_TRUE(itself.has_value());
  EXPECT_EQ(itself->name, ".");
  EXPECT_EQ(entry_kind(*itself), EntryKind::Other);
  auto link = place_beneath(*root, "out");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(entry_kind(*link), EntryKind::Link);
  EXPECT_EQ(outcome(open_regular_at(*link, "shown")), "Refusing to write through a symbolic link: shown");
  EXPECT_EQ(outcome(open_regular_at(*itself, "shown")), "Not a regular file: shown");
  auto below_link = place_beneath(*root, "out/file.md");
  ASSERT_FALSE(below_link.has_value());
  EXPECT_EQ(below_link.error().display(), kEscapes);
}

// The trash of a folder opened once serves many moves; when it is removed meanwhile the move
// fails and leaves the file where it was, rather than answering success for a file that stayed.
TEST_F(Beneath, AMoveIntoATrashThatWentAwayFailsAndKeepsTheFile) {
  auto root = open_folder(root_.string());
  ASSERT_TRUE(root.has_value());
  std::ofstream(root_ / "sub/a.md") << "a";
  std::ofstream(root_ / "sub/b.md") << "b";
  auto a = place_beneath(*root, "sub/a.md");
  auto b = place_beneath(*root, "sub/b.md");
  auto gone = place_beneath(*root, "sub/gone.md");
  ASSERT_TRUE(a && b && gone);
  auto trash = open_trash_beside(*a, ".trash");
  ASSERT_TRUE(trash.has_value()) << trash.error().os_text;
  ASSERT_TRUE(move_into_trash(*a, *trash).has_value());
  EXPECT_TRUE(fs::exists(root_ / "sub/.trash/a.md"));
  EXPECT_TRUE(move_into_trash(*gone, *trash).has_value());  // nothing there: nothing to move

  fs::remove_all(root_ / "sub/.trash");
  auto moved = move_into_trash(*b, *trash);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().step, TrashMoveError::Step::Move);
  EXPECT_EQ(moved.error().os_text, "No such file or directory");
  EXPECT_TRUE(fs::exists(root_ / "sub/b.md"));
}

}  // namespace
}  // namespace kavex::platform
