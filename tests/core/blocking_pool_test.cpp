// The blocking pool runs calls side by side: a slow job never holds up the next one.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include "core/blocking_pool.hpp"

namespace kavex::core {
namespace {

TEST(BlockingPool, JobsRunConcurrently) {
  BlockingPool pool(8);
  // Each job waits for all the others: only concurrent execution lets any of them finish.
  std::latch all_started(4);
  std::atomic<int> finished{0};
  for (int i = 0; i < 4; ++i) {
    pool.submit([&] {
      all_started.arrive_and_wait();
      ++finished;
    });
  }
  while (finished.load() < 4) std::this_thread::yield();
  EXPECT_EQ(finished.load(), 4);
}

TEST(BlockingPool, AtTheLimitJobsWaitTheirTurn) {
  BlockingPool pool(1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> order{0};
  int first = 0;
  int second = 0;
  std::promise<void> done;
  pool.submit([&] {
    gate.wait();
    first = ++order;
  });
  pool.submit([&] {
    second = ++order;
    done.set_value();
  });
  release.set_value();
  done.get_future().wait();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
}

TEST(BlockingPool, AThrowingJobLeavesTheWorkerServing) {
  BlockingPool pool(1);
  pool.submit([] { throw std::runtime_error("boom"); });
  std::promise<int> after;
  pool.submit([&] { after.set_value(7); });
  EXPECT_EQ(after.get_future().get(), 7);
}

}  // namespace
}  // namespace kavex::core

namespace kavex::core {
namespace {

// The window waits for running saves before the process ends.
TEST(BlockingPool, WaitIdleReturnsOnceRunningJobsFinish) {
  BlockingPool pool(4);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<bool> finished{false};
  pool.submit([&] {
    gate.wait();
    finished = true;
  });
  EXPECT_FALSE(pool.wait_idle(std::chrono::milliseconds(20)));  // still running: the bound holds
  release.set_value();
  EXPECT_TRUE(pool.wait_idle(std::chrono::seconds(30)));
  EXPECT_TRUE(finished.load());
}

}  // namespace
}  // namespace kavex::core
