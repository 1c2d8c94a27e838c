#pragma once
#include <string>

namespace kavex::core {

// A random version-4 UUID in its hyphenated lower-case text form, the form of every identifier.
std::string new_uuid_v4();

}  // namespace kavex::core
