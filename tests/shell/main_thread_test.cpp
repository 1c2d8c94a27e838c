// The main-thread check that guards the window's WebKit objects.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "shell/main_thread.hpp"

namespace kavex::shell {
namespace {

TEST(MainThreadDeathTest, UseOnAWorkerAbortsNamingTheHolder) {
  ::setenv("KAVEX_CHECK_THREADS", "1", 1);
  ASSERT_TRUE(thread_checks_enabled());
  mark_main_thread();
  EXPECT_TRUE(require_main_thread("A page call's reply"));
  EXPECT_DEATH(std::thread([] { require_main_thread("A page call's reply"); }).join(),
               "^\\[Shell\\] A page call's reply used off the main thread\n");
}

}  // namespace
}  // namespace kavex::shell
