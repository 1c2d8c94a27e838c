// The connection pool: its limit, its waiting line, and the settings of every connection.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "database/pool.hpp"
#include "support/test_db.hpp"

namespace kavex::database {
namespace {

using namespace std::chrono_literals;
using kavex::testing::TempDir;

// Runs a pool on a temporary file and checks who gets a connection, when, and in what state. Tests
// use up the limit by keeping leases in a vector or variable; destroying a lease gives the
// connection back or hands it to a waiter. Where threads compete for a lease, the tests watch the
// pool's waiting count, not the clock, so a release or close comes only after the waiter has
// queued. Further tests cover connection settings, transactions and the statement cache.
std::shared_ptr<Pool> make_pool(const TempDir& dir, PoolOptions options = {}) {
  auto pool = Pool::connect((dir / "p.db").string(), options);
  EXPECT_TRUE(pool.has_value()) << pool.error().display();
  return *pool;
}

// Has no time limit of its own, so callers set an acquire_timeout long enough for the waiters to
// stay queued while this polls.
void wait_for_waiters(Pool& pool, std::size_t n) {
  while (pool.waiting_count() < n) std::this_thread::sleep_for(1ms);
}

TEST(Pool, SixthRequestTimesOutWhileFiveAreHeld) {
  TempDir dir;
  PoolOptions options;
  // Short, so that the test ends quickly; the same number appears in the expected message.
  options.acquire_timeout = 150ms;
  auto pool = make_pool(dir, options);
  std::vector<PooledConnection> held;
  for (int i = 0; i < 5; ++i) {
    auto c = pool->acquire();
    ASSERT_TRUE(c.has_value());
    // Moved into the vector, the lease outlives this pass of the loop. Left in c, it would go back
    // at once and the limit would not be reached.
    held.push_back(std::move(*c));
  }
  EXPECT_EQ(pool->open_count(), 5u);
  auto sixth = pool->acquire();
  ASSERT_FALSE(sixth.has_value());
  EXPECT_EQ(sixth.error().display(), "Database error: timed out after 150 ms waiting for a free database connection");
}

TEST(Pool, WaiterProceedsWhenAConnectionComesBack) {
  TempDir dir;
  PoolOptions options;
  options.acquire_timeout = 10s;
  auto pool = make_pool(dir, options);
  std::vector<PooledConnection> held;
  for (int i = 0; i < 5; ++i) held.push_back(std::move(*pool->acquire()));
  // Gives a connection back only after the main thread has queued, so the acquire below has to
  // take the waiting path.
  std::thread giver([&] {
    wait_for_waiters(*pool, 1);
    held.pop_back();
  });
  auto sixth = pool->acquire();
  giver.join();
  ASSERT_TRUE(sixth.has_value()) << sixth.error().display();
  // Still five: the waiter got the returned connection, and no sixth was opened for it.
  EXPECT_EQ(pool->open_count(), 5u);
}

TEST(Pool, WaitersAreServedInOrderOfArrival) {
  TempDir dir;
  PoolOptions options;
  // With a single connection only one waiter can be served at a time, so the order of service can
  // be observed.
  options.max_connections = 1;
  options.acquire_timeout = 10s;
  auto pool = make_pool(dir, options);
  auto only = pool->acquire();
  ASSERT_TRUE(only.has_value());
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      auto c = pool->acquire();
      ASSERT_TRUE(c.has_value());
      // c is declared before the lock and so released after it. Each thread records its number
      // while it still holds the only connection, before the next waiter can be served.
      std::lock_guard lock(mu);
      order.push_back(i);
    });
    wait_for_waiters(*pool, std::size_t(i + 1));  // enqueue strictly one after another
  }
  // A newcomer must not overtake them even though it arrives as the connection comes back.
  { auto drop = std::move(*only); }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Pool, EveryConnectionHasForeignKeysAndTheBusyTimeout) {
  TempDir dir;
  PoolOptions options;
  options.max_lifetime = 0ms;  // every release closes: each acquire opens a replacement
  auto pool = make_pool(dir, options);
  // Five leases held together force five connections, and each round drops them all, so the
  // settings are checked on replacements as well as on the first set.
  for (int round = 0; round < 3; ++round) {
    std::vector<PooledConnection> held;
    for (int i = 0; i < 5; ++i) {
      auto c = pool->acquire();
      ASSERT_TRUE(c.has_value());
      auto fk = (*c)->fetch_optional("PRAGMA foreign_keys", one_int64);
      auto busy = (*c)->fetch_optional("PRAGMA busy_timeout", one_int64);
      ASSERT_TRUE(fk && *fk && busy && *busy);
      EXPECT_EQ(**fk, 1);
      EXPECT_EQ(**busy, 5000);
      held.push_back(std::move(*c));
    }
  }
}

