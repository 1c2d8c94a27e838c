// The driver's database start-up: its failure texts and exit status, and the migration lines it
// prints before the first answer.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "descriptor_limits.hpp"
#include "ipc_driver.hpp"
#include "support/early_release.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {
namespace {

// Starts drivers on prepared data folders and checks what a start leaves behind: exit status, the
// exact error text, descriptor limit, folder permissions and migration output. Failed starts are
// expected to exit with 101 and one line on standard error, and successful ones to stay silent
// unless old data was converted. Each test sets up its folder before constructing the driver,
// because the database is opened during start-up.
TEST(DriverStartup, DataFolderUnderARegularFileExits101) {
  TempDir tmp;
  std::ofstream(tmp / "plain") << "x";
  IpcDriver driver(tmp / "plain");
  auto exit = driver.finish();
  EXPECT_EQ(exit.status, 101);
  // Checked against strerror and then against the literal, which pins both where the text comes
  // from and how it reads.
  EXPECT_EQ(exit.err, std::string("Failed to initialize database: Path error: ") + std::strerror(ENOTDIR) + "\n");
  EXPECT_EQ(exit.err, "Failed to initialize database: Path error: Not a directory\n");
  EXPECT_EQ(exit.out, "");
}

TEST(DriverStartup, DatabaseFileThatIsAFolderExits101) {
  TempDir tmp;
  // A folder now stands at the path of the database file, so its parent exists and it is opening
  // the database that fails.
  std::filesystem::create_directories(tmp / "app.kavex.desktop/kavex.db");
  IpcDriver driver(tmp.path());
  // Requests sent to a driver that never started are simply not read.
  driver.send(R"({"cmd":"get_nodes"})");
  auto exit = driver.finish();
  EXPECT_EQ(exit.status, 101);
  EXPECT_TRUE(exit.err.starts_with("Failed to initialize database: Database error: ")) << exit.err;
  EXPECT_TRUE(exit.err.ends_with("\n"));
  // The first newline is also the last character, so the text is exactly one line.
  EXPECT_EQ(exit.err.find('\n'), exit.err.size() - 1) << "one line";
  EXPECT_EQ(exit.out, "");
}

TEST(DriverStartup, TakesTheHardDescriptorLimit) {
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  // The start below uses a soft limit of 1024; the hard limit must be well above that for a raised
  // limit to be noticeable.
  if (own.rlim_max < 2048) GTEST_SKIP() << "the hard limit here is " << own.rlim_max;
  // A desktop session's soft limit, far below the hard one.
  const std::string hard = std::to_string(own.rlim_max);
  TempDir tmp;
  // prlimit lowers only the soft limit and then executes the driver under the same process id, so
  // driver.pid() is the right process to inspect.
  IpcDriver driver(tmp.path(), {}, {}, {"prlimit", "--nofile=1024:" + hard, "--"});
  // An answer proves that start-up is over, so the limit read next is the final one.
  ASSERT_EQ(driver.call(R"({"cmd":"get_mcp_status"})"), R"({"ok":{"pending_connections":0,"port":null,"running":false}})");
  EXPECT_EQ(soft_descriptor_limit(driver.pid()), own.rlim_max);
}

TEST(DriverStartup, EmptyInputExitsZeroAndKeepsTheDatabase) {
  TempDir tmp;
  {
    IpcDriver driver(tmp.path());
    auto exit = driver.finish();
    EXPECT_EQ(exit.status, 0) << exit.err;
    EXPECT_EQ(exit.out, "");
    EXPECT_EQ(exit.err, "");
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp / "app.kavex.desktop/kavex.db"));
  const auto perms = std::filesystem::status(tmp / "app.kavex.desktop").permissions();
  // Only the owner may read, write or enter the data folder: mode 0700.
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

// A file of an early release: one frame holding one note.
const std::string kFramedNote = std::string(kEarlyReleaseTables) + R"sql(
INSERT INTO frames (id, title, created_at, updated_at) VALUES ('f1', 'Reading List', 1, 1);
INSERT INTO nodes (id, title, markdown_content, frame_id, created_at, updated_at) VALUES ('n1', 'One', 'x', 'f1', 1, 1);
)sql";

TEST(DriverStartup, MigrationLineComesBeforeTheFirstAnswer) {
  TempDir tmp;
  exec_sql(tmp / "app.kavex.desktop/kavex.db", kFramedNote);
  IpcDriver driver(tmp.path());
  // Sent without waiting for an answer, so that read_line sees the very first line the driver
  // prints, whatever kind it is.
  ASSERT_TRUE(driver.send(R"({"cmd":"get_nodes"})"));
  EXPECT_EQ(driver.read_line().value_or("<none>"),
            "Removed 1 frames; 1 nodes gained a tag from their frame's title");
  const std::string answer = driver.next_answer();
  EXPECT_TRUE(answer.starts_with("{\"ok\":[{")) << answer;
  // The title "Reading List" becomes the tag reading-list. The tags column holds JSON as text, so
  // its quotes arrive escaped inside the answer.
  EXPECT_NE(answer.find(R"("tags":"[\"reading-list\"]")"), std::string::npos) << answer;
  auto exit = driver.finish();
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_EQ(exit.out, "");

  // The frames are gone: a second start prints nothing.
  IpcDriver again(tmp.path());
  auto second = again.finish();
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "");
}

}  // namespace
}  // namespace kavex::testing
