#include "database/pool.hpp"

#include <fmt/format.h>

namespace kavex::database {

PooledConnection::~PooledConnection() {
  if (conn_ && pool_) pool_->release(std::move(conn_));
}

DbResult<std::shared_ptr<Pool>> Pool::connect(std::string path, PoolOptions options) {
  std::shared_ptr<Pool> pool(new Pool(std::move(path), options));
  auto first = pool->acquire();
  if (!first) return std::unexpected(first.error());
  return pool;
}

Pool::~Pool() = default;

std::size_t Pool::open_count() const {
  std::lock_guard lock(mu_);
  return open_;
}

std::size_t Pool::waiting_count() const {
  std::lock_guard lock(mu_);
  return waiters_.size();
}

bool Pool::expired(const Connection& conn, std::chrono::steady_clock::time_point now) const {
  return now - conn.opened_at() >= options_.max_lifetime || now - conn.idle_since >= options_.idle_timeout;
}

DbResult<std::unique_ptr<Connection>> Pool::open_connection() {
  return Connection::open(path_, options_.connection);
}

void Pool::free_slot_locked() {
  if (!waiters_.empty()) {
    Waiter* w = waiters_.front();
    waiters_.pop_front();
    w->slot = true;  // the slot stays counted in open_: the waiter opens into it
    w->ready.notify_one();
    return;
  }
  --open_;
}

namespace {

constexpr const char* kClosed = "attempted to acquire a connection on a closed pool";

}  // namespace

DbResult<PooledConnection> Pool::acquire() {
  const auto deadline = std::chrono::steady_clock::now() + options_.acquire_timeout;
  std::unique_ptr<Connection> conn;
  // Closing a connection may checkpoint the WAL: done after the lock is given up.
  std::vector<std::unique_ptr<Connection>> expired_connections;
  bool may_open = false;
  {
    std::unique_lock lock(mu_);
    if (closed_) return sql_error(kClosed);
    const auto now = std::chrono::steady_clock::now();
    // Newer requests never overtake a waiting one.
    while (waiters_.empty() && !idle_.empty()) {
      conn = std::move(idle_.back());
      idle_.pop_back();
      if (!expired(*conn, now)) break;
      expired_connections.push_back(std::move(conn));
      --open_;
    }
    if (!conn) {
      if (waiters_.empty() && open_ < options_.max_connections) {
        ++open_;
        may_open = true;
      } else {
        Waiter w;
        waiters_.push_back(&w);
        const bool served =
            w.ready.wait_until(lock, deadline, [&] { return w.handed || w.slot || w.refused; });
        if (w.refused) return sql_error(kClosed);
        if (!served) {
          std::erase(waiters_, &w);
          return sql_error(fmt::format("timed out after {} ms waiting for a free database connection",
                                       options_.acquire_timeout.count()));
        }
        conn = std::move(w.handed);
        may_open = w.slot;
      }
    }
  }
  if (conn && !conn->alive()) {
    // A broken connection is replaced in the same slot.
    conn.reset();
    may_open = true;
  }
  if (may_open) {
    auto opened = open_connection();
    if (!opened) {
      std::lock_guard lock(mu_);
      free_slot_locked();
      return std::unexpected(opened.error());
    }
    conn = std::move(*opened);
  }
  return PooledConnection(shared_from_this(), std::move(conn));
}

void Pool::release(std::unique_ptr<Connection> conn) {
  // A lease that ends inside a transaction (a body that returned early) must not hand the open
  // transaction to the next user; one whose rollback failed is closed rather than lent again.
  if (conn->in_transaction()) (void)conn->execute_batch("ROLLBACK");
  const auto now = std::chrono::steady_clock::now();
  conn->idle_since = now;
  std::unique_lock lock(mu_);
  if (closed_) {
    --open_;  // no waiter is left to take the slot: close() refused them all
    lock.unlock();
    conn.reset();
    return;
  }
  if (conn->in_transaction() || now - conn->opened_at() >= options_.max_lifetime) {
    free_slot_locked();
    lock.unlock();
    conn.reset();
    return;
  }
  if (!waiters_.empty()) {
    Waiter* w = waiters_.front();
    waiters_.pop_front();
    w->handed = std::move(conn);
    w->ready.notify_one();
    return;
  }
  idle_.push_back(std::move(conn));
}

void Pool::close() {
  std::vector<std::unique_ptr<Connection>> closing;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    open_ -= idle_.size();
    closing.swap(idle_);
    // Waiters would otherwise sleep to their deadline, or be handed a slot on a closed pool.
    for (Waiter* w : waiters_) {
      w->refused = true;
      w->ready.notify_one();
    }
    waiters_.clear();
  }
}

DbResult<Transaction> Transaction::begin(Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  if (auto r = (*conn)->execute_batch("BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
  return Transaction(std::move(*conn));
}

Transaction::~Transaction() { rollback(); }

DbResult<void> Transaction::commit() {
  if (!open_) return sql_error("transaction already ended");
  auto r = conn_->execute_batch("COMMIT");
  if (!r) {
    rollback();
    return r;
  }
  open_ = false;
  return {};
}

void Transaction::rollback() {
  if (!open_) return;
  open_ = false;
  if (conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
}

}  // namespace kavex::database
