#include "platform/data_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace kavex::platform {

core::Result<std::string> app_data_dir() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.local/share";
  } else {
    return core::fail("unknown path");
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + kAppIdentifier;
}

core::Result<void> create_private_dirs(const std::string& path) {
  if (path.find('\0') != std::string::npos) return core::fail(std::strerror(EINVAL));
  // Walk the components so that each missing one is made with mode 0700.
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return core::fail(std::strerror(errno));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return core::fail(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return core::fail(std::strerror(ENOTDIR));
  return {};
}

}  // namespace kavex::platform
