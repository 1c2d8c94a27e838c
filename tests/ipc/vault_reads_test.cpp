// The guarded reads of vault files through the driver, with a workspace whose vault is a temp
// folder.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ipc_driver.hpp"
#include "support/lock_holder.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {
namespace {

using Json = nlohmann::ordered_json;


// The tests send read requests for files in and around one workspace's vault and compare the
// answers, mostly as exact JSON text, so key order counts too. The fixture prepares the files and
// the workspace row before starting the driver that its tests share. From there the cases cover
// accepted paths, refused paths, bytes that are not UTF-8, and a file locked by another process.
// The last test goes without the fixture, because it needs a database with no workspace.
std::string answer_ok(std::string_view text) { return Json{{"ok", text}}.dump(); }

std::string read_request(std::string_view cmd, const std::filesystem::path& path) {
  return Json{{"cmd", cmd}, {"args", {{"path", path.string()}}}}.dump();
}

class VaultReads : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(vault_);
    std::ofstream(vault_ / "note.md", std::ios::binary) << kNote;
    std::ofstream(home_ / "outside.md", std::ios::binary) << "outside";
    // The driver makes the current file first; the workspace row goes in while it is stopped.
    {
      // This short run exists only to create the database; the inner scope ends it before the row
      // is inserted through a separate connection.
      IpcDriver first(home_.path());
      auto exit = first.finish();
      ASSERT_EQ(exit.status, 0) << exit.err;
    }
    exec_sql(home_ / "app.kavex.desktop/kavex.db",
             "INSERT INTO workspaces (id, name, vault_path, created_at, updated_at) VALUES ('w1', 'Notes', '" +
                 vault_.string() + "', 1, 1)");
    driver_.emplace(home_.path());
  }

  // The non-ASCII letters and the mix of LF and CRLF endings would expose any re-encoding or
  // newline conversion in the answer.
  static constexpr const char* kNote = "# Title\n\ntext with ünïcode\r\n";
  TempDir home_;
  // Initialised from home_, so it must stay declared after it.
  std::filesystem::path vault_ = home_ / "vault";
  // Optional because the driver may start only once SetUp has inserted the row. Being declared
  // last, it is destroyed before the folder object it runs on.
  std::optional<IpcDriver> driver_;
};

TEST_F(VaultReads, FileInsideTheVaultIsRead) {
  EXPECT_EQ(driver_->call(read_request("read_file_content", vault_ / "note.md")),
            answer_ok(kNote));
  // Through a path that is not yet canonical.
  EXPECT_EQ(driver_->call(read_request("read_file_content", vault_ / "." / ".." / "vault" / "note.md")),
            answer_ok(kNote));
  EXPECT_EQ(driver_->call(read_request("read_file_with_checksum", vault_ / "note.md")),
            (Json{{"ok", {{"content", kNote}, {"checksum", sha256sum_of(vault_ / "note.md")}}}}.dump()));
}

TEST_F(VaultReads, RefusalsOutsideTheVaultAndForMissingPaths) {
  // The system's own text for ENOENT is looked up at run time instead of being spelled out.
  static const std::string kMissing = std::string("Invalid path: ") + std::strerror(ENOENT);
  // The second path begins with the vault's own text but climbs out through "..", so a plain
  // prefix comparison would accept it. The last one is outside the vault and missing, and the
  // expected error shows that resolving the path comes before the vault check.
  const struct {
    std::filesystem::path path;
    std::string error;
  } cases[] = {
      {home_ / "outside.md", "Access denied: path is not within any workspace vault"},
      {vault_ / ".." / "outside.md", "Access denied: path is not within any workspace vault"},
      {"/etc/hostname", "Access denied: path is not within any workspace vault"},
      {vault_ / "missing.md", kMissing},
      {home_ / "missing.md", kMissing},
  };
  for (const char* cmd : {"read_file_content", "read_file_with_checksum"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(cmd) + " " + c.path.string());
      EXPECT_EQ(driver_->call(read_request(cmd, c.path)), (Json{{"err", c.error}}.dump()));
    }
  }
}

TEST_F(VaultReads, BytesThatAreNotUtf8AreRefusedOrReplaced) {
  // Each pair gives the bytes on disk and the expected text. In "caf\xE9 ok" only E9 is replaced,
  // since the space cannot continue its sequence. The cut-off E2 82 becomes a single U+FFFD, while
  // C0 80 FF gives three. A leading byte order mark is kept.
  const struct {
    std::string bytes;
    std::string text;
  } kCases[] = {
      {"", ""},
      {"caf\xE9 ok", "caf\xEF\xBF\xBD ok"},
      {"\xEF\xBB\xBF# BOM\r\n\xE2\x82", "\xEF\xBB\xBF# BOM\r\n\xEF\xBF\xBD"},
      {"\xC0\x80\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  const auto path = vault_ / "bytes.md";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    const std::string with_sum = driver_->call(read_request("read_file_with_checksum", path));
    // The answer is valid JSON whatever the bytes: the replaced text, the sum of the bytes on disk.
    EXPECT_EQ(Json::parse(with_sum), (Json{{"ok", {{"content", c.text}, {"checksum", sha256sum_of(path)}}}}));
    const std::string content = driver_->call(read_request("read_file_content", path));
    // Equal bytes and text mean that nothing needed replacing, so the plain read succeeds;
    // otherwise it refuses what the checksum read repairs.
    if (c.bytes == c.text) {
      EXPECT_EQ(content, answer_ok(c.text));
    } else {
      EXPECT_EQ(content, (Json{{"err", "Failed to read " + path.string() + ": stream did not contain valid UTF-8"}}.dump()));
    }
  }
}

TEST_F(VaultReads, ReadWhetherOrNotSynchronisationIsOnAndQuotedAsGiven) {
  // The doubled slash and the dot must come back unchanged in the error below, which quotes the
  // path as sent and not its resolved form.
  const std::string given = vault_.string() + "//./note.md";
  for (const char* sync : {"1", "0"}) {
    exec_sql(home_ / "app.kavex.desktop/kavex.db", std::string("UPDATE workspaces SET sync_enabled = ") + sync);
    EXPECT_EQ(driver_->call(read_request("read_file_content", given)), answer_ok(kNote)) << sync;
  }
  LockingChild child(vault_ / "note.md", Holder::Lockf);
  // Without this check a child that failed to take the lock would make the refusals below look
  // like a fault in the reads.
  ASSERT_TRUE(child.holds());
  for (const char* cmd : {"read_file_content", "read_file_with_checksum"}) {
    EXPECT_EQ(driver_->call(read_request(cmd, given)),
              (Json{{"err", "Failed to read " + given + ": " + std::strerror(EWOULDBLOCK)}}.dump()))
        << cmd;
  }
}

TEST(VaultReadsWithoutWorkspace, RefusedOrInvalid) {
  TempDir home;
  std::ofstream(home / "a.md") << "a";
  IpcDriver driver(home.path());
  for (const char* cmd : {"read_file_content", "read_file_with_checksum"}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(driver.call(read_request(cmd, home / "a.md")),
              R"({"err":"Access denied: path is not within any workspace vault"})");
    // Only the start is compared, as the rest is the system's reason. A missing path is reported
    // as invalid even where no workspace exists.
    EXPECT_TRUE(driver.call(read_request(cmd, home / "nope" / "a.md")).starts_with(R"({"err":"Invalid path: )"));
  }
}

}  // namespace
}  // namespace kavex::testing
