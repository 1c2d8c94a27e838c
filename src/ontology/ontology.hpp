#pragma once
// The ontology import command: a Turtle, RDF/XML or JSON-LD file, or a folder of them, becomes a
// note per class (and, when asked, per individual) with edges for its relations. Relations whose
// other end has no note yet are kept per workspace and become edges in a later import. Blocks on
// the file system and the pool: workers only, never the GTK main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json_writer.hpp"
#include "core/result.hpp"
#include "database/fields.hpp"
#include "database/inputs.hpp"
#include "database/pool.hpp"
#include "ontology/text_table.hpp"

namespace kavex::ontology {

// Written with camelCase keys (see its field table, below), in this order.
struct OntologyImportResult {
  std::int64_t nodes_created = 0;
  std::int64_t edges_created = 0;
  std::int64_t class_nodes_created = 0;
  std::vector<std::string> node_ids;
};
void write_json(core::JsonWriter& out, const OntologyImportResult& result);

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

namespace kavex::database {

template <>
struct RecordFields<ontology::OntologyImportResult> {
  static constexpr std::string_view name = "OntologyImportResult";
  static constexpr std::tuple fields{
      field(&ontology::OntologyImportResult::nodes_created, "nodesCreated"),
      field(&ontology::OntologyImportResult::edges_created, "edgesCreated"),
      field(&ontology::OntologyImportResult::class_nodes_created, "classNodesCreated"),
      field(&ontology::OntologyImportResult::node_ids, "nodeIds"),
  };
};

}  // namespace kavex::database
