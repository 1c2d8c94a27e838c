#pragma once
// The ontology import command body. It blocks: workers only, never the GTK main thread.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json_writer.hpp"
#include "core/result.hpp"
#include "database/inputs.hpp"

namespace kavex::ontology {

// Written with camelCase keys.
struct OntologyImportResult {
  std::int64_t nodes_created = 0;
  std::int64_t edges_created = 0;
  std::int64_t class_nodes_created = 0;
  std::vector<std::string> node_ids;
};
void write_json(core::JsonWriter& out, const OntologyImportResult& result);

core::Result<OntologyImportResult> import_ontology(const database::ImportOntologyInput& input);

}  // namespace kavex::ontology
