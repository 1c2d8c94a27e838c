/*
 * Parses JSON under a nesting cap and turns a JSON-LD document into an ontology model.
 * CappedBuilder receives the parser's events and builds the tree; read_jsonld_text then picks the
 * nodes from it and makes each one with a string @id either a class or an individual, whose
 * references to other nodes become relations. Keys and types are compared as written, since no
 * @context is applied, so a label is found only under the spellings listed here.
 */
#include "ontology/jsonld_reader.hpp"

#include <array>
#include <vector>

namespace kavex::ontology {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kOwlClass = "http://www.w3.org/2002/07/owl#Class";
constexpr std::array<std::string_view, 4> kLabelKeys = {"rdfs:label", "label", "name", "skos:prefLabel"};
constexpr std::array<std::string_view, 4> kCommentKeys = {"rdfs:comment", "comment", "description",
                                                          "dc:description"};

// Builds the tree itself so that it can stop at the nesting cap before going deeper.
class CappedBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& k) {
    // A repeated key keeps its last value, as the DOM parser does.
    pending_ = &(*stack_.back())[k];
    *pending_ = nullptr;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  Json& root() { return root_; }
  const std::optional<std::string>& error() const { return error_; }

 private:
  // Returns the address of the stored value for the stack. These pointers stay good because only
  // the innermost open container grows: an array gets its next element after the child before it
  // was closed and popped.
  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *pending_ = std::move(value);
    return pending_;
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json value) {
    // Checked before the container is stored: with kMaxJsonDepth containers open, one more stops
    // the parse. The message is set here because the parser does not call parse_error when a
    // handler returns false.
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = "nesting deeper than " + std::to_string(kMaxJsonDepth);
      return false;
    }
    stack_.push_back(place(std::move(value)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> stack_;
  // The slot made by key(), waiting for its value; meaningful only between the two events.
  Json* pending_ = nullptr;
  std::optional<std::string> error_;
};

// find gives end() on a value that is no object, so a stray string or number in a graph yields
// null here.
const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_id(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const Json* id = member(value, "@id");
  if (!id || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// Shorter than the lists of label and comment keys: a string under "name" can serve as the label
// and stays a property as well.
bool left_out_of_properties(std::string_view key) {
  return key.starts_with('@') || key == "label" || key == "rdfs:label" || key == "rdfs:comment";
}

}  // namespace

core::Result<Json> parse_json_capped(std::string_view text) {
  CappedBuilder builder;
  // The true demands that nothing follows the JSON value; the false makes comments an error.
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false);
  if (!ok || builder.error()) return core::fail("Invalid JSON: " + builder.error().value_or("parse error"));
  return std::move(builder.root());
}

// Tries the keys in order and goes on when a value is unusable. Of an array only the first element
// counts: [{"@value": "Cat"}, "Chat"] gives Cat.
std::optional<std::string> jsonld_label(const Json& node) {
  for (auto key : kLabelKeys) {
    const Json* value = member(node, key);
    if (!value) continue;
    if (value->is_string()) return value->get<std::string>();
    if (value->is_array() && !value->empty()) {
      const Json& first = value->front();
      if (first.is_string()) return first.get<std::string>();
      if (first.is_object()) {
        const Json* inner = member(first, "@value");
        if (inner && inner->is_string()) return inner->get<std::string>();
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> jsonld_comment(const Json& node) {
  for (auto key : kCommentKeys) {
    const Json* value = member(node, key);
    if (value && value->is_string()) return value->get<std::string>();
  }
  return std::nullopt;
}

core::Result<OntologyModel> read_jsonld_text(std::string_view text) {
  auto parsed = parse_json_capped(text);
  if (!parsed) return std::unexpected(parsed.error());
  const Json& top = *parsed;
  if (!top.is_object()) return core::fail("Invalid JSON-LD structure");
  // Points into parsed, which must outlive the loop over the nodes.
  std::vector<const Json*> nodes;
  // With a graph array, the members of the top object itself are not read as a node.
  if (const Json* graph = member(top, "@graph"); graph && graph->is_array()) {
    for (const auto& node : *graph) nodes.push_back(&node);
  } else {
    nodes.push_back(&top);
  }

  OntologyModel model;
  for (const Json* node : nodes) {
    auto iri = string_id(*node);
    if (!iri) continue;
    std::vector<std::string> types;
    if (const Json* type = member(*node, "@type")) {
      if (type->is_string()) types.push_back(type->get<std::string>());
      else if (type->is_array()) {
        for (const auto& t : *type) {
          if (t.is_string()) types.push_back(t.get<std::string>());
        }
      }
    }
    const bool is_class = std::any_of(types.begin(), types.end(), [](const std::string& t) {
      return t == kOwlClass || t == "owl:Class";
    });
    if (is_class) {
      model.classes.push_back({.iri = *iri, .label = jsonld_label(*node), .description = jsonld_comment(*node)});
      // A class takes no further part: its other keys make neither properties nor relations, even
      // when it has a second type.
      continue;
    }
    OntologyIndividual individual{.iri = *iri};
    for (const auto& [key, value] : node->items()) {  // ascending byte order of the keys
      if (left_out_of_properties(key)) continue;
      if (value.is_string()) {
        individual.properties.emplace_back(key, value.get<std::string>());
      } else if (value.is_number()) {
        individual.properties.emplace_back(key, value.dump());
      } else if (value.is_array()) {
        // Only elements with a string @id count: [{"@id": "ex:b"}, "x"] gives one relation and
        // drops the string.
        for (const auto& element : value) {
          if (auto target = string_id(element)) {
            model.relations.push_back({*iri, std::move(*target), std::string(split_iri(key))});
          }
        }
      } else if (auto target = string_id(value)) {
        model.relations.push_back({*iri, std::move(*target), std::string(split_iri(key))});
      }
    }
    // A node without such a type still becomes an individual, with no class.
    for (const auto& type : types) {
      if (!type.starts_with("http://www.w3.org/2002/07/owl#") && !type.starts_with("owl:")) {
        individual.class_iri = type;
        break;
      }
    }
    individual.label = jsonld_label(*node);
    individual.description = jsonld_comment(*node);
    model.individuals.push_back(std::move(individual));
  }
  return model;
}

}  // namespace kavex::ontology
