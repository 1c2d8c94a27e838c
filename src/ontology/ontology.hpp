#pragma once
// The ontology import command: a Turtle, RDF/XML or JSON-LD file, or a folder of them, becomes a
// note per class (and, when asked, per individual) with edges for its relations. Relations whose
// other end has no note yet are kept per workspace and become edges in a later import. Blocks on
// the file system and the pool: workers only, never the GTK main thread.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "database/inputs.hpp"
#include "database/pool.hpp"
#include "database/results.hpp"
#include "ontology/text_table.hpp"

namespace kavex::ontology {

// The import's counts and new note ids, with its field table (camelCase keys) and its writer in
// database/results.hpp.
using database::OntologyImportResult;
using database::write_json;

// Imports into the workspace of `input` (no workspace when it has none). Imports into one
// workspace run one at a time, so an IRI never gets two notes. Errors, in the order checked:
// "Ontology file/directory does not exist", the vault guard's texts, "Failed to parse ontology:
// {}", "No ontology data found in directory", the database's texts, "Failed to create nodes: {}",
// "Failed to create edges: {}", "Failed to keep pending relations: {}".
core::Result<OntologyImportResult> import_ontology(database::Pool& pool, const database::ImportOntologyInput& input);

// (node id, note text) rows to IRI -> node id, by each note's first "**URI:** " line.
TextMap<std::string> index_existing_iris(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& rows);

}  // namespace kavex::ontology
