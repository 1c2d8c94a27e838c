/*
 * Tests whether a name is taken; any lstat failure, even denied access, counts as absent.
 */
#include "platform/note_files.hpp"

#include <sys/stat.h>

namespace kavex::platform {

bool exists_not_following_links(const std::string& path) {
  if (has_nul(path)) return false;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace kavex::platform
