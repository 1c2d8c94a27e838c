/*
 * Checks a path with stat, after has_nul, since c_str() would end at a NUL.
 */
#include "platform/trash_moves.hpp"

#include <sys/stat.h>

#include "platform/files.hpp"

namespace kavex::platform {

bool exists_following_links(const std::string& path) {
  struct stat st {};
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0;
}

}  // namespace kavex::platform
