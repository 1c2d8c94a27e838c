#pragma once
// The one road from any thread to the GTK main thread. Replies, events and channel messages all
// travel it, first in first out, so a page sees them in the order they were sent: separate idle
// sources of equal priority promise no order, one queue drained by one source does.

#include <deque>
#include <functional>
#include <mutex>

namespace kavex::shell {

class MainQueue {
 public:
  MainQueue() = default;
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Any thread. `task` runs later on the main thread, after every task posted before it.
  void post(std::function<void()> task);

  // The process-wide queue.
  static MainQueue& shared();

 private:
  static int drain(void* self);

  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;  // Guarded by mu_.
  bool scheduled_ = false;                   // Guarded by mu_.
};

}  // namespace kavex::shell
