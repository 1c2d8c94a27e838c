#pragma once
// An elastic pool of worker threads for blocking work: one job per command call. Threads are
// started on demand up to a limit and end after a spell of idleness, so a burst of slow calls
// never waits behind one another while the limit lasts.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace kavex::core {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 512,
                        std::chrono::milliseconds idle_exit = std::chrono::seconds(10));
  // Waits for every submitted job to finish, then joins the workers.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on a worker; never blocks the caller. A job must not let an exception escape:
  // one that does is caught and dropped, so a worker never dies of it.
  void submit(std::function<void()> job);

  // Waits until no job is queued or running, or `timeout` has passed; true when idle. The window
  // calls it before the process ends, so a note being written is not cut off midway.
  bool wait_idle(std::chrono::milliseconds timeout);

  // The process-wide pool of the command bodies.
  static BlockingPool& shared();

 private:
  void worker();

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_exit_;
  std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::condition_variable quiet_;
  // Guarded by mu_.
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace kavex::core
