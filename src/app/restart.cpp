#include "app/restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "shell/shell.hpp"

namespace kavex::app {

void restart_process(char** argv) {
  ::execv("/proc/self/exe", argv);
  shell::exit_fatal(std::string("failed to restart: ") + std::strerror(errno));
}

}  // namespace kavex::app
