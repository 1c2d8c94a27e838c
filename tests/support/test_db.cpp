/*
 * Gives database tests a private data folder and the helpers to fill and inspect it.
 * ScopedDataHome points XDG_DATA_HOME into a TempDir, and DatabaseTest owns one, so the variable
 * is already set when SetUp opens the pool. The file helpers and exec_sql work beside the pool, on
 * plain paths.
 */
#include "support/test_db.hpp"

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "themes/themes.hpp"

namespace kavex::testing {

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "kavex-test-XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  // Taking an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedDataHome::ScopedDataHome() {
  // Copied at once, because the setenv below may invalidate the pointer. The flag tells an unset
  // variable from an empty one when restoring.
  if (const char* old = std::getenv("XDG_DATA_HOME")) {
    previous_ = old;
    had_previous_ = true;
  }
  ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
}

ScopedDataHome::~ScopedDataHome() {
  if (had_previous_) ::setenv("XDG_DATA_HOME", previous_.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
}

std::filesystem::path ScopedDataHome::app_dir() const { return dir_.path() / "app.kavex.desktop"; }

database::OpenOptions startup_options() { return {.after_migrations = themes::seed_builtin_themes}; }

void DatabaseTest::SetUp() {
  auto pool = database::open_database(startup_options());
  ASSERT_TRUE(pool.has_value()) << pool.error().display();
  pool_ = *pool;
}

database::DbResult<std::shared_ptr<database::Pool>> DatabaseTest::reopen(database::PoolOptions options) {
  database::OpenOptions open = startup_options();
  open.pool = options;
  return database::open_database(open);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string sha256sum_of(const std::filesystem::path& path) {
  const std::string command = "sha256sum -- '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  // A SHA-256 digest is 64 hex digits; the file name that follows them in the output is not read.
  char digest[65] = {};
  const std::size_t n = std::fread(digest, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(digest, n);
}

void exec_sql(const std::filesystem::path& db, const std::string& sql) {
  std::filesystem::create_directories(db.parent_path());
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, &err);
  // The message is copied and the connection closed before the assertion, which returns from the
  // function on failure.
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(conn);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

}  // namespace kavex::testing
