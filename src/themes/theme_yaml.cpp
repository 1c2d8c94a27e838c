// Reader, check and writer of the theme document. The reader turns libyaml's event stream into a
// small node tree (scalars keep their text and style, aliases share the anchored node) and then
// maps that tree onto the record; the writer is our own, so its quoting is ours to prove.

#include "themes/theme_yaml.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <yaml.h>

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/utf8.hpp"
#include "core/yaml_scalar.hpp"

namespace kavex::themes {

std::string ThemeError::display() const {
  switch (kind) {  // no default: -Wswitch names a new Kind without a text
    case Kind::Read: return fmt::format("YAML parse error: {}", message);
    case Kind::Invalid: return fmt::format("Invalid theme: {}", message);
  }
  std::unreachable();
}

namespace {

// ---------------------------------------------------------------------------------------------
// Node tree

struct Node {
  enum class Kind { Scalar, Mapping, Sequence };
  Kind kind = Kind::Mapping;
  bool plain = false;  // scalar written without quotes or block indicator
  std::string value;   // scalar text after unescaping
  std::vector<std::pair<const Node*, const Node*>> entries;  // mapping, in document order
  std::size_t line = 0;                                      // 1-based start of the node
  std::size_t column = 0;
};

// An empty plain root or `variables:` reads as a mapping without entries.
const Node kEmptyMapping{};

std::string at(const Node& node) {
  return fmt::format(" at line {} column {}", node.line, node.column);
}

std::string at(const yaml_mark_t& mark) {
  return fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
}

// Frees what libyaml allocated on every path out of the reader.
struct ParserGuard {
  yaml_parser_t parser;
  ParserGuard() { yaml_parser_initialize(&parser); }
  ~ParserGuard() { yaml_parser_delete(&parser); }
  ParserGuard(const ParserGuard&) = delete;
  ParserGuard& operator=(const ParserGuard&) = delete;
};

struct EventGuard {
  yaml_event_t event;
  ~EventGuard() { yaml_event_delete(&event); }
};

std::string syntax_error(const yaml_parser_t& parser) {
  const char* problem = parser.problem != nullptr ? parser.problem : "unknown problem";
  switch (parser.error) {
    case YAML_MEMORY_ERROR: return "out of memory";
    case YAML_READER_ERROR: return fmt::format("{} at byte {}", problem, parser.problem_offset);
    case YAML_SCANNER_ERROR:
    case YAML_PARSER_ERROR:
      if (parser.context != nullptr) {
        return fmt::format("{}{}: {}{}", parser.context, at(parser.context_mark), problem,
                           at(parser.problem_mark));
      }
      return fmt::format("{}{}", problem, at(parser.problem_mark));
    default: return problem;
  }
}

// Owns the tree it builds: the nodes live as long as the builder.
class TreeBuilder {
 public:
  TreeBuilder() = default;
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  // The root of the single document, or nullptr when the stream holds none.
  core::Result<const Node*> build(std::string_view text) {
    ParserGuard guard;
    yaml_parser_t& parser = guard.parser;
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    // Our texts come from JSON strings: never guess UTF-16 from a leading byte pair.
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    bool in_stream = true;
    bool seen_document = false;
    while (in_stream) {
      EventGuard ev;
      if (yaml_parser_parse(&parser, &ev.event) == 0) return core::fail(syntax_error(parser));
      const yaml_event_t& e = ev.event;
      switch (e.type) {
        case YAML_STREAM_END_EVENT: in_stream = false; break;
        case YAML_DOCUMENT_START_EVENT:
          if (seen_document) {
            return core::fail(
                fmt::format("expected a single document, found a second one{}", at(e.start_mark)));
          }
          seen_document = true;
          break;
        case YAML_ALIAS_EVENT: {
          const std::string anchor = reinterpret_cast<const char*>(e.data.alias.anchor);
          const auto found = anchors_.find(anchor);
          // A collection's anchor is known only once it is complete, so no alias forms a cycle.
          if (found == anchors_.end()) {
            return core::fail(fmt::format("unknown anchor `{}`{}", anchor, at(e.start_mark)));
          }
          attach(found->second);
          break;
        }
        case YAML_SCALAR_EVENT: {
          Node& node = make(Node::Kind::Scalar, e.start_mark);
          node.plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
          node.value.assign(reinterpret_cast<const char*>(e.data.scalar.value),
                            e.data.scalar.length);
          remember(e.data.scalar.anchor, node);
          attach(&node);
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          if (open_.size() >= std::size_t(kMaxThemeDepth)) {
            return core::fail(
                fmt::format("nested deeper than {} levels{}", kMaxThemeDepth, at(e.start_mark)));
          }
          const bool mapping = e.type == YAML_MAPPING_START_EVENT;
          Node& node = make(mapping ? Node::Kind::Mapping : Node::Kind::Sequence, e.start_mark);
          const yaml_char_t* anchor =
              mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor;
          open_.push_back(Open{&node, anchor != nullptr ? std::optional<std::string>(
                                                              reinterpret_cast<const char*>(anchor))
                                                        : std::nullopt});
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
          Open done = std::move(open_.back());
          open_.pop_back();
          if (done.anchor) anchors_[*done.anchor] = done.node;
          attach(done.node);
          break;
        }
        default: break;  // stream start, document end, no content
      }
    }
    return root_;
  }

