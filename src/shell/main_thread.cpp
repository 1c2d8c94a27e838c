/*
 * Remembers which thread is the main one and lets main-thread-only code check that it runs there.
 */
#include "shell/main_thread.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/log_line.hpp"

namespace kavex::shell {

namespace {

// Matches no running thread until mark_main_thread has run, so every earlier check fails.
std::atomic<std::thread::id> main_id{};

bool checks_from_environment() {
#ifndef NDEBUG
  return true;
#else
  const char* value = std::getenv("KAVEX_CHECK_THREADS");
  return value != nullptr && std::strcmp(value, "1") == 0;
#endif
}

}  // namespace

void mark_main_thread() { main_id.store(std::this_thread::get_id()); }

bool on_main_thread() { return std::this_thread::get_id() == main_id.load(); }

bool thread_checks_enabled() {
  static const bool enabled = checks_from_environment();
  return enabled;
}

// Off the main thread this aborts when checks are on; otherwise it returns false, and the caller
// must handle that.
bool require_main_thread(std::string_view what) {
  if (on_main_thread()) return true;
  if (!thread_checks_enabled()) return false;
  core::print_line(stderr, "[Shell] {} used off the main thread", what);
  std::abort();
}

}  // namespace kavex::shell
