#pragma once
// Opening the database at start-up and the process-wide holder of its pool.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "database/pool.hpp"

namespace kavex::database {

inline constexpr const char* kDatabaseFileName = "kavex.db";
// Beside the database: held by the process that runs the start-up sequence.
inline constexpr const char* kStartupLockFileName = "kavex-startup.lock";
// Kept only as a label of the target; the file itself is opened by its path, never as a URI.
inline constexpr const char* kTargetTemplate = "sqlite:{}?mode=rwc";

// Finds the application data directory; the shell's resolver in the application.
using DataDirResolver = std::function<core::Result<std::string>()>;

// A start-up step of an area above the database, run right after the migrations.
using AfterMigrations = std::function<DbResult<void>(Pool&)>;

struct OpenOptions {
  DataDirResolver data_dir;  // empty: the platform's application data directory
  PoolOptions pool;
  AfterMigrations after_migrations;  // empty: none (the start-up seeds the built-in themes here)
};

// Creates the data directory, connects the pool, runs every migration and then
// `after_migrations`, and hands the pool back without publishing it. On failure the pool it
// opened is closed. Processes starting on one data folder run this one at a time: each holds the
// start-up lock file throughout, and a process that waits for it longer than the busy timeout
// fails as a busy database does ("database is locked").
DbResult<std::shared_ptr<Pool>> open_database(const OpenOptions& options = {});

// `open_database`, then publishes the pool in the holder. Called once, by the start-up hook;
// a second call opens and migrates a second pool, closes it and fails "Database already
// initialized", leaving the first pool in use.
DbResult<void> init_database(const OpenOptions& options = {});

// The published pool, or "Database not initialized" (Migration) before publication. Never blocks.
DbResult<Pool*> get_pool();

// A database answer as a command's: a failure leaves as its display text. The shape of every
// command that is one query away.
template <class T>
core::Result<T> to_result(DbResult<T> result) {
  if (!result) return std::unexpected(result.error().to_error());
  return std::move(*result);
}

}  // namespace kavex::database
