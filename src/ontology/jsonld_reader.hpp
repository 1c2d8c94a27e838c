#pragma once
// Our own small JSON-LD reader: it walks the JSON tree as written, without a context, expansion
// or base resolution. Nodes typed as OWL classes become classes, every other node with an "@id"
// an individual; members whose values carry an "@id" become links. Pure: text in, model out.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "ontology/model.hpp"

namespace kavex::ontology {

// Deeper documents are refused before they are built: the tree is recursive, and so is freeing it.
inline constexpr std::size_t kMaxJsonDepth = 256;

// The JSON value of `text`, parsed with a nesting cap. Errors: "Invalid JSON: {}".
core::Result<nlohmann::json> parse_json_capped(std::string_view text);

// The model of a JSON-LD document. Errors: "Invalid JSON: {}", "Invalid JSON-LD structure".
core::Result<OntologyModel> read_jsonld_text(std::string_view text);

std::optional<std::string> jsonld_label(const nlohmann::json& node);
std::optional<std::string> jsonld_comment(const nlohmann::json& node);

}  // namespace kavex::ontology
