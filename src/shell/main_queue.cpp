#include "shell/main_queue.hpp"

#include <glib.h>

namespace kavex::shell {

void MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mu_);
  tasks_.push_back(std::move(task));
  if (scheduled_) return;
  scheduled_ = true;
  // g_idle_add attaches to the default context, which the main thread runs; safe from any thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
}

int MainQueue::drain(void* self) {
  auto& queue = *static_cast<MainQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue.mu_);
    batch.swap(queue.tasks_);
    queue.scheduled_ = false;
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

MainQueue& MainQueue::shared() {
  static MainQueue* queue = new MainQueue;  // never destroyed: workers may post during exit
  return *queue;
}

}  // namespace kavex::shell
