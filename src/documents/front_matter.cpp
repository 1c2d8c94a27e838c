#include "documents/front_matter.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <yaml.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "core/yaml_scalar.hpp"

namespace kavex::documents {

namespace {

constexpr std::string_view kGeneratedBy = "kavex/1.6.0";
constexpr std::size_t kMaxDescriptionChars = 150;

// ---- UTF-8 ----------------------------------------------------------------------------------

std::vector<char32_t> code_points(std::string_view text) {  // REQUIRES: well-formed UTF-8
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = int32_t(text.size());
  std::vector<char32_t> out;
  out.reserve(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    out.push_back(c < 0 ? 0xFFFD : char32_t(c));
  }
  return out;
}

std::string_view trim_end_white_space(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t end = int32_t(s.size());
  while (end > 0) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(p, 0, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return s.substr(0, std::size_t(end));
}

// ---- YAML scalars ---------------------------------------------------------------------------

bool is_printable(char32_t c) {
  return c == 0x0A || (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFFFD && c != 0xFEFF) || c > 0xFFFF;
}

// U+2028 and U+2029 end a line for a YAML 1.1 reader such as libyaml: inside a block scalar or a
// single-quoted one they would fold or cut the value, so only a double-quoted escape keeps them.
bool is_unicode_line_separator(char32_t c) { return c == 0x2028 || c == 0x2029; }

bool plain_allowed(std::string_view s, const std::vector<char32_t>& cps) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  if (s.starts_with("---") || s.starts_with("...")) return false;
  if (std::string_view("#,[]{}&*!|>'\"%@`").find(s.front()) != std::string_view::npos) return false;
  if ((s.front() == '-' || s.front() == '?' || s.front() == ':') && (s.size() == 1 || s[1] == ' ')) return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos || s.back() == ':') {
    return false;
  }
  for (char32_t c : cps) {
    if (c == '\r' || c == '\n' || is_unicode_line_separator(c) || !is_printable(c)) return false;
  }
  return true;
}

bool single_quoted_allowed(const std::vector<char32_t>& cps) {
  for (char32_t c : cps) {
    if (c == '\n' || is_unicode_line_separator(c) || !is_printable(c)) return false;
  }
  return true;
}

bool literal_allowed(std::string_view s, const std::vector<char32_t>& cps) {
  if (s.back() == ' ' || s.find(" \n") != std::string_view::npos) return false;
  for (char32_t c : cps) {
    if (is_unicode_line_separator(c) || !is_printable(c)) return false;
  }
  return true;
}

void append_single_quoted(std::string& out, std::string_view s) {
  out += '\'';
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
}

// A literal block: the header, then each line indented two past the parent; empty lines are
// written empty, so no line carries trailing blanks.
void append_literal(std::string& out, std::string_view s, std::size_t parent_indent) {
  out += '|';
  if (s.front() == ' ' || s.front() == '\n') out += '2';  // the first line cannot show the indent
  std::size_t trailing = 0;
  while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
  if (trailing == 0) {
    out += '-';
  } else if (trailing > 1 || trailing == s.size()) {
    out += '+';  // keep every trailing break; clip would drop all but one
  }
  out += '\n';
  const std::string indent(parent_indent + 2, ' ');
  std::string_view rest = s;
  if (trailing > 0) rest.remove_suffix(1);  // the last break ends the last line
  while (true) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    if (!line.empty()) {
      out += indent;
      out += line;
    }
    out += '\n';
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
}

// Appends the value in its style and ends the line (for a literal block, its last line).
void append_scalar(std::string& out, std::string_view raw, std::size_t parent_indent) {
  const std::string value = core::to_valid_utf8(raw);
  const std::string_view s = value;
  const auto cps = code_points(s);
  if (core::yaml_plain_resolves_to_non_string(s)) {
    // Written plain, a YAML 1.1 or 1.2 reader would take it for null, a boolean, a number or a date.
    core::append_yaml_double_quoted(out, s);
  } else if (s.find('\n') != std::string_view::npos) {
    if (!core::yaml_blank_lines_only(s) && literal_allowed(s, cps)) {
      append_literal(out, s, parent_indent);
      return;
    }
    core::append_yaml_double_quoted(out, s);
  } else if (plain_allowed(s, cps)) {
    out += s;
  } else if (single_quoted_allowed(cps)) {
    append_single_quoted(out, s);
  } else {
    core::append_yaml_double_quoted(out, s);
  }
  out += '\n';
}

// ---- Record fields --------------------------------------------------------------------------

// Accepts exactly one JSON array of strings and collects them; the first other value stops it.
class TagsSax final : public nlohmann::json::json_sax_t {
 public:
  std::vector<std::string> tags;
  bool saw_array = false;

  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool string(string_t& value) override {
    if (depth_ != 1) return false;
    tags.push_back(std::move(value));
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return false; }
  bool key(string_t&) override { return false; }
  bool end_object() override { return false; }
  bool start_array(std::size_t) override {
    if (depth_ != 0) return false;  // nested arrays are not tags; also bounds the depth
    ++depth_;
    saw_array = true;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  int depth_ = 0;
};

std::vector<std::string> parse_tags(const std::optional<std::string>& text) {
  if (!text) return {};
  TagsSax sax;
  if (!nlohmann::json::sax_parse(*text, &sax) || !sax.saw_array) return {};
  return std::move(sax.tags);
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + std::int64_t(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

constexpr Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {std::int64_t(yoe) + era * 400 + (m <= 2), m, d};
}

// The years a timestamp can hold; outside them the current time stands in.
constexpr std::int64_t kMinSeconds = days_from_civil(-262143, 1, 1) * 86400;
constexpr std::int64_t kMaxSeconds = days_from_civil(262143, 1, 1) * 86400 - 1;

std::string rfc3339(std::int64_t seconds, std::uint32_t nanos) {
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  const std::int64_t secs_of_day = seconds - days * 86400;
  const Civil date = civil_from_days(days);
  std::string out = date.year >= 0 && date.year <= 9999 ? fmt::format("{:04}", date.year)
                                                         : fmt::format("{:+05}", date.year);
  out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", date.month, date.day, secs_of_day / 3600,
                     secs_of_day / 60 % 60, secs_of_day % 60);
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  out += "+00:00";
  return out;
}

std::string generated_at(std::int64_t updated_at) {
  if (updated_at >= kMinSeconds && updated_at <= kMaxSeconds) return rfc3339(updated_at, 0);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(now);
  return rfc3339(secs.count(), std::uint32_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs).count()));
}