 private:
  struct Open {
    Node* node;
    std::optional<std::string> anchor;
    const Node* key = nullptr;  // key waiting for its value, mappings only
  };

  Node& make(Node::Kind kind, const yaml_mark_t& mark) {
    Node& node = nodes_.emplace_back();
    node.kind = kind;
    node.line = mark.line + 1;
    node.column = mark.column + 1;
    return node;
  }

  void remember(const yaml_char_t* anchor, const Node& node) {
    if (anchor != nullptr) anchors_[reinterpret_cast<const char*>(anchor)] = &node;
  }

  void attach(const Node* node) {
    if (open_.empty()) {
      root_ = node;
      return;
    }
    Open& parent = open_.back();
    if (parent.node->kind != Node::Kind::Mapping) return;  // sequence items are never read
    if (parent.key == nullptr) {
      parent.key = node;
    } else {
      parent.node->entries.emplace_back(parent.key, node);
      parent.key = nullptr;
    }
  }

  std::deque<Node> nodes_;  // deque: attached nodes keep their addresses while it grows
  std::vector<Open> open_;
  std::unordered_map<std::string, const Node*> anchors_;
  const Node* root_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Tree to record

// Messages name where they arise: "variables.bg_canvas: invalid type: ...".
std::string prefixed(std::string_view path, std::string_view message) {
  return path.empty() ? std::string(message) : fmt::format("{}: {}", path, message);
}

std::string joined(std::string_view path, std::string_view key) {
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

bool is_null_word(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// An optional slot whose value is empty, a tilde or null, unquoted, holds nothing.
bool is_absent(const Node& node) {
  return node.kind == Node::Kind::Scalar && node.plain && is_null_word(node.value);
}

// A long value in a message would bury the message.
std::string preview(std::string_view s) {
  constexpr std::size_t kMax = 60;
  if (s.size() <= kMax) return fmt::format("\"{}\"", s);
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("\"{}...\"", s.substr(0, cut));
}

std::string found(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Mapping: return "mapping";
    case Node::Kind::Sequence: return "sequence";
    case Node::Kind::Scalar: return is_absent(node) ? "null" : "string " + preview(node.value);
  }
  std::unreachable();
}

std::unexpected<core::Error> invalid_type(std::string_view path, const Node& node,
                                          std::string_view expected) {
  return core::fail(prefixed(
      path, fmt::format("invalid type: {}, expected {}{}", found(node), expected, at(node))));
}

core::Result<std::string> read_text(const Node& node, std::string_view path) {
  if (node.kind != Node::Kind::Scalar) return invalid_type(path, node, "a string");
  return node.value;
}

core::Result<std::optional<std::string>> read_optional_text(const Node& node,
                                                            std::string_view path) {
  if (is_absent(node)) return std::nullopt;
  auto text = read_text(node, path);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

core::Result<bool> read_bool(const Node& node, std::string_view path) {
  if (node.kind == Node::Kind::Scalar && node.plain) {
    const std::string_view v = node.value;
    if (v == "true" || v == "True" || v == "TRUE") return true;
    if (v == "false" || v == "False" || v == "FALSE") return false;
  }
  return invalid_type(path, node, "a boolean");
}

// The mapping a record is read from; an empty plain value stands for an empty mapping.
core::Result<const Node*> struct_node(const Node& node, std::string_view path,
                                      std::string_view expected) {
  if (node.kind == Node::Kind::Mapping) return &node;
  if (node.kind == Node::Kind::Scalar && node.plain && node.value.empty()) return &kEmptyMapping;
  return invalid_type(path, node, expected);
}

// A key a record's mapping may hold, and whether it must.
struct KnownKey {
  std::string_view key;
  bool required;
};

// Walks a record's mapping in document order: unknown keys are skipped, a known key twice fails
// at its second occurrence, and once the mapping ends the first missing required key fails.
template <std::size_t N, class OnField>
core::Result<void> read_fields(const Node& mapping, std::string_view path,
                               const std::array<KnownKey, N>& fields, OnField on_field) {
  std::array<bool, N> seen{};
  for (const auto& [key, value] : mapping.entries) {
    if (key->kind != Node::Kind::Scalar) return invalid_type(path, *key, "field identifier");
    std::size_t i = 0;
    while (i < N && fields[i].key != key->value) ++i;
    if (i == N) continue;
    if (seen[i]) {
      return core::fail(
          prefixed(path, fmt::format("duplicate field `{}`{}", fields[i].key, at(*key))));
    }
    seen[i] = true;
    if (auto done = on_field(i, *value, joined(path, fields[i].key)); !done) return done;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required && !seen[i]) {
      return core::fail(prefixed(path, fmt::format("missing field `{}`", fields[i].key)));
    }
  }
  return {};
}

// Every text of a record in one table, so reader and writer cannot disagree on keys or order.
struct VariableField {
  std::string_view key;
  std::string ThemeVariables::*required;                 // set for the thirteen required texts
  std::optional<std::string> ThemeVariables::*optional;  // set for the three danger colours
};

constexpr std::array<VariableField, 16> kVariableFields{{
    {"bg_canvas", &ThemeVariables::bg_canvas, nullptr},
    {"bg_surface", &ThemeVariables::bg_surface, nullptr},
    {"bg_surface_alt", &ThemeVariables::bg_surface_alt, nullptr},
    {"bg_elevated", &ThemeVariables::bg_elevated, nullptr},
    {"text_main", &ThemeVariables::text_main, nullptr},
    {"text_secondary", &ThemeVariables::text_secondary, nullptr},
    {"text_muted", &ThemeVariables::text_muted, nullptr},
    {"border_default", &ThemeVariables::border_default, nullptr},
    {"border_subtle", &ThemeVariables::border_subtle, nullptr},
    {"primary_color", &ThemeVariables::primary_color, nullptr},
    {"danger_color", nullptr, &ThemeVariables::danger_color},
    {"danger_bg", nullptr, &ThemeVariables::danger_bg},
    {"danger_border", nullptr, &ThemeVariables::danger_border},
    {"dot_color", &ThemeVariables::dot_color, nullptr},
    {"shadow_sm", &ThemeVariables::shadow_sm, nullptr},
    {"shadow_md", &ThemeVariables::shadow_md, nullptr},
}};

struct EffectField {
  std::string_view key;
  std::optional<std::string> ThemeEffect::*member;
};

constexpr std::array<EffectField, 4> kEffectFields{{
    {"box_shadow", &ThemeEffect::box_shadow},
    {"border_color", &ThemeEffect::border_color},
    {"filter", &ThemeEffect::filter},
    {"background", &ThemeEffect::background},
}};

struct EffectsField {
  std::string_view key;
  std::optional<ThemeEffect> ThemeEffects::*member;
};

constexpr std::array<EffectsField, 6> kEffectsFields{{
    {"node_card", &ThemeEffects::node_card},
    {"node_card_hover", &ThemeEffects::node_card_hover},
    {"node_card_selected", &ThemeEffects::node_card_selected},
    {"edge_glow", &ThemeEffects::edge_glow},
    {"edge_highlighted", &ThemeEffects::edge_highlighted},
    {"edge_selected", &ThemeEffects::edge_selected},
}};

// The known keys of a field table, in its order.
template <class Table>
constexpr auto known_keys(const Table& table, auto is_required) {
  std::array<KnownKey, std::tuple_size_v<Table>> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = {table[i].key, is_required(table[i])};
  return out;
}

constexpr auto kVariableKeys =
    known_keys(kVariableFields, [](const VariableField& f) { return f.required != nullptr; });
constexpr auto kEffectKeys = known_keys(kEffectFields, [](const EffectField&) { return false; });
constexpr auto kEffectsKeys = known_keys(kEffectsFields, [](const EffectsField&) { return false; });

enum TopField { kName, kDisplayName, kDescription, kIsDark, kVariables, kExtras, kEffects };
constexpr std::array<KnownKey, 7> kThemeKeys{{
    {"name", true},
    {"display_name", true},
    {"description", false},
    {"is_dark", true},
    {"variables", true},
    {"extras", false},
    {"effects", false},
}};

// Moves a read value into its slot, or passes the reader's error on.
template <class T, class Slot>
core::Result<void> store(core::Result<T> read, Slot& slot) {
  if (!read) return std::unexpected(std::move(read.error()));
  slot = std::move(*read);
  return {};
}

core::Result<ThemeVariables> read_variables(const Node& node, std::string_view path) {
  auto mapping = struct_node(node, path, "struct ThemeVariables");
  if (!mapping) return std::unexpected(std::move(mapping.error()));
  ThemeVariables vars;
  auto done = read_fields(
      **mapping, path, kVariableKeys,
      [&](std::size_t i, const Node& value, const std::string& key_path) {
        const VariableField& f = kVariableFields[i];
        return f.required != nullptr ? store(read_text(value, key_path), vars.*f.required)
                                     : store(read_optional_text(value, key_path), vars.*f.optional);
      });
  if (!done) return std::unexpected(std::move(done.error()));
  return vars;
}

core::Result<std::optional<ThemeEffect>> read_effect(const Node& node, std::string_view path) {
  if (is_absent(node)) return std::nullopt;
  auto mapping = struct_node(node, path, "struct ThemeEffect");
  if (!mapping) return std::unexpected(std::move(mapping.error()));
  ThemeEffect effect;
  auto done = read_fields(**mapping, path, kEffectKeys,
                          [&](std::size_t i, const Node& value, const std::string& key_path) {
                            return store(read_optional_text(value, key_path),
                                         effect.*kEffectFields[i].member);
                          });
  if (!done) return std::unexpected(std::move(done.error()));
  return std::optional<ThemeEffect>(std::move(effect));
}

core::Result<std::optional<ThemeEffects>> read_effects(const Node& node, std::string_view path) {
  if (is_absent(node)) return std::nullopt;
  auto mapping = struct_node(node, path, "struct ThemeEffects");
  if (!mapping) return std::unexpected(std::move(mapping.error()));
  ThemeEffects effects;
  auto done =
      read_fields(**mapping, path, kEffectsKeys,
                  [&](std::size_t i, const Node& value, const std::string& key_path) {
                    return store(read_effect(value, key_path), effects.*kEffectsFields[i].member);
                  });
  if (!done) return std::unexpected(std::move(done.error()));
  return std::optional<ThemeEffects>(std::move(effects));
}

using Extras = std::map<std::string, std::string>;

core::Result<std::optional<Extras>> read_extras(const Node& node, std::string_view path) {
  if (is_absent(node)) return std::nullopt;
  if (node.kind != Node::Kind::Mapping) return invalid_type(path, node, "a map");
  Extras extras;
  for (const auto& [key, value] : node.entries) {
    auto k = read_text(*key, path);
    if (!k) return std::unexpected(std::move(k.error()));
    auto v = read_text(*value, joined(path, *k));
    if (!v) return std::unexpected(std::move(v.error()));
    extras.insert_or_assign(std::move(*k), std::move(*v));  // the last of a repeated key wins
  }
  return std::optional<Extras>(std::move(extras));
}

core::Result<ThemeYaml> read_theme(const Node& root) {
  auto mapping = struct_node(root, "", "struct ThemeYaml");
  if (!mapping) return std::unexpected(std::move(mapping.error()));
  ThemeYaml t;
  auto done = read_fields(**mapping, "", kThemeKeys,
                          [&](std::size_t i, const Node& value, const std::string& key_path) {
                            switch (TopField(i)) {
                              case kName: return store(read_text(value, key_path), t.name);
                              case kDisplayName:
                                return store(read_text(value, key_path), t.display_name);
                              case kDescription:
                                return store(read_optional_text(value, key_path), t.description);
                              case kIsDark: return store(read_bool(value, key_path), t.is_dark);
                              case kVariables:
                                return store(read_variables(value, key_path), t.variables);
                              case kExtras: return store(read_extras(value, key_path), t.extras);
                              case kEffects: return store(read_effects(value, key_path), t.effects);
                            }
                            std::unreachable();
                          });
  if (!done) return std::unexpected(std::move(done.error()));
  return t;
}

// ---------------------------------------------------------------------------------------------
// Writer

// Decodes one scalar value; -1 on a malformed sequence, an overlong form or a surrogate.
int32_t next_code_point(std::string_view s, std::size_t& i) {
  UChar32 c = 0;
  int32_t index = int32_t(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), index, int32_t(s.size()), c);
  i = std::size_t(index);
  return c;
}

// Characters that begin YAML syntax when they open a plain scalar, plus those that other readers
// take as a number, a merge key or a directive.
constexpr std::string_view kNoPlainStart = " ~-?:,[]{}#&*!|>'\"%@`+.<=0123456789";

// Plain only where no YAML reader could take it for anything but this text.
bool plain_safe(std::string_view s) {
  if (s.empty() || kNoPlainStart.find(s.front()) != std::string_view::npos) return false;
  if (s.back() == ' ' || s.back() == ':') return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos)
    return false;
  return !core::yaml_plain_resolves_to_non_string(s);
}

// Characters a literal block keeps as they are. Line breaks other than LF are normalised by the
// reader, and characters the reader refuses unescaped have no literal form.
bool literal_char(int32_t c) {
  if (c == '\n' || c == '\t') return true;
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c < 0xA0) return false;                      // C1 controls and NEL
  if (c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;  // LS, PS, BOM
  if (c == 0xFFFE || c == 0xFFFF) return false;
  return true;
}

bool literal_safe(std::string_view s) {
  if (s.find('\n') == std::string_view::npos || core::yaml_blank_lines_only(s)) return false;
  // Blanks after the last line that holds anything else: some readers (the interface's among
  // them) take such lines for the block's trailing empty lines and drop them.
  const std::size_t last = s.find_last_not_of(" \t\n");
  if (s.find_first_of(" \t", last + 1) != std::string_view::npos) return false;
  for (std::size_t i = 0; i < s.size();) {
    if (!literal_char(next_code_point(s, i))) return false;
  }
  return true;
}

std::string scalar_text(std::string_view s) {
  if (plain_safe(s)) return std::string(s);
  std::string out;
  core::append_yaml_double_quoted(out, s);
  return out;
}

// libyaml finds a simple key's colon only within 1024 characters of its start.
constexpr std::size_t kMaxSimpleKey = 1000;

class Writer {
 public:
  // `indent` is the column of the key.
  void key(int indent, std::string_view key) {
    const std::string text = scalar_text(key);
    pad(indent);
    if (text.size() > kMaxSimpleKey) {
      out_ += "? ";
      out_ += text;
      out_ += '\n';
      pad(indent);
    } else {
      out_ += text;
    }
    out_ += ':';
  }

