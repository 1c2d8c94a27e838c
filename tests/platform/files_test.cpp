// Canonical paths, capped reads of regular files and checksums, on real files in a temporary folder.

#include "platform/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/checksum.hpp"
#include "support/test_db.hpp"

namespace kavex::platform {
namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The error's display text, or "ok" for a success, for comparing whole.
template <class T>
std::string outcome(const FsResult<T>& result) {
  return result ? std::string("ok") : result.error().display();
}

using kavex::testing::sha256sum_of;

class Files : public ::testing::Test {
 protected:
  void SetUp() override { root_ = fs::path(*canonical_path(tmp_.path().string())); }
  const fs::path& root() const { return root_; }

  kavex::testing::TempDir tmp_;
  fs::path root_;  // the temporary folder's own canonical form (the system's temp dir may be a link)
};

TEST_F(Files, CanonicalPathResolvesLinksAndDotDot) {
  fs::create_directories(root() / "Notes");
  fs::create_directories(root() / "Secret");
  write_bytes(root() / "Secret/a.md", "x");
  fs::create_directory_symlink(root() / "Secret", root() / "Notes/out");

  static constexpr struct {
    std::string_view rel;
    std::string_view canonical;  // relative to root, or the error text
  } kCases[] = {
      {"Notes/../Secret/a.md", "Secret/a.md"},
      {"Notes/out/a.md", "Secret/a.md"},
      {"Notes/./out/", "Secret"},
      {"Notes//", "Notes"},
      {"Notes/missing.md", "IO error: No such file or directory"},
      {"Secret/a.md/b", "IO error: Not a directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rel);
    const auto got = canonical_path((root() / c.rel).string());
    const std::string expected =
        c.canonical.starts_with("IO error") ? std::string(c.canonical) : (root() / c.canonical).string();
    EXPECT_EQ(got ? *got : got.error().display(), expected);
  }
}

TEST_F(Files, EveryCallRefusesAPathHoldingNul) {
  // Cut at the NUL, the name would be the existing file "a.md".
  write_bytes(root() / "a.md", "text");
  const std::string path = (root() / "a.md").string() + std::string("\0.secret", 8);
  const std::string kInvalid = "IO error: Invalid argument";
  EXPECT_EQ(outcome(canonical_path(path)), kInvalid);
  EXPECT_EQ(outcome(read_regular_file(path, kMaxUserFileBytes)), kInvalid);
  EXPECT_EQ(outcome(file_checksum(path)), kInvalid);
  EXPECT_EQ(outcome(open_locked(path)), kInvalid);
}

TEST_F(Files, ReadsAWholeRegularFile) {
  const std::string bytes = std::string("line one\r\nzwei \xc3\xbc\n", 19) + std::string(10000, 'z') + '\0' + "tail";
  write_bytes(root() / "a.md", bytes);
  const auto got = read_regular_file((root() / "a.md").string(), kMaxUserFileBytes);
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_EQ(*got, bytes);
}

TEST_F(Files, ReadHonoursTheCapOnBothSides) {
  write_bytes(root() / "ten.md", std::string(10, 'a'));
  const std::string path = (root() / "ten.md").string();
  EXPECT_EQ(read_regular_file(path, 10).value_or("failed"), std::string(10, 'a'));
  EXPECT_EQ(outcome(read_regular_file(path, 9)), "File is too large to read: " + path + " (10 bytes, limit 9)");
}

TEST_F(Files, ReadRefusesAFifoAndADeviceWithoutHanging) {
  // A FIFO with no writer would block a plain open() for ever.
  const std::string fifo = (root() / "x.md").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(outcome(read_regular_file(fifo, kMaxUserFileBytes)), "Not a regular file: " + fifo);
  EXPECT_EQ(outcome(file_checksum(fifo)), "Not a regular file: " + fifo);
  // /dev/zero never ends: without the test it would fill memory up to the cap.
  EXPECT_EQ(outcome(read_regular_file("/dev/zero", kMaxUserFileBytes)), "Not a regular file: /dev/zero");
  EXPECT_EQ(outcome(read_regular_file(root().string(), kMaxUserFileBytes)), "Not a regular file: " + root().string());
}

TEST_F(Files, ReadOfAMissingFileGivesTheSystemText) {
  EXPECT_EQ(outcome(read_regular_file((root() / "none.md").string(), kMaxUserFileBytes)),
            "IO error: No such file or directory");
  EXPECT_EQ(outcome(file_checksum((root() / "none.md").string())), "IO error: No such file or directory");
}

TEST_F(Files, ChecksumsAgreeWithSha256sumAroundTheChunkSize) {
  static constexpr std::size_t kSizes[] = {0, 1, 8191, 8192, 8193, 3 * 8192 + 17};
  for (const std::size_t size : kSizes) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = char((i * 131 + 7) % 256);
    const fs::path path = root() / ("f" + std::to_string(size));
    write_bytes(path, bytes);
    const std::string expected = sha256sum_of(path);
    ASSERT_EQ(expected.size(), 64u);
    EXPECT_EQ(file_checksum(path.string()).value_or("failed"), expected);
    EXPECT_EQ(core::content_checksum(bytes), expected);
  }
}

TEST_F(Files, ChecksumIsLowerCaseHex) {
  EXPECT_EQ(core::content_checksum("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(core::content_checksum(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A pipe's two ends, each owned.
std::pair<UniqueFd, UniqueFd> make_pipe() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

TEST(WriteAll, APipeWhoseReaderHasGoneFailsWithoutASignal) {
  auto [reader, writer] = make_pipe();
  reader.reset();
  sigset_t before{};
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  // With SIGPIPE's default action a raised signal would end this test process here.
  auto written = write_all(writer, "engine request\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "IO error: Broken pipe");
  sigset_t after{}, pending{};
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  sigpending(&pending);
  EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));  // the mask as it was
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);                            // nothing left behind
}

TEST(WriteAll, BytesBeyondAPipesCapacityArriveWholeAndInOrder) {
  auto [reader, writer] = make_pipe();
  std::string bytes(1 << 20, '\0');  // sixteen times a default pipe: many short writes
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 131 + 7) % 251);
  std::string received;
  std::thread drain([&, fd = std::move(reader)] {
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd.get(), chunk, sizeof chunk)) > 0;) received.append(chunk, std::size_t(n));
  });
  EXPECT_TRUE(write_all(writer, bytes));
  writer.reset();
  drain.join();
  EXPECT_EQ(received.size(), bytes.size());
  EXPECT_TRUE(received == bytes);
}

}  // namespace
}  // namespace kavex::platform
