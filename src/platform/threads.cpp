/*
 * Runs a callable on a joinable POSIX thread with an explicit stack size; pthread calls return
 * their error code, so `rc` carries the first failure.
 */
#include "platform/threads.hpp"

#include <pthread.h>

#include <cstring>

namespace kavex::platform {

namespace {

void* run_work(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

core::Result<void> run_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, run_work, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (rc != 0) return core::fail(std::strerror(rc));
  // The thread holds only a pointer to `work`, so the caller must not return earlier.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace kavex::platform
