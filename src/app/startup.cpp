#include "app/startup.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>

#include "app/restart.hpp"
#include "config/app_context.hpp"
#include "core/blocking_pool.hpp"
#include "core/log_line.hpp"
#include "database/database.hpp"
#include "nodes/nodes.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/secret_store.hpp"
#include "platform/threads.hpp"
#include "themes/themes.hpp"

namespace kavex::app {

namespace {

// The main thread's stack is the executable's default reserve; the context build gets its own.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Built on its own thread, which lives only until the context is built.
const config::ApplicationContext& build_context_on_thread() {
  std::optional<core::Result<config::ApplicationContext>> result;
  auto ran = platform::run_with_stack(
      kContextStackBytes, [&] { result.emplace(config::build_context(config::InterfaceAssets::embedded())); });
  if (!ran) shell::exit_fatal(core::format_log_line("unable to create thread with 8MiB stack: {}", ran.error().text));
  if (!result || !*result) {
    const std::string why = result ? result->error().text : "no result";
    shell::exit_fatal(core::format_log_line("failed to create the application context: {}", why));
  }
  // Read by the shell and its request threads until the process ends: never freed.
  return *new config::ApplicationContext(std::move(**result));
}

// The start-up steps of the subsystems, right after the migrations: the built-in themes, then the
// saves a kill interrupted.
database::DbResult<void> after_migrations(database::Pool& pool) {
  if (auto seeded = themes::seed_builtin_themes(pool); !seeded) return seeded;
  return nodes::finish_interrupted_saves(pool);
}

// The opening under way, once started; main thread only.
std::optional<std::future<database::DbResult<void>>> g_opening;

}  // namespace

void start_database_opening() {
  if (g_opening) return;
  auto done = std::make_shared<std::promise<database::DbResult<void>>>();
  g_opening = done->get_future();
  core::BlockingPool::shared().submit([done] { done->set_value(database::init_database({.after_migrations = after_migrations})); });
}

core::Result<void> setup_app() {
  start_database_opening();
  auto opening = std::move(*g_opening);
  g_opening.reset();
  if (auto result = opening.get(); !result) {
    return core::fail(fmt::format("Failed to initialize database: {}", result.error().display()));
  }
  return {};
}

void run(const shell::ShellOptions& options, char** argv) {
  // First of all: what a subsystem needs later is made while descriptors are plentiful.
  if (auto raised = platform::raise_descriptor_limit(); !raised) {
    core::print_line(stderr, "Cannot raise the limit of open files: {}", raised.error().text);
  }
  platform::prepare_secret_store();
  // The database opens on a worker while the context is built, the toolkit starts and the window
  // is made; the hook then waits only for what is left of it. Nothing can call a command sooner:
  // the page loads only once the hook has returned.
  start_database_opening();
  const config::ApplicationContext& context = build_context_on_thread();
  auto outcome = shell::run(context, options, setup_app);
  if (!outcome) shell::exit_fatal(core::format_log_line("Failed to run the application: {}", outcome.error().text));
  // A save that is running must finish: a locked write cut off between its write and its
  // truncation would leave the new text followed by the tail of the old one. Bounded, so a
  // command that hangs cannot keep the process alive.
  (void)core::BlockingPool::shared().wait_idle(std::chrono::seconds(5));
  std::fflush(stdout);
  if (outcome->restart) restart_process(argv);
  // Closing the window ends the process with no step of its own: nothing is flushed or closed,
  // and no destructor races the workers that may still be running.
  std::_Exit(0);
}

}  // namespace kavex::app