// ---- Reading the block's title keys ---------------------------------------------------------

// Frees what libyaml allocated on every path out of the reader.
struct YamlParser {
  yaml_parser_t parser;
  YamlParser() { yaml_parser_initialize(&parser); }
  ~YamlParser() { yaml_parser_delete(&parser); }
  YamlParser(const YamlParser&) = delete;
  YamlParser& operator=(const YamlParser&) = delete;
};

struct YamlEvent {
  yaml_event_t event{};
  ~YamlEvent() { yaml_event_delete(&event); }
};

// One value of a "title" key: its bytes in the YAML text, its key's column, and whether it is a
// block scalar (which runs to the start of the line after it).
struct TitleValue {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t column = 0;
  bool block = false;
};

// The values of the "title" keys of the top-level block mapping that hold a text other than
// `title` (or the same text written plain where a reader would take it for a number, a boolean
// or null). Nothing when the YAML does not parse or is not a block mapping. libyaml counts its
// marks in characters; `bytes_at` turns them into byte offsets.
std::optional<std::vector<TitleValue>> stale_title_values(std::string_view yaml, std::string_view title) {
  std::vector<std::size_t> bytes_at;  // the byte offset of each character, and of the end
  {
    const auto* p = reinterpret_cast<const uint8_t*>(yaml.data());
    const auto length = int32_t(yaml.size());
    int32_t i = 0;
    while (i < length) {
      bytes_at.push_back(std::size_t(i));
      UChar32 c;
      U8_NEXT(p, i, length, c);
      if (c < 0) return std::nullopt;
    }
    bytes_at.push_back(yaml.size());
  }
  const auto byte = [&](std::size_t index) { return bytes_at[std::min(index, bytes_at.size() - 1)]; };

  YamlParser guard;
  yaml_parser_set_input_string(&guard.parser, reinterpret_cast<const unsigned char*>(yaml.data()), yaml.size());
  yaml_parser_set_encoding(&guard.parser, YAML_UTF8_ENCODING);
  std::vector<TitleValue> values;
  bool in_mapping = false;
  bool at_key = true;       // the next node of the mapping is a key
  bool title_key = false;   // the key just read is "title"
  std::size_t key_column = 0;
  int nested = 0;           // depth inside a key's or value's own collection
  while (true) {
    YamlEvent ev;
    if (yaml_parser_parse(&guard.parser, &ev.event) == 0) return std::nullopt;
    const yaml_event_t& e = ev.event;
    switch (e.type) {
      case YAML_STREAM_START_EVENT:
      case YAML_DOCUMENT_START_EVENT:
        continue;
      case YAML_STREAM_END_EVENT:
      case YAML_DOCUMENT_END_EVENT:
        if (!in_mapping) return std::nullopt;
        return values;
      default:
        break;
    }
    if (!in_mapping) {
      if (e.type != YAML_MAPPING_START_EVENT || e.data.mapping_start.style != YAML_BLOCK_MAPPING_STYLE) {
        return std::nullopt;
      }
      in_mapping = true;
      continue;
    }
    const bool opens = e.type == YAML_MAPPING_START_EVENT || e.type == YAML_SEQUENCE_START_EVENT;
    const bool closes = e.type == YAML_MAPPING_END_EVENT || e.type == YAML_SEQUENCE_END_EVENT;
    if (nested > 0) {
      nested += opens ? 1 : closes ? -1 : 0;
      if (nested == 0) at_key = !at_key;
      continue;
    }
    if (e.type == YAML_MAPPING_END_EVENT) return values;  // the end of the top-level mapping
    if (opens) {
      nested = 1;
      title_key = false;
      continue;
    }
    if (at_key) {
      title_key = e.type == YAML_SCALAR_EVENT &&
                  std::string_view(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length) == "title";
      key_column = e.start_mark.column;
      at_key = false;
      continue;
    }
    at_key = true;
    if (!title_key || e.type != YAML_SCALAR_EVENT) continue;
    const std::string_view value(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
    const bool plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
    if (value == title && !(plain && core::yaml_plain_resolves_to_non_string(value))) continue;
    values.push_back({.begin = byte(e.start_mark.index),
                      .end = byte(e.end_mark.index),
                      .column = key_column,
                      .block = e.data.scalar.style == YAML_LITERAL_SCALAR_STYLE ||
                               e.data.scalar.style == YAML_FOLDED_SCALAR_STYLE});
  }
}

// The blank lines at the end of a block scalar's span: they stand between it and the next key
// and stay where they are.
std::size_t blank_tail(std::string_view span) {
  std::size_t keep = span.size();
  std::size_t pos = span.size();
  while (pos > 0) {
    const std::size_t nl = pos >= 2 ? span.rfind('\n', pos - 2) : std::string_view::npos;
    const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    const std::string_view line = span.substr(line_start, pos - line_start);
    if (line.find_first_not_of(" \t\r\n") != std::string_view::npos) break;
    keep = line_start;
    pos = line_start;
  }
  return span.size() - keep;
}

}  // namespace

