// NOT BUILT YET: the ontology import answers "not implemented: import_ontology" until the
// ontology subsystem lands; it replaces this file, and the router needs no change.

#include "core/not_implemented.hpp"
#include "ontology/ontology.hpp"

namespace kavex::ontology {

void write_json(core::JsonWriter& out, const OntologyImportResult& result) {
  out.begin_object();
  out.field("nodesCreated", result.nodes_created);
  out.field("edgesCreated", result.edges_created);
  out.field("classNodesCreated", result.class_nodes_created);
  out.key("nodeIds").begin_array();
  for (const auto& id : result.node_ids) out.value(id);
  out.end_array();
  out.end_object();
}

core::Result<OntologyImportResult> import_ontology(const database::ImportOntologyInput&) {
  return core::not_implemented("import_ontology");
}

}  // namespace kavex::ontology
