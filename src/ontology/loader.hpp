#pragma once
// Reading one ontology file into a model, the syntax chosen by the file's extension. Blocks on
// the file system: workers only. Keeps no state; separate calls may run at the same time.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "ontology/model.hpp"

namespace kavex::ontology {

enum class OntologyFormat { Turtle, RdfXml, JsonLd };

// The JSON-LD file is held whole, and its tree takes about ten times its size.
inline constexpr std::size_t kMaxJsonLdBytes = std::size_t{64} * 1024 * 1024;

// By the lower-cased extension: ttl; rdf, owl, xml; jsonld, json. Nothing for anything else.
std::optional<OntologyFormat> ontology_format_for_extension(std::string_view extension);

// The text after the last '.' of the path's file name; nothing when the name has no '.' or its
// only '.' is its first character.
std::optional<std::string_view> file_extension(std::string_view path);

// Errors: "Cannot determine file extension", "Unsupported ontology format: .{}",
// "Invalid base IRI: {}", "Failed to open file: {}", "Parse error: {}", "Failed to read file: {}",
// "Invalid JSON: {}", "Invalid JSON-LD structure". A failed read gives no model at all.
core::Result<OntologyModel> load_ontology_file(const std::string& path);

}  // namespace kavex::ontology