OkfFrontMatter make_okf_front_matter(const database::Node& note) {
  OkfFrontMatter record;
  record.type = okf_type_label(note.node_type);
  record.title = note.title;
  if (note.markdown_content) record.description = okf_description(*note.markdown_content);
  record.tags = parse_tags(note.tags);
  record.generated = {std::string(kGeneratedBy), generated_at(note.updated_at)};
  return record;
}

std::string okf_front_matter(const OkfFrontMatter& record) {
  std::string out = "---\n";
  out += "type: ";
  append_scalar(out, record.type, 0);
  out += "title: ";
  append_scalar(out, record.title, 0);
  if (record.description) {
    out += "description: ";
    append_scalar(out, *record.description, 0);
  }
  if (!record.tags.empty()) {
    out += "tags:\n";
    for (const auto& tag : record.tags) {
      out += "- ";  // the sequence stands in the key's column, not under it
      append_scalar(out, tag, 0);
    }
  }
  out += "generated:\n  by: ";
  append_scalar(out, record.generated.by, 2);
  out += "  at: ";
  append_scalar(out, record.generated.at, 2);
  out += "---\n";
  return out;
}

std::string okf_front_matter(const database::Node& note) { return okf_front_matter(make_okf_front_matter(note)); }

bool has_front_matter_opening(std::string_view text) {
  return text.starts_with("---\n") || text.starts_with("---\r\n");
}

std::optional<std::size_t> find_front_matter_end(std::string_view text) {
  std::size_t pos = text.find('\n');  // the first line is passed over whatever it holds
  while (pos != std::string_view::npos && pos + 1 < text.size()) {
    const std::size_t start = pos + 1;
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n')) {
      line.remove_suffix(1);
    }
    if (line == "---") return end;
    pos = nl;
  }
  return std::nullopt;
}