TEST(Pool, CascadeWorksWhicheverConnectionDeletes) {
  TempDir dir;
  auto pool = make_pool(dir);
  ASSERT_TRUE(pool->execute_batch("CREATE TABLE p (id TEXT PRIMARY KEY);"
                                  "CREATE TABLE c (id TEXT, p TEXT REFERENCES p(id) ON DELETE CASCADE);"
                                  "INSERT INTO p VALUES ('a'); INSERT INTO c VALUES ('x', 'a');"));
  std::vector<PooledConnection> held;
  for (int i = 0; i < 4; ++i) held.push_back(std::move(*pool->acquire()));
  auto last = pool->acquire();  // a different connection from the one that inserted
  ASSERT_TRUE(last.has_value());
  // SQLite keeps the foreign key setting per connection, not in the file. The cascade therefore
  // works here only if this connection has it switched on too.
  ASSERT_TRUE((*last)->execute("DELETE FROM p WHERE id = 'a'"));
  EXPECT_EQ((*last)->fetch_optional("SELECT COUNT(*) FROM c", one_int64), DbResult<std::optional<std::int64_t>>(0));
}

// BEGIN IMMEDIATE: a second writer waits on the busy timeout instead of failing at once.
TEST(Pool, SecondWriterWaitsForTheFirst) {
  TempDir dir;
  auto pool = make_pool(dir);
  ASSERT_TRUE(pool->execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE t (n INTEGER);"));
  auto first = Transaction::begin(*pool);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE((*first)->execute("INSERT INTO t VALUES (1)"));
  std::atomic<bool> second_done{false};
  std::thread second([&] {
    auto tx = Transaction::begin(*pool);
    ASSERT_TRUE(tx.has_value()) << tx.error().display();
    // The second transaction starts after the first has committed, so it counts 1 and inserts 2.
    // Had it read earlier, it would have counted 0 and inserted another 1, and the final MAX would
    // be 1.
    auto n = (*tx)->fetch_optional("SELECT COUNT(*) FROM t", one_int64);
    ASSERT_TRUE(n.has_value());
    ASSERT_TRUE((*tx)->execute("INSERT INTO t VALUES (?)", **n + 1));
    ASSERT_TRUE(tx->commit());
    second_done = true;
  });
  // Leaves the second thread time to reach its begin and block there on the write lock.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(second_done.load());
  ASSERT_TRUE(first->commit());
  second.join();
  EXPECT_EQ(pool->fetch_optional("SELECT MAX(n) FROM t", one_int64), DbResult<std::optional<std::int64_t>>(2));
}

TEST(Pool, TransactionWithoutCommitLeavesNothing) {
  TempDir dir;
  auto pool = make_pool(dir);
  ASSERT_TRUE(pool->execute_batch("CREATE TABLE t (n INTEGER);"));
  {
    auto tx = Transaction::begin(*pool);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE((*tx)->execute("INSERT INTO t VALUES (1)"));
  }
  {
    // A lease given back inside a transaction is rolled back before anyone else gets it.
    auto conn = pool->acquire();
    ASSERT_TRUE((*conn)->execute_batch("BEGIN; INSERT INTO t VALUES (2);"));
  }
  EXPECT_EQ(pool->fetch_optional("SELECT COUNT(*) FROM t", one_int64), DbResult<std::optional<std::int64_t>>(0));
  auto conn = pool->acquire();
  EXPECT_FALSE((*conn)->in_transaction());
}

TEST(Pool, ClosedPoolRefusesNewRequests) {
  TempDir dir;
  auto pool = make_pool(dir);
  pool->close();
  auto c = pool->acquire();
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(pool->open_count(), 0u);
}

// A waiter must not sleep to its deadline, nor be handed a connection, once the pool is closed.
TEST(Pool, ClosingRefusesTheWaitersAtOnce) {
  TempDir dir;
  PoolOptions options;
  options.max_connections = 1;
  // Far longer than the test should take, so a waiter that slept to its deadline would return with
  // the timeout message and not the one expected below.
  options.acquire_timeout = 60s;
  auto pool = make_pool(dir, options);
  auto held = pool->acquire();
  ASSERT_TRUE(held.has_value());
  std::string waiter_error;
  std::thread waiter([&] {
    auto c = pool->acquire();
    waiter_error = c ? "served" : c.error().display();
  });
  wait_for_waiters(*pool, 1);
  pool->close();
  waiter.join();
  EXPECT_EQ(waiter_error, "Database error: attempted to acquire a connection on a closed pool");
  { auto drop = std::move(*held); }
  // A lease that comes back after the close is closed as well and not kept for reuse.
  EXPECT_EQ(pool->open_count(), 0u);
}

TEST(Pool, StatementCacheSurvivesMoreTextsThanItHolds) {
  TempDir dir;
  PoolOptions options;
  // Ten different texts against three places: statements are pushed out in both rounds, and the
  // second round has to prepare them again with correct results.
  options.connection.statement_cache = 3;
  auto pool = make_pool(dir, options);
  auto conn = pool->acquire();
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 10; ++i) {
      auto n = (*conn)->fetch_optional("SELECT " + std::to_string(i), one_int64);
      ASSERT_TRUE(n && *n);
      EXPECT_EQ(**n, i);
    }
  }
  // The same text twice at once: the second use gets its own statement.
  auto a = (*conn)->prepare("SELECT 1");
  auto b = (*conn)->prepare("SELECT 1");
  ASSERT_TRUE(a && b);
  // Compares the addresses of the two statements. A shared one would mix the rows and bindings of
  // its two users.
  EXPECT_NE(&**a, &**b);
}

}  // namespace
}  // namespace kavex::database