  void null_value() { out_ += " null\n"; }
  void bool_value(bool b) { out_ += b ? " true\n" : " false\n"; }
  void open_mapping() { out_ += '\n'; }
  void empty_mapping() { out_ += " {}\n"; }

  void text_value(int indent, std::string_view s) {
    if (plain_safe(s)) {
      out_ += ' ';
      out_ += s;
      out_ += '\n';
    } else if (literal_safe(s)) {
      literal(indent, s);
    } else {
      out_ += ' ';
      core::append_yaml_double_quoted(out_, s);
      out_ += '\n';
    }
  }

  void optional_text(int indent, const std::optional<std::string>& s) {
    if (s) {
      text_value(indent, *s);
    } else {
      null_value();
    }
  }

  std::string& out() { return out_; }

 private:
  void pad(int n) { out_.append(std::size_t(n), ' '); }

  // An explicit indentation indicator lets lines start with spaces and the text start with
  // empty lines; the chomping indicator keeps the trailing line breaks exact.
  void literal(int indent, std::string_view s) {
    const bool ends_in_break = s.back() == '\n';
    const std::string_view body = ends_in_break ? s.substr(0, s.size() - 1) : s;
    const bool more_breaks = ends_in_break && (body.empty() || body.back() == '\n');
    out_ += ends_in_break ? (more_breaks ? " |2+\n" : " |2\n") : " |2-\n";
    std::size_t start = 0;
    while (start <= body.size()) {
      std::size_t end = body.find('\n', start);
      if (end == std::string_view::npos) end = body.size();
      const std::string_view line = body.substr(start, end - start);
      if (!line.empty()) pad(indent + 2);
      out_ += line;
      out_ += '\n';
      start = end + 1;
    }
  }

