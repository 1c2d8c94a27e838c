/*
 * Passes control to platform::reexec_self; shell::exit_fatal is reached only with the reason that
 * it failed.
 */
#include "app/restart.hpp"

#include <string>

#include "core/log_line.hpp"
#include "platform/process.hpp"
#include "shell/shell.hpp"

namespace kavex::app {

void restart_process(char** argv) {
  shell::exit_fatal(core::format_log_line("failed to restart: {}", platform::reexec_self(argv)));
}

}  // namespace kavex::app
