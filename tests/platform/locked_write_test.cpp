// The edit-lock opener and the locked write, on real files in a temporary folder; other lock
// holders and a full disk are real child processes.

#include "platform/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/checksum.hpp"
#include "support/lock_holder.hpp"
#include "support/test_db.hpp"

namespace kavex::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLocked = "File is locked by another application";

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A file that cannot be opened reads as an empty string, which is why the test for empty text asks
// for the file size instead.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// A failed stat gives 0, so a file that vanished does not compare equal to the inode noted before
// the write.
ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The answer, or the error's display text, for comparing whole.
template <class T>
std::string outcome(const FsResult<T>& result) {
  // A string result is returned as it is, so a checksum from write_file_locked can be compared
  // directly with the expected one. Other results, such as the handle from open_locked, have no
  // text to show and become "ok".
  if constexpr (std::is_same_v<T, std::string>) {
    return result ? *result : result.error().display();
  } else {
    return result ? std::string("ok") : result.error().display();
  }
}

using kavex::testing::Holder;
using kavex::testing::LockingChild;

class LockedWrite : public ::testing::Test {
 protected:
  // Rewrites the same note.md at each call, so a loop can restore the old text before its next
  // case.
  fs::path note(const std::string& bytes) {
    const fs::path path = dir_ / "note.md";
    write_bytes(path, bytes);
    return path;
  }
  kavex::testing::TempDir dir_;
};