  std::string out_;
};

// The first text of the record that is not valid UTF-8, by its path.
std::optional<std::string> first_invalid_text(const ThemeYaml& t) {
  auto bad = [](std::string_view s) { return !core::is_valid_utf8(s); };
  if (bad(t.name)) return "name";
  if (bad(t.display_name)) return "display_name";
  if (t.description && bad(*t.description)) return "description";
  for (const VariableField& f : kVariableFields) {
    const bool is_bad = f.required != nullptr
                            ? bad(t.variables.*f.required)
                            : (t.variables.*f.optional && bad(*(t.variables.*f.optional)));
    if (is_bad) return joined("variables", f.key);
  }
  if (t.extras) {
    for (const auto& [k, v] : *t.extras) {
      if (bad(k)) return "a key of extras";
      if (bad(v)) return joined("extras", k);
    }
  }
  if (t.effects) {
    for (const EffectsField& e : kEffectsFields) {
      const auto& effect = (*t.effects).*e.member;
      if (!effect) continue;
      for (const EffectField& f : kEffectFields) {
        const auto& v = (*effect).*f.member;
        if (v && bad(*v)) return joined(joined("effects", e.key), f.key);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

core::Result<ThemeYaml> read_theme_yaml(std::string_view text) {
  if (text.size() > kMaxThemeBytes) {
    return core::fail(fmt::format("the text is {} bytes long, more than the limit of {} bytes",
                                  text.size(), kMaxThemeBytes));
  }
  // Editors on some systems put a byte-order mark in front; the reader would take it for content.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  TreeBuilder builder;
  auto root = builder.build(text);
  if (!root) return std::unexpected(std::move(root.error()));
  // A stream of nothing but comments or white space holds no document: an empty mapping.
  return read_theme(*root != nullptr ? **root : kEmptyMapping);
}

std::optional<std::string> check_theme_color(std::string_view value, std::string_view key) {
  if (value.empty()) return fmt::format("{} cannot be empty", key);
  if (value.starts_with('#') || value.starts_with("rgb") || value.starts_with("hsl") ||
      value.starts_with("var(")) {
    return std::nullopt;
  }
  if (value == "inherit" || value == "currentColor" || value == "transparent") return std::nullopt;
  // Named colours: a word of letters in any script.
  bool all_alphabetic = value.size() <= std::size_t(INT32_MAX);
  for (std::size_t i = 0; all_alphabetic && i < value.size();) {
    const int32_t c = next_code_point(value, i);
    all_alphabetic = c >= 0 && u_isUAlphabetic(c);
  }
  if (all_alphabetic) return std::nullopt;
  return fmt::format("{} has invalid color format: {}", key, value);
}

core::Result<ThemeYaml, ThemeError> parse_theme_yaml(std::string_view text) {
  auto read = read_theme_yaml(text);
  if (!read)
    return std::unexpected(ThemeError{ThemeError::Kind::Read, std::move(read.error().text)});
  ThemeYaml& theme = *read;
  auto invalid = [](std::string message) {
    return std::unexpected(ThemeError{ThemeError::Kind::Invalid, std::move(message)});
  };
  if (theme.name.empty()) return invalid("Theme name cannot be empty");
  if (theme.name.find(' ') != std::string::npos) {
    return invalid("Theme name cannot contain spaces (use kebab-case)");
  }
  for (char c : theme.name) {
    // Bytewise is enough: every byte of a non-ASCII character is outside these ranges.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
      return invalid("Theme name must be lowercase alphanumeric with hyphens only");
    }
  }
  if (theme.display_name.empty()) return invalid("Theme display_name cannot be empty");
  const std::pair<std::string_view, const std::string*> tested[] = {
      {"bg_canvas", &theme.variables.bg_canvas},
      {"bg_surface", &theme.variables.bg_surface},
      {"text_main", &theme.variables.text_main},
      {"primary_color", &theme.variables.primary_color},
  };
  for (const auto& [key, value] : tested) {
    if (auto message = check_theme_color(*value, key)) return invalid(std::move(*message));
  }
  return std::move(theme);
}

core::Result<std::string> write_theme_yaml(const ThemeYaml& theme) {
  if (auto path = first_invalid_text(theme)) {
    return core::fail(fmt::format("{} is not valid UTF-8", *path));
  }
  Writer w;
  w.key(0, "name");
  w.text_value(0, theme.name);
  w.key(0, "display_name");
  w.text_value(0, theme.display_name);
  w.key(0, "description");
  w.optional_text(0, theme.description);
  w.key(0, "is_dark");
  w.bool_value(theme.is_dark);
  w.key(0, "variables");
  w.open_mapping();
  for (const VariableField& f : kVariableFields) {
    w.key(2, f.key);
    if (f.required != nullptr) {
      w.text_value(2, theme.variables.*f.required);
    } else {
      w.optional_text(2, theme.variables.*f.optional);
    }
  }
  w.key(0, "extras");
  if (!theme.extras) {
    w.null_value();
  } else if (theme.extras->empty()) {
    w.empty_mapping();
  } else {
    w.open_mapping();
    for (const auto& [k, v] : *theme.extras) {
      w.key(2, k);
      w.text_value(2, v);
    }
  }
  w.key(0, "effects");
  if (!theme.effects) {
    w.null_value();
  } else {
    w.open_mapping();
    for (const EffectsField& e : kEffectsFields) {
      w.key(2, e.key);
      const std::optional<ThemeEffect>& effect = (*theme.effects).*e.member;
      if (!effect) {
        w.null_value();
        continue;
      }
      w.open_mapping();
      for (const EffectField& f : kEffectFields) {
        w.key(4, f.key);
        w.optional_text(4, (*effect).*f.member);
      }
    }
  }
  std::string& out = w.out();
  if (out.size() > kMaxThemeBytes) {
    return core::fail(
        fmt::format("the written theme is {} bytes long, more than the limit of {} bytes",
                    out.size(), kMaxThemeBytes));
  }
  return std::move(out);
}

}  // namespace kavex::themes
