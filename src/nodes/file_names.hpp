#pragma once
// The rule that turns a note title into the name of its Markdown file. Pure; any thread.

#include <string>
#include <string_view>

namespace kavex::nodes {

// Each of " * / : < > ? \ | becomes "_", then each ".." (left to right, no overlap) becomes "_",
// then ".md" is appended. Nothing else changes: no trimming, no length limit, other scripts pass
// through, and the empty title gives ".md".
std::string sanitize_file_name(std::string_view title);

}  // namespace kavex::nodes
