// A page's readable text, in a few linear passes over the page. A fetched page may be 10 MiB of
// dense markup: a replacement per tag through the general matcher cost more than the download.

#include <cstring>
#include <string>
#include <string_view>

#include "documents/html_entities.hpp"
#include "documents/web_research.hpp"

namespace kavex::documents {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The length of `word` (lower-case ASCII) at `at`, matched without regard to case, or 0. Case
// folding is Unicode's: the long s (U+017F) is an "s" too.
std::size_t folded_word_at(std::string_view text, std::size_t at, std::string_view word) {
  std::size_t i = at;
  for (const char w : word) {
    if (i < text.size() && ascii_lower(text[i]) == w) {
      ++i;
    } else if (w == 's' && text.substr(i, 2) == "\xC5\xBF") {
      i += 2;
    } else {
      return 0;
    }
  }
  return i - at;
}

// Moves text[from, from + n) to `to` (never past `from`) within the same buffer.
void move_down(std::string& text, std::size_t to, std::size_t from, std::size_t n) {
  if (to != from && n != 0) std::memmove(text.data() + to, text.data() + from, n);
}

// Every element "<name ...>...</name>" removed in place, `name` matched without regard to case.
// An opening without its closing stays, and so does all that follows it: none later can close.
void remove_elements(std::string& text, std::string_view name) {
  const std::string_view view(text);
  std::size_t kept = 0, copied = 0, at = 0;
  for (;;) {
    const auto open = view.find('<', at);
    if (open == std::string_view::npos) break;
    const std::size_t word = folded_word_at(view, open + 1, name);
    if (word == 0) {
      at = open + 1;
      continue;
    }
    const auto gt = view.find('>', open + 1 + word);
    if (gt == std::string_view::npos) break;
    // The closing's letters may be written in any case too.
    std::size_t close = gt + 1, end = std::string_view::npos;
    while ((close = view.find("</", close)) != std::string_view::npos) {
      const std::size_t letters = folded_word_at(view, close + 2, name);
      if (letters != 0 && close + 2 + letters < view.size() && view[close + 2 + letters] == '>') {
        end = close + 2 + letters + 1;
        break;
      }
      close += 2;
    }
    if (end == std::string_view::npos) break;
    move_down(text, kept, copied, open - copied);
    kept += open - copied;
    copied = at = end;
  }
  move_down(text, kept, copied, text.size() - copied);
  text.resize(kept + text.size() - copied);
}

// Each run of adjacent tags "<...>" (at least one character between the brackets) becomes one
// space, in place: the same text once white space is collapsed, with far fewer pieces on a
// dense page.
void tags_to_spaces(std::string& text) {
  const std::string_view view(text);
  std::size_t kept = 0, copied = 0, at = 0;
  for (;;) {
    const auto open = view.find('<', at);
    if (open == std::string_view::npos) break;
    const auto gt = view.find('>', open + 1);
    if (gt == std::string_view::npos) break;  // no tag can close after this
    if (gt == open + 1) {  // "<>" is not a tag
      at = open + 1;
      continue;
    }
    std::size_t end = gt + 1;
    while (end < view.size() && view[end] == '<') {
      const auto next = view.find('>', end + 1);
      if (next == std::string_view::npos || next == end + 1) break;
      end = next + 1;
    }
    move_down(text, kept, copied, open - copied);
    kept += open - copied;
    text[kept++] = ' ';
    copied = at = end;
  }
  move_down(text, kept, copied, text.size() - copied);
  text.resize(kept + text.size() - copied);
}

// The bytes of a white-space character at `at` (Unicode's White_Space: the ASCII controls, U+0085
// and the separators), or 0.
std::size_t space_at(std::string_view text, std::size_t at) {
  const auto c = (unsigned char)text[at];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0xC2) return 0;
  const auto byte = [&](std::size_t k) { return at + k < text.size() ? (unsigned char)text[at + k] : 0u; };
  if (c == 0xC2) return byte(1) == 0x85 || byte(1) == 0xA0 ? 2 : 0;
  if (c == 0xE1) return byte(1) == 0x9A && byte(2) == 0x80 ? 3 : 0;  // U+1680
  if (c == 0xE2) {
    const unsigned b1 = byte(1), b2 = byte(2);
    if (b1 == 0x80) return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
    return b1 == 0x81 && b2 == 0x9F ? 3 : 0;  // U+205F
  }
  if (c == 0xE3) return byte(1) == 0x80 && byte(2) == 0x80 ? 3 : 0;  // U+3000
  return 0;
}

bool may_start_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == 0xC2 || c == 0xE1 || c == 0xE2 || c == 0xE3;
}

// Each run of white space becomes one ASCII space, in place.
void collapse_spaces(std::string& text) {
  const std::string_view view(text);
  std::size_t kept = 0, i = 0;
  while (i < view.size()) {
    std::size_t n = space_at(view, i);
    if (n == 0) {
      std::size_t j = i + 1;
      while (j < view.size() && !may_start_space((unsigned char)view[j])) ++j;
      move_down(text, kept, i, j - i);
      kept += j - i;
      i = j;
      continue;
    }
    while (n != 0) {
      i += n;
      n = i < view.size() ? space_at(view, i) : 0;
    }
    text[kept++] = ' ';
  }
  text.resize(kept);
}

}  // namespace

std::string page_text(std::string_view html) {
  std::string text(html);
  remove_elements(text, "script");
  remove_elements(text, "style");
  tags_to_spaces(text);
  text = decode_character_references(text);
  collapse_spaces(text);
  if (text.starts_with(' ')) text.erase(0, 1);
  if (text.ends_with(' ')) text.pop_back();
  return text;
}

}  // namespace kavex::documents