TEST_F(LockedWrite, ShorterTextLeavesExactlyItsBytes) {
  // The old text is longer than the three new bytes, so a write that forgot to cut the file would
  // leave "uch longer old text" behind "abc".
  const fs::path path = note("a much longer old text\n");
  const ino_t inode = inode_of(path);
  const auto checksum = write_file_locked(path.string(), "abc");
  ASSERT_TRUE(checksum.has_value()) << checksum.error().display();
  EXPECT_EQ(read_bytes(path), "abc");
  EXPECT_EQ(*checksum, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The returned checksum must match one computed by reading the file back, not just the known
  // value for "abc".
  EXPECT_EQ(*checksum, platform::file_checksum(path.string()).value_or("failed"));
  EXPECT_EQ(inode_of(path), inode);  // rewritten in place, never replaced
}

TEST_F(LockedWrite, LongerTextKeepsItsBytesAndTheInode) {
  const fs::path path = note("old");
  const ino_t inode = inode_of(path);
  // No BOM, no line-ending change, NUL and non-ASCII bytes kept.
  const std::string text = std::string("# Titel \xc3\xa4\r\nline\n\0end", 22) + std::string(20000, 'x');
  // The text is 20022 bytes: the length 22 takes in the literal's 21 characters and its closing
  // NUL, and 20000 more follow. The file grows from 3 bytes and must still hold exactly these.
  EXPECT_EQ(outcome(write_file_locked(path.string(), text)), core::content_checksum(text));
  EXPECT_EQ(read_bytes(path), text);
  EXPECT_EQ(inode_of(path), inode);
}

TEST_F(LockedWrite, EmptyTextEmptiesTheFile) {
  const fs::path path = note("something");
  const std::string empty_sha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(outcome(write_file_locked(path.string(), "")), empty_sha);
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(platform::file_checksum(path.string()).value_or("failed"), empty_sha);
  EXPECT_EQ(core::content_checksum(""), empty_sha);
}

TEST_F(LockedWrite, MissingFileFailsAndCreatesNothing) {
  const fs::path path = dir_ / "missing.md";
  EXPECT_EQ(outcome(write_file_locked(path.string(), "text")), "IO error: No such file or directory");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(outcome(open_locked(path.string())), "IO error: No such file or directory");
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(LockedWrite, PathWithNulFailsAsIo) {
  // Cut at the NUL, the name would be the existing note.
  const fs::path path = note("old");
  // The explicit length 2 keeps the NUL; built from a plain C string, the suffix would be empty
  // and the path would be the valid one.
  const std::string with_nul = path.string() + std::string("\0x", 2);
  EXPECT_EQ(outcome(write_file_locked(with_nul, "new")), "IO error: Invalid argument");
  EXPECT_EQ(read_bytes(path), "old");
}

TEST_F(LockedWrite, FullDiskLeavesTheOldContent) {
  const std::string old_text = "the old text\n";
  const fs::path path = note(old_text);
  // The pipe is made before the fork so that both processes have it: the child sends its error
  // text through it and gives its verdict as the exit status.
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit on its only way out, so it never returns into the test runner
  // it was forked from.
  if (pid == 0) {
    // The file-size limit fails writes past 4096 bytes as a full disk would (EFBIG, not ENOSPC).
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the child.
    // The limit is set in the child alone, so the parent's write at the end of the test is not
    // held to it.
    const struct rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Asks for 65536 bytes under a limit of 4096, so the file can take the first part and not the
    // rest. The 13 bytes of old text fit well within the limit.
    const auto result = write_file_locked(path.string(), std::string(64 * 1024, 'n'));
    const std::string text = result ? "succeeded" : result.error().display();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(!result && result.error().kind == FsError::Kind::Io ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string reported;
  char buffer[256];
  // The read ends only when every write end is closed, so the parent had to close its own first;
  // the child's goes when it exits.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) reported.append(buffer, std::size_t(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << reported;
  EXPECT_EQ(reported, "IO error: File too large");
  // Comparing the whole content also catches new bytes left in front or behind, not only a lost
  // old text.
  EXPECT_EQ(read_bytes(path), old_text);
  // The lock went with the child: the next write goes through.
  EXPECT_EQ(outcome(write_file_locked(path.string(), "next")), core::content_checksum("next"));
}

TEST_F(LockedWrite, RefusedWhileOurOwnOtherHandleHoldsTheEditLock) {
  const fs::path path = note("old");
  {
    // The handle lives until the end of this block, and the lock with it. A classic fcntl record
    // lock would not stop a second open by the same process, so the refusals below need a lock
    // that belongs to the open handle.
    auto held = open_locked(path.string());
    ASSERT_TRUE(held.has_value()) << held.error().display();
    EXPECT_EQ(outcome(open_locked(path.string())), kLocked);
    EXPECT_EQ(outcome(write_file_locked(path.string(), "new")), kLocked);
    EXPECT_EQ(read_bytes(path), "old");
  }
  // Closing the handle ended the lock.
  EXPECT_EQ(outcome(write_file_locked(path.string(), "new")), core::content_checksum("new"));
  EXPECT_EQ(read_bytes(path), "new");
}

TEST_F(LockedWrite, RefusedWhileAnotherProcessHoldsALock) {
  // On a local Linux file system flock and lockf locks do not see each other, so a refusal in both
  // cases shows that both kinds are respected.
  static constexpr struct {
    Holder holder;
    std::string_view name;
  } kCases[] = {{Holder::Lockf, "lockf"}, {Holder::Flock, "flock"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path path = note("old");
    {
      // The child's lock lasts as long as this object. holds() is asserted first because the
      // refusals below mean nothing unless the lock was really taken.
      LockingChild child(path, c.holder);
      ASSERT_TRUE(child.holds());
      EXPECT_EQ(outcome(open_locked(path.string())), kLocked);
      EXPECT_EQ(outcome(write_file_locked(path.string(), "new")), kLocked);
      EXPECT_EQ(read_bytes(path), "old");
    }
    // The handle returned here is a temporary that closes at the end of the statement, so its lock
    // does not reach into the next case.
    EXPECT_EQ(outcome(open_locked(path.string())), "ok");
  }
}

TEST_F(LockedWrite, ALockedWriteReleasesItsLock) {
  // A lock left behind would refuse every later edit of the note.
  const fs::path path = note("old");
  ASSERT_EQ(outcome(write_file_locked(path.string(), "new")), core::content_checksum("new"));
  // Both children live to the end of the test, so the two locks are held side by side. A leftover
  // of either kind from the write would make the matching holds() false.
  LockingChild child(path, Holder::Lockf);
  EXPECT_TRUE(child.holds());
  LockingChild other(dir_ / "note.md", Holder::Flock);
  EXPECT_TRUE(other.holds());
}

}  // namespace
}  // namespace kavex::platform
