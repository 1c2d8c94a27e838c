#pragma once
// Readers of command arguments from parsed JSON values. Each takes one argument's value and
// answers the value it holds, or the reason it was refused; the router wraps a reason as
// "invalid args `{key}` for command `{name}`: {reason}". A reader touches no database or file,
// keeps no state and may run on any thread.
//
// Reasons follow fixed templates, with {found} naming the value met (describe_found):
//   "invalid type: {found}, expected {what}"    "invalid value: {found}, expected {what}"
//   "missing field `{key}`"                     "invalid length {n}, expected {what}"
//   "unknown variant `{name}`, expected {what}"
//
// A record is read by its field table (database/fields.hpp): from an object by key, keys taken
// in ascending byte order (the order in which Json's std::map holds them); unknown keys are
// skipped, the first bad value ends the reading, and only then is the first absent required
// field, in record order, reported. A record is also read from an array, by position in record
// order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "database/inputs.hpp"
#include "database/records.hpp"
#include "themes/themes.hpp"

namespace kavex::commands {

using Json = nlohmann::json;

template <class T>
using ArgResult = core::Result<T, std::string>;

// "null", "boolean `true`", "integer `1`", "floating point `1.5`", "string \"a\"", "sequence",
// "map". A string's quotes, backslashes and control characters are escaped so the reason stays
// one unambiguous line.
std::string describe_found(const Json& value);

// Simple kinds of the router. "Optional" readers take null as none; the router gives none for an
// absent key itself.
ArgResult<std::string> read_text(const Json& value);                   // "a string"
ArgResult<std::optional<std::string>> read_optional_text(const Json& value);
ArgResult<bool> read_flag(const Json& value);                          // "a boolean"
ArgResult<std::optional<bool>> read_optional_flag(const Json& value);
ArgResult<double> read_number(const Json& value);                      // "f64"; integers too
ArgResult<std::optional<std::int32_t>> read_optional_i32(const Json& value);  // "i32"
ArgResult<std::vector<std::string>> read_text_list(const Json& value);  // "a sequence"
ArgResult<std::vector<std::uint8_t>> read_byte_list(const Json& value);  // elements "u8"

// Structured inputs, each under the argument key "input".
ArgResult<database::CreateNodeInput> read_create_node_input(const Json& value);
ArgResult<database::CreateEdgeInput> read_create_edge_input(const Json& value);
ArgResult<database::CreateWorkspaceInput> read_create_workspace_input(const Json& value);
ArgResult<database::CreateStorylineInput> read_create_storyline_input(const Json& value);
ArgResult<themes::CreateThemeInput> read_create_theme_input(const Json& value);
ArgResult<themes::UpdateThemeInput> read_update_theme_input(const Json& value);
// createClassNodes, createIndividualNodes and layout take true, false and grid when left out;
// null is refused for each. An array needs at least its first two elements.
ArgResult<database::ImportOntologyInput> read_import_ontology_input(const Json& value);
ArgResult<database::HttpRequestInput> read_http_request_input(const Json& value);
// A sequence of {id, x, y}; a refused entry names its index: "entry {i}: {reason}".
ArgResult<std::vector<database::NodePosition>> read_node_positions(const Json& value);

// Whole stored records, as the native side writes them ("node", "edge"). No column default is
// applied: every non-optional field is required.
ArgResult<database::Node> read_node(const Json& value);
ArgResult<database::Edge> read_edge(const Json& value);

// "grid" or "hierarchical", or an object whose single key is one of them with a null value.
ArgResult<database::OntologyLayout> read_ontology_layout(const Json& value);

}  // namespace kavex::commands
