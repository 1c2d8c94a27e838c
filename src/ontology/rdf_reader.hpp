#pragma once
// Turtle and RDF/XML through raptor2, locked down: no network, no file other than the one
// given, no external entities, every URI the parser would fetch refused. The file is streamed
// in 8192-byte chunks and its statements go to the vocabulary interpretation. Blocks on the file
// system: workers only. Separate calls may run at the same time.

#include <string>

#include "core/result.hpp"
#include "ontology/model.hpp"

namespace kavex::ontology {

enum class RdfSyntax { Turtle, RdfXml };

// The model of the regular file at `path`; relative IRIs resolve against the file's own IRI.
// Errors: "Failed to open file: {}", "Invalid base IRI: {}", "Parse error: {}" (the first error
// raptor reports; no model then), "Parse error at line {n}: escape {\uXXXX as written} is not a
// character" (a Turtle escape of a surrogate, which raptor decodes into bytes that are not UTF-8).
core::Result<OntologyModel> read_rdf_file(const std::string& path, RdfSyntax syntax);

}  // namespace kavex::ontology
