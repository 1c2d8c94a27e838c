/*
 * Lifts the soft descriptor limit to the hard one with a single read and at most one write.
 */
#include "platform/descriptor_limit.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace kavex::platform {

core::Result<std::uint64_t> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return core::fail(std::strerror(errno));
  if (limit.rlim_cur == limit.rlim_max) return std::uint64_t(limit.rlim_cur);
  // Needs no privilege, as the hard limit is passed back unchanged.
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return core::fail(std::strerror(errno));
  return std::uint64_t(limit.rlim_cur);
}

}  // namespace kavex::platform