std::string strip_front_matter(std::string_view text) {
  if (!has_front_matter_opening(text)) return std::string(text);
  const auto end = find_front_matter_end(text);
  if (!end) return std::string(text);
  std::string_view body = text.substr(*end);
  while (!body.empty() && (body.front() == '\r' || body.front() == '\n')) body.remove_prefix(1);
  return std::string(body);
}

std::string ensure_front_matter(const database::Node& note) {
  const std::string content = note.markdown_content.value_or("");
  if (has_front_matter_opening(content)) return content;  // closed or not, it is the user's block
  return okf_front_matter(note) + "\n" + content;
}

std::string preserve_front_matter(std::string_view old_text, std::string_view new_text) {
  if (has_front_matter_opening(new_text)) return std::string(new_text);
  if (!has_front_matter_opening(old_text)) return std::string(new_text);
  const auto end = find_front_matter_end(old_text);
  if (!end) return std::string(new_text);
  const std::string_view block = trim_end_white_space(old_text.substr(0, *end));
  const std::string_view line_end = block.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::string out;
  out.reserve(block.size() + line_end.size() + new_text.size());
  out += block;
  out += line_end;
  out += new_text;
  return out;
}

std::optional<std::string> retitle_front_matter(std::string_view text, std::string_view title) {
  if (!has_front_matter_opening(text)) return std::nullopt;
  const auto end = find_front_matter_end(text);
  if (!end) return std::nullopt;
  const std::size_t open = text.starts_with("---\r\n") ? 5 : 4;
  std::size_t closing = *end;  // the start of the closing line
  if (text[closing - 1] == '\n') --closing;
  closing = text.rfind('\n', closing - 1) + 1;
  if (closing < open) return std::nullopt;
  const std::string_view yaml = text.substr(open, closing - open);
  const auto values = stale_title_values(yaml, title);
  if (!values || values->empty()) return std::nullopt;

  const bool crlf = text.substr(0, *end).find("\r\n") != std::string_view::npos;
  std::string out(text);
  for (auto v = values->rbegin(); v != values->rend(); ++v) {  // from the end: offsets before stay
    std::string scalar;
    append_scalar(scalar, title, v->column);  // ends its last line
    if (crlf) {
      std::string with_cr;
      for (char c : scalar) {
        if (c == '\n') with_cr += '\r';
        with_cr += c;
      }
      scalar = std::move(with_cr);
    }
    const std::string_view line_end = crlf ? "\r\n" : "\n";
    std::size_t begin = open + v->begin;
    std::size_t stop = open + v->end;
    if (v->block) {
      stop -= blank_tail(std::string_view(out).substr(begin, stop - begin));
    } else if (scalar.size() - line_end.size() == scalar.find(line_end)) {  // one line: the rest of the line stays
      scalar.resize(scalar.size() - line_end.size());
    } else {  // a block scalar now: it takes the rest of the line, a comment there included
      const std::size_t yaml_end = closing + out.size() - text.size();
      const std::size_t nl = out.find('\n', stop);
      stop = nl == std::string::npos || nl >= yaml_end ? yaml_end : nl + 1;
    }
    if (begin > 0 && out[begin - 1] == ':') scalar.insert(0, 1, ' ');  // "title:" had no value
    out.replace(begin, stop - begin, scalar);
  }
  return out;
}

std::string okf_type_label(std::string_view node_type) {
  if (node_type.empty()) return "Note";
  const auto* s = reinterpret_cast<const uint8_t*>(node_type.data());
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(s, i, int32_t(node_type.size()), c);
  if (c < 0) return std::string(node_type);
  icu::UnicodeString first(c);
  first.toUpper(icu::Locale::getRoot());
  std::string out;
  first.toUTF8String(out);
  out.append(node_type.substr(std::size_t(i)));
  return out;
}

std::optional<std::string> okf_description(std::string_view markdown) {
  const std::string body = strip_front_matter(markdown);
  std::string_view rest = body;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = core::trim_unicode_white_space(line);
    if (line.empty() || line.front() == '#' || line == "---") continue;
    const auto* s = reinterpret_cast<const uint8_t*>(line.data());
    const auto length = int32_t(line.size());
    int32_t i = 0;
    for (std::size_t n = 0; n < kMaxDescriptionChars && i < length; ++n) {
      UChar32 c;
      U8_NEXT(s, i, length, c);
    }
    return std::string(line.substr(0, std::size_t(i)));
  }
  return std::nullopt;
}

}  // namespace kavex::documents
