#pragma once
// Test support: a private temporary data folder, and a real kavex.db opened and migrated in it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "database/database.hpp"

namespace kavex::testing {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Points XDG_DATA_HOME at a temporary folder for the life of the object, so that nothing touches
// the real data directory.
class ScopedDataHome {
 public:
  ScopedDataHome();
  ~ScopedDataHome();
  const std::filesystem::path& data_home() const { return dir_.path(); }
  // Where the application keeps kavex.db under this data home.
  std::filesystem::path app_dir() const;
  std::filesystem::path db_path() const { return app_dir() / "kavex.db"; }

 private:
  TempDir dir_;
  std::string previous_;
  bool had_previous_ = false;
};

// The start-up's options: the migrations, then the built-in themes.
database::OpenOptions startup_options();

// Opens (creating and migrating) kavex.db in a private data home, as a start would. Fails the
// test on error.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override;
  database::Pool& pool() { return *pool_; }
  const ScopedDataHome& home() const { return home_; }
  // Opens the same file again, running every migration as a new start would.
  database::DbResult<std::shared_ptr<database::Pool>> reopen(database::PoolOptions options = {});

  ScopedDataHome home_;
  std::shared_ptr<database::Pool> pool_;
};

// The whole file as bytes ("" when it cannot be read), and a file made (with its folders) to hold
// exactly `bytes`.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// What the system's own `sha256sum` says the file's SHA-256 is: a second opinion on our checksums.
std::string sha256sum_of(const std::filesystem::path& path);

// Runs one SQL text on a raw connection outside the pool (for building old-layout fixtures).
void exec_sql(const std::filesystem::path& db, const std::string& sql);

}  // namespace kavex::testing
