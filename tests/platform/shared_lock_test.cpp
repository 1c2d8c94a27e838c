// The shared lock of every read of a user file, on real files: refused while another descriptor
// or process holds a write lock, shared with other readers, never a hindrance to itself.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/checksum.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "support/lock_holder.hpp"
#include "support/test_db.hpp"

namespace kavex::platform {
namespace {

using testing::Holder;
using testing::LockingChild;

class SharedLock : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(path_, std::ios::binary) << "bytes"; }

  // Every read path of a user file: by path, its checksum, and from a folder's descriptor.
  static std::vector<std::pair<const char*, FsResult<std::string>>> reads(const std::string& path) {
    std::vector<std::pair<const char*, FsResult<std::string>>> out;
    out.emplace_back("read_regular_file", read_regular_file(path, 1024));
    out.emplace_back("file_checksum", file_checksum(path));
    auto place = place_of(path);
    EXPECT_TRUE(place.has_value());
    auto fd = place ? open_regular_at(*place, path) : FsResult<UniqueFd>(std::unexpected(place.error()));
    out.emplace_back("open_regular_at", fd ? read_all(*fd, 1024, path) : FsResult<std::string>(std::unexpected(fd.error())));
    auto streamed = open_regular_file(path);
    out.emplace_back("open_regular_file", streamed ? read_all(*streamed, 1024, path)
                                                   : FsResult<std::string>(std::unexpected(streamed.error())));
    return out;
  }
  void expect_refused() {
    for (auto& [name, result] : reads(path_.string())) {
      SCOPED_TRACE(name);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), (FsError{.kind = FsError::Kind::FileLocked, .os_text = std::strerror(EWOULDBLOCK)}));
    }
  }
  void expect_read() {
    for (auto& [name, result] : reads(path_.string())) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(result.has_value()) << result.error().display();
      EXPECT_TRUE(*result == "bytes" || *result == core::content_checksum("bytes"));
    }
  }

  testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "n.md";
};

TEST_F(SharedLock, RefusedWhileAnEditLockOfOursIsHeld) {
  auto edit = open_locked(path_.string());
  ASSERT_TRUE(edit.has_value());
  expect_refused();
  unlock(*edit);
  expect_read();
}

TEST_F(SharedLock, RefusedWhileAnotherProcessHoldsAWriteLock) {
  for (Holder holder : {Holder::Flock, Holder::Lockf}) {
    SCOPED_TRACE(int(holder));
    {
      LockingChild child(path_, holder);
      ASSERT_TRUE(child.holds());
      expect_refused();
    }
    expect_read();
  }
}

TEST_F(SharedLock, ReadersShareButKeepTheEditLockOut) {
  auto reader = open_regular_file(path_.string());
  ASSERT_TRUE(reader.has_value());
  expect_read();  // a second reader beside the first
  auto edit = open_locked(path_.string());
  ASSERT_FALSE(edit.has_value());
  EXPECT_EQ(edit.error().kind, FsError::Kind::FileLocked);
  {
    // The child is forked with our reader's descriptor, and so holds its shared lock until it ends.
    LockingChild child(path_, Holder::Flock);
    EXPECT_FALSE(child.holds());
  }
  reader->reset();
  EXPECT_TRUE(open_locked(path_.string()).has_value());
}

TEST_F(SharedLock, AProgramWithoutLocksIsNotStopped) {
  // Advisory locks: a plain open reads and writes under an edit lock. What the README says.
  auto edit = open_locked(path_.string());
  ASSERT_TRUE(edit.has_value());
  const int plain = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(plain, 0);
  char buffer[8] = {};
  EXPECT_EQ(::pread(plain, buffer, sizeof buffer, 0), 5);
  EXPECT_EQ(::pwrite(plain, "B", 1, 0), 1);
  ::close(plain);
}

}  // namespace
}  // namespace kavex::platform
