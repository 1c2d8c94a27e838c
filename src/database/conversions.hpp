#pragma once
// Pure helpers of the two data conversions of the migration sequence.

#include <string>
#include <string_view>

namespace kavex::database {

// A frame title as a tag: lower-cased (full Unicode), German umlauts and sharp s spelled out,
// everything but [a-z0-9_-] a hyphen, runs of hyphens collapsed, trimmed, at most 50 characters.
std::string slugify_tag(std::string_view title);

// True when the text opens with a "---" front matter holding a line that starts with
// "semantic_scholar_id:" before the closing "---".
bool is_fetched_paper(std::string_view markdown);

}  // namespace kavex::database
