#include "platform/process.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavex::platform {

std::string reexec_self(char** argv) {
  ::execv("/proc/self/exe", argv);
  return std::strerror(errno);
}

}  // namespace kavex::platform
