/*
 * Turns a YAML text into a tree by pulling libyaml's events one at a time and building nodes
 * recursively. document() checks the two opening events, lets node() build the root, then requires
 * the two closing events, so a second document in the stream is refused. All steps share one
 * parser that moves forward through the text, so a reader yields its document once. A failure
 * travels up as an empty optional, with the reason in the caller's string.
 */
#pragma once
// A YAML node tree as libyaml's parser reads it, for tests that read written YAML back.

#include <yaml.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavex::documents {

// A YAML node as libyaml's parser reads it: scalars, sequences and mappings with scalar keys.
struct YamlNode {
  // Decides which of the three fields below is filled; the other two stay empty.
  enum class Kind { Scalar, Sequence, Mapping } kind = Kind::Scalar;
  std::string scalar;
  std::vector<YamlNode> items;
  // A vector keeps the order of the text and repeated keys; get() finds the first of them.
  std::vector<std::pair<std::string, YamlNode>> entries;

  // The pointer leads into this node's own entries, so it holds while the node lives unchanged. A
  // missing key gives null, as does a scalar or a sequence.
  const YamlNode* get(std::string_view key) const {
    for (const auto& [k, v] : entries) {
      if (k == key) return &v;
    }
    return nullptr;
  }
};

class YamlReader {
 public:
  explicit YamlReader(std::string_view text) {
    yaml_parser_initialize(&parser_);
    // libyaml keeps a pointer to these bytes and makes no copy: the text must outlive the reader.
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~YamlReader() { yaml_parser_delete(&parser_); }
  // A copy would make two destructors free the same parser buffers.
  YamlReader(const YamlReader&) = delete;
  YamlReader& operator=(const YamlReader&) = delete;

  // The one document of the stream, or the parser's complaint.
  std::optional<YamlNode> document(std::string& problem) {
    yaml_event_t e;
    // An empty text has no document start, so it ends here as an unexpected event.
    if (!next(e, YAML_STREAM_START_EVENT, problem) || !next(e, YAML_DOCUMENT_START_EVENT, problem)) return {};
    auto root = node(problem);
    if (!root || !next(e, YAML_DOCUMENT_END_EVENT, problem) || !next(e, YAML_STREAM_END_EVENT, problem)) return {};
    return root;
  }

 private:
  bool pull(yaml_event_t& e, std::string& problem) {
    if (!yaml_parser_parse(&parser_, &e)) {
      problem = parser_.problem ? parser_.problem : "parse error";
      return false;
    }
    return true;
  }
  bool next(yaml_event_t& e, yaml_event_type_t want, std::string& problem) {
    if (!pull(e, problem)) return false;
    // The type is read before the delete, which clears the event.
    const bool ok = e.type == want;
    yaml_event_delete(&e);
    if (!ok) problem = "unexpected event";
    return ok;
  }
  std::optional<YamlNode> node(std::string& problem) {
    yaml_event_t e;
    if (!pull(e, problem)) return {};
    return node_from(e, problem);
  }
  // Takes over the event and deletes it on every path, after copying out the type and the text.
  std::optional<YamlNode> node_from(yaml_event_t& e, std::string& problem) {
    YamlNode out;
    const auto type = e.type;
    if (type == YAML_SCALAR_EVENT) {
      out.scalar.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
    }
    yaml_event_delete(&e);
    if (type == YAML_SCALAR_EVENT) return out;
    if (type != YAML_SEQUENCE_START_EVENT && type != YAML_MAPPING_START_EVENT) {
      problem = "unexpected event";
      return {};
    }
    out.kind = type == YAML_SEQUENCE_START_EVENT ? YamlNode::Kind::Sequence : YamlNode::Kind::Mapping;
    const auto end = type == YAML_SEQUENCE_START_EVENT ? YAML_SEQUENCE_END_EVENT : YAML_MAPPING_END_EVENT;
    while (true) {
      yaml_event_t item;
      if (!pull(item, problem)) return {};
      // Nested collections consume their own end events, so this one closes the collection being
      // read.
      if (item.type == end) {
        yaml_event_delete(&item);
        return out;
      }
      auto child = node_from(item, problem);
      if (!child) return {};
      if (out.kind == YamlNode::Kind::Sequence) {
        out.items.push_back(std::move(*child));
        continue;
      }
      auto value = node(problem);
      if (!value) return {};
      out.entries.emplace_back(std::move(child->scalar), std::move(*value));
    }
  }

  yaml_parser_t parser_;
};

}  // namespace kavex::documents
