#include "app/restart.hpp"

#include <string>

#include "platform/process.hpp"
#include "shell/shell.hpp"

namespace kavex::app {

void restart_process(char** argv) {
  shell::exit_fatal("failed to restart: " + platform::reexec_self(argv));
}

}  // namespace kavex::app
