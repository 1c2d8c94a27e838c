#pragma once
// The base IRI of an ontology file, against which relative IRIs inside it resolve: "file://"
// and the absolute path, percent-encoded where an IRI may not hold a character, and checked
// against the IRI grammar before any reader sees it. Pure.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kavex::ontology {

// The file IRI of an absolute path: /data/my onto.ttl gives file:///data/my%20onto.ttl.
// Fails with the fault's description when the path is not valid UTF-8 or the result is not an IRI.
core::Result<std::string> file_base_iri(std::string_view absolute_path);

// Why `iri` is not an absolute IRI (scheme, then the characters an IRI may hold, with
// well-formed percent-escapes); nothing when it is one.
std::optional<std::string> iri_fault(std::string_view iri);

}  // namespace kavex::ontology
