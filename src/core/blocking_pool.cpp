#include "core/blocking_pool.hpp"

#include <thread>

namespace kavex::core {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_exit)
    : max_threads_(max_threads), idle_exit_(idle_exit) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  work_.notify_all();
  done_.wait(lock, [&] { return threads_ == 0; });
}

BlockingPool& BlockingPool::shared() {
  // Never destroyed: jobs may still run while the process exits.
  static auto* pool = new BlockingPool();
  return *pool;
}

void BlockingPool::submit(std::function<void()> job) {
  std::lock_guard lock(mu_);
  jobs_.push_back(std::move(job));
  if (idle_ > jobs_.size() - 1) {
    work_.notify_one();
    return;
  }
  if (threads_ < max_threads_) {
    ++threads_;
    std::thread([this] { worker(); }).detach();
  }
  // At the limit the job waits for the next free worker.
}

bool BlockingPool::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return quiet_.wait_for(lock, timeout, [&] { return running_ == 0 && jobs_.empty(); });
}

void BlockingPool::worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (jobs_.empty()) {
      if (stopping_) break;
      ++idle_;
      const bool woke = work_.wait_for(lock, idle_exit_, [&] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!woke) break;  // idle too long
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    try {
      job();
    } catch (...) {
      // Bodies turn their own failures into error texts; this only keeps the worker alive.
    }
    job = nullptr;
    lock.lock();
    --running_;
    if (running_ == 0 && jobs_.empty()) quiet_.notify_all();
  }
  --threads_;
  if (threads_ == 0) done_.notify_all();
}

}  // namespace kavex::core
