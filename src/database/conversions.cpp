/*
 * Reduces a title to a short ASCII tag and recognises a note by a key in its front matter. The two
 * functions are independent and keep no state; the tag is built in passes, each relying on the one
 * before.
 */
#include "database/conversions.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

#include "core/unicode.hpp"

namespace kavex::database {

namespace {

// Decodes UTF-8 into code points; an ill-formed sequence becomes U+FFFD, which maps to a hyphen.
std::vector<UChar32> code_points(std::string_view text) {
  std::vector<UChar32> out;
  // The byte count is an upper bound, as a code point takes at least one byte.
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = int32_t(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    out.push_back(c < 0 ? 0xFFFD : c);
  }
  return out;
}

}  // namespace

std::string slugify_tag(std::string_view title) {
  // Full lower-case mapping of the root locale: capital sharp s becomes 'ß', which maps below.
  icu::UnicodeString lowered = icu::UnicodeString::fromUTF8(icu::StringPiece(title.data(), int32_t(title.size())));
  // The root locale keeps tags equal on all systems: Turkish rules would lower "I" to a dotless
  // letter, which becomes a hyphen.
  lowered.toLower(icu::Locale::getRoot());
  std::string utf8;
  lowered.toUTF8String(utf8);

  std::string mapped;
  mapped.reserve(utf8.size());
  for (UChar32 c : code_points(utf8)) {
    switch (c) {
      case U'ß': mapped += "ss"; continue;
      case U'ä': mapped += "ae"; continue;
      case U'ö': mapped += "oe"; continue;
      case U'ü': mapped += "ue"; continue;
      default: break;
    }
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    mapped.push_back(keep ? char(c) : '-');
  }

  std::string collapsed;
  collapsed.reserve(mapped.size());
  for (char c : mapped) {
    // "Größe !" is "groesse--" before this pass and "groesse-" after it.
    if (c == '-' && !collapsed.empty() && collapsed.back() == '-') continue;
    collapsed.push_back(c);
  }

  // The front loses hyphens and underscores, the end only hyphens: "_a_" becomes "a_".
  std::size_t start = 0;
  while (start < collapsed.size() && (collapsed[start] == '-' || collapsed[start] == '_')) ++start;
  std::string tag = collapsed.substr(start);
  while (!tag.empty() && tag.back() == '-') tag.pop_back();
  // The tag is ASCII by now, so the cut splits no character, but it can leave a hyphen last, hence
  // the second trim. A title like "!!!" ends up empty.
  if (tag.size() > 50) tag.resize(50);
  while (!tag.empty() && tag.back() == '-') tag.pop_back();
  return tag;
}

bool is_fetched_paper(std::string_view markdown) {
  bool first = true;
  std::size_t pos = 0;
  while (pos <= markdown.size()) {
    std::size_t nl = markdown.find('\n', pos);
    if (nl == std::string_view::npos) nl = markdown.size();
    const std::string_view line = core::trim_end_unicode_white_space(markdown.substr(pos, nl - pos));
    if (first) {
      if (markdown.empty() || line != "---") return false;
      first = false;
    } else {
      // The closing fence ends the search, so the key in the body does not count.
      if (line == "---") return false;
      if (line.starts_with("semantic_scholar_id:")) return true;
    }
    if (nl == markdown.size()) break;
    pos = nl + 1;
  }
  return false;
}

}  // namespace kavex::database
