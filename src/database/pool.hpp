#pragma once
// The connection pool through which every database operation runs: at most five connections,
// opened on demand, lent out whole to one task at a time, waiters served in order of arrival.
// Thread-safe; any thread may acquire.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/connection.hpp"

namespace kavex::database {

struct PoolOptions {
  std::size_t max_connections = 5;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::milliseconds idle_timeout{600'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
  ConnectionSettings connection;
};

class Pool;

// A connection on loan; it goes back to the pool (or is closed) when the lease ends.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&& other) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) = delete;
  ~PooledConnection();

  Connection* operator->() const { return conn_.get(); }
  Connection& operator*() const { return *conn_; }

 private:
  friend class Pool;
  PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn)
      : pool_(std::move(pool)), conn_(std::move(conn)) {}

  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Creates the pool and opens one connection at once, so that an unusable file fails here.
  static DbResult<std::shared_ptr<Pool>> connect(std::string path, PoolOptions options = {});

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool();

  // Waits at most `acquire_timeout` for a connection, behind every earlier waiter.
  DbResult<PooledConnection> acquire();

  // Closes the idle connections; leases still out close when they end. Later acquires fail.
  void close();

  // A statement straight on the pool: a connection is taken for it and given back.
  template <class... Args>
  DbResult<std::int64_t> execute(std::string_view sql, const Args&... args) {
    auto conn = acquire();
    if (!conn) return std::unexpected(conn.error());
    return (*conn)->execute(sql, args...);
  }
  DbResult<void> execute_batch(std::string_view sql) {
    auto conn = acquire();
    if (!conn) return std::unexpected(conn.error());
    return (*conn)->execute_batch(sql);
  }
  template <class Decode, class... Args>
  auto fetch_all(std::string_view sql, Decode decode, const Args&... args) {
    auto conn = acquire();
    using R = decltype((*conn)->fetch_all(sql, decode, args...));
    if (!conn) return R(std::unexpected(conn.error()));
    return (*conn)->fetch_all(sql, decode, args...);
  }
  template <class Decode, class... Args>
  auto fetch_optional(std::string_view sql, Decode decode, const Args&... args) {
    auto conn = acquire();
    using R = decltype((*conn)->fetch_optional(sql, decode, args...));
    if (!conn) return R(std::unexpected(conn.error()));
    return (*conn)->fetch_optional(sql, decode, args...);
  }

  const std::string& path() const { return path_; }
  const PoolOptions& options() const { return options_; }
  // Connections open now, lent out or idle, and requests waiting for one.
  std::size_t open_count() const;
  std::size_t waiting_count() const;

 private:
  struct Waiter {
    std::condition_variable ready;
    std::unique_ptr<Connection> handed;  // a connection passed straight from a release
    bool slot = false;                    // or the right to open a new one
    bool refused = false;                 // or the pool closed meanwhile
  };

  Pool(std::string path, PoolOptions options) : path_(std::move(path)), options_(options) {}
  friend class PooledConnection;
  void release(std::unique_ptr<Connection> conn);
  bool expired(const Connection& conn, std::chrono::steady_clock::time_point now) const;
  DbResult<std::unique_ptr<Connection>> open_connection();
  // Gives the freed slot to the first waiter, or counts it free.  REQUIRES: mu_ held.
  void free_slot_locked();

  const std::string path_;
  const PoolOptions options_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<std::unique_ptr<Connection>> idle_;
  std::deque<Waiter*> waiters_;
  std::size_t open_ = 0;  // connections lent out, idle or being opened
  bool closed_ = false;
};

// A write transaction on one pooled connection. BEGIN IMMEDIATE takes the write lock at once, so
// a read-then-write under WAL waits on the busy timeout instead of failing midway. Rolled back
// when it ends without `commit`.
class Transaction {
 public:
  static DbResult<Transaction> begin(Pool& pool);
  Transaction(Transaction&& other) noexcept
      : conn_(std::move(other.conn_)), open_(std::exchange(other.open_, false)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Connection* operator->() const { return &*conn_; }
  Connection& conn() const { return *conn_; }
  DbResult<void> commit();
  void rollback();

 private:
  explicit Transaction(PooledConnection conn) : conn_(std::move(conn)) {}
  PooledConnection conn_;
  bool open_ = true;
};

}  // namespace kavex::database
