#include "links/wikilink_patterns.hpp"

#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "core/unicode.hpp"
#include "links/link_keys.hpp"

namespace kavex::links {

namespace {

// Latin-1 mode: every literal and every excluded character of the patterns is ASCII, and no byte
// of a multi-byte UTF-8 sequence is ASCII, so on valid UTF-8 the matches are the same as in UTF-8
// mode, and ill-formed bytes are copied through instead of breaking a link.
RE2::Options pattern_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

const RE2& extract_pattern() {
  static const RE2 re(R"(\[\[([^\]|]+)(?:\|[^\]]+)?\]\])", pattern_options());
  return re;
}

const RE2& retarget_pattern() {
  static const RE2 re(R"(\[\[([^\]|#]*/)?([^\]|#/]+)(#[^\]|]*)?(\|[^\]]+)?\]\])", pattern_options());
  return re;
}

const RE2& unlink_pattern() {
  static const RE2 re(R"(\[\[([^\]|]+)(?:\|([^\]]+))?\]\])", pattern_options());
  return re;
}

std::string_view view(const re2::StringPiece& piece) { return {piece.data(), piece.size()}; }

// Runs `pattern` over `text` left to right and builds the result from the text between matches
// and what `replace` appends for each match (groups[0] is the whole match).
template <std::size_t N, class Replace>
std::string rewrite(std::string_view text, const RE2& pattern, Replace replace) {
  std::string out;
  out.reserve(text.size());
  re2::StringPiece groups[N];
  const re2::StringPiece input(text.data(), text.size());
  std::size_t pos = 0;
  while (pos < text.size() && pattern.Match(input, pos, text.size(), RE2::UNANCHORED, groups, int(N))) {
    const std::size_t start = std::size_t(groups[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    replace(out, groups);
    pos = start + groups[0].size();  // a match is at least "[[x]]", never empty
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::vector<std::string> extract_wikilink_targets(std::string_view text) {
  std::vector<std::string> targets;
  const RE2& pattern = extract_pattern();
  re2::StringPiece groups[2];
  const re2::StringPiece input(text.data(), text.size());
  std::size_t pos = 0;
  while (pos < text.size() && pattern.Match(input, pos, text.size(), RE2::UNANCHORED, groups, 2)) {
    targets.emplace_back(view(groups[1]));
    pos = std::size_t(groups[0].data() - text.data()) + groups[0].size();
  }
  return targets;
}

namespace {

// With `whole_targets`, a link whose folder prefix and name together equal `old_title` (a title
// that holds a "/" never equals a name alone) is rewritten too, the prefix going with the name.
std::string retarget(std::string_view text, std::string_view old_title, std::string_view new_title,
                     const AcceptRetarget& accept, bool whole_targets) {
  const std::string old_key = lower_case(old_title);
  const bool slashed = whole_targets && old_key.find('/') != std::string::npos;
  std::string rewritten;
  return rewrite<5>(text, retarget_pattern(), [&](std::string& out, const re2::StringPiece* g) {
    bool by_name = lower_case(core::trim_unicode_white_space(view(g[2]))) == old_key;
    if (!by_name && !(slashed && g[1].data() != nullptr &&
                      lower_case(core::trim_unicode_white_space(std::string_view(
                          g[1].data(), std::size_t(g[2].data() + g[2].size() - g[1].data())))) == old_key)) {
      out.append(view(g[0]));
      return;
    }
    rewritten = "[[";
    if (by_name) rewritten.append(view(g[1]));  // an absent group is empty
    rewritten.append(new_title);
    rewritten.append(view(g[3]));
    rewritten.append(view(g[4]));
    rewritten.append("]]");
    out.append(accept(view(g[0]), rewritten) ? std::string_view(rewritten) : view(g[0]));
  });
}

}  // namespace

std::string retarget_wikilinks(std::string_view text, std::string_view old_title, std::string_view new_title) {
  return retarget(text, old_title, new_title, [](std::string_view, std::string_view) { return true; }, false);
}

std::string retarget_wikilinks_if(std::string_view text, std::string_view old_title, std::string_view new_title,
                                  const AcceptRetarget& accept) {
  return retarget(text, old_title, new_title, accept, true);
}

std::optional<std::string> whole_wikilink_target(std::string_view link) {
  re2::StringPiece target;
  if (!RE2::FullMatch(re2::StringPiece(link.data(), link.size()), extract_pattern(), &target)) return std::nullopt;
  return std::string(view(target));
}

std::string unlink_wikilinks_to(std::string_view text, std::string_view title) {
  const std::string key = lower_case(title);
  return rewrite<3>(text, unlink_pattern(), [&](std::string& out, const re2::StringPiece* g) {
    std::string_view name = view(g[1]);
    name = name.substr(0, name.find('#'));
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (lower_case(name) != key) {
      out.append(view(g[0]));
      return;
    }
    out.append(g[2].empty() ? name : view(g[2]));  // an alias is never empty when present
  });
}

}  // namespace kavex::links
