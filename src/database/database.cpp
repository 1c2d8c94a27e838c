#include "database/database.hpp"

#include <atomic>
#include <mutex>

#include "database/migrations.hpp"
#include "platform/data_dir.hpp"
#include "platform/process_lock.hpp"

namespace kavex::database {

namespace {

// Set once, never cleared; the pool is never closed explicitly and lives until the process ends.
std::mutex g_publish_mu;
std::shared_ptr<Pool> g_pool_owner;  // Guarded by g_publish_mu.
std::atomic<Pool*> g_pool{nullptr};

}  // namespace

DbResult<std::shared_ptr<Pool>> open_database(const OpenOptions& options) {
  auto dir = options.data_dir ? options.data_dir() : platform::app_data_dir();
  if (!dir) return std::unexpected(DbError::path(dir.error().text));
  if (auto made = platform::create_private_dirs(*dir); !made) {
    return std::unexpected(DbError::path(made.error().text));
  }
  // Two starts at once would otherwise both migrate and seed: in rollback-journal mode one of
  // them meets a lock that SQLite does not wait for, and both may insert the same theme.
  auto held = platform::lock_file_waiting(*dir + "/" + kStartupLockFileName, options.pool.connection.busy_timeout);
  if (!held) {
    if (held.error().kind == platform::FsError::Kind::FileLocked) return sql_error("database is locked");
    return std::unexpected(DbError::path(held.error().display()));
  }
  const std::string path = *dir + "/" + kDatabaseFileName;
  // SQLite would create the file 0644 and gives its -wal and -shm the file's mode: made 0600
  // first, the three stay private, and the files of an older start are narrowed to match.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    if (auto made = platform::make_private_file(path + suffix, *suffix == '\0'); !made) {
      return std::unexpected(DbError::path(made.error().text));
    }
  }
  auto pool = Pool::connect(path, options.pool);
  if (!pool) return std::unexpected(pool.error());
  if (auto migrated = run_migrations(**pool); !migrated) {
    (*pool)->close();
    return std::unexpected(migrated.error());
  }
  if (options.after_migrations) {
    if (auto after = options.after_migrations(**pool); !after) {
      (*pool)->close();
      return std::unexpected(after.error());
    }
  }
  return pool;
}

DbResult<void> init_database(const OpenOptions& options) {
  auto pool = open_database(options);
  if (!pool) return std::unexpected(pool.error());
  std::lock_guard lock(g_publish_mu);
  if (g_pool_owner) {
    (*pool)->close();
    return std::unexpected(DbError::migration(kAlreadyInitialized));
  }
  g_pool_owner = std::move(*pool);
  g_pool.store(g_pool_owner.get(), std::memory_order_release);
  return {};
}

DbResult<Pool*> get_pool() {
  Pool* pool = g_pool.load(std::memory_order_acquire);
  if (!pool) return std::unexpected(DbError::migration(kNotInitialized));
  return pool;
}

}  // namespace kavex::database
