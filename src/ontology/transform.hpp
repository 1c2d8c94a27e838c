#pragma once
// Turning an ontology model into what the import stores: a note per new class and individual
// with its generated Markdown text, colour and canvas position; an edge per relation whose two
// ends are notes; and the relations still waiting for an end. Pure: no file, no database; only
// the clock (read once) and the UUID generator. Never fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/inputs.hpp"
#include "database/records.hpp"
#include "ontology/model.hpp"
#include "ontology/text_table.hpp"

namespace kavex::ontology {

// A note stands for the IRI written after this, on a line of its own.
inline constexpr std::string_view kUriLinePrefix = "**URI:** ";

inline constexpr std::string_view kClassColor = "#9333ea";     // class nodes and subclass edges
inline constexpr std::string_view kPropertyColor = "#3b82f6";  // property edges
inline constexpr std::string_view kTypeColor = "#6b7280";      // type edges

struct OntologyTransformOptions {
  std::optional<std::string> workspace_id;
  double origin_x = 100.0;
  double origin_y = 100.0;
  bool create_class_nodes = true;
  bool create_individual_nodes = false;
  database::OntologyLayout layout = database::OntologyLayout::Grid;
};

// A relation between two IRIs that becomes an edge once both ends are notes.
struct OntologyRelation {
  std::string source_iri;
  std::string target_iri;
  std::string link_type;
  std::optional<std::string> color;
  bool operator==(const OntologyRelation&) const = default;
};

struct OntologyTransformResult {
  std::vector<database::Node> nodes;  // individuals first, then classes
  std::vector<database::Edge> edges;  // in the order of the relations they came from
  std::vector<OntologyRelation> pending_relations;
  std::int64_t class_nodes_created = 0;
};

// The key of an edge for duplicate tests: unambiguous whatever the three texts hold.
std::string edge_key(std::string_view source_id, std::string_view target_id, std::string_view link_type);

// `existing_iris` maps the IRIs the workspace's notes stand for to their node ids; new edges
// attach to those notes instead of duplicating them. `pending` are the relations left over from
// earlier imports, in the order read.
OntologyTransformResult transform_ontology(const OntologyModel& model, const OntologyTransformOptions& options,
                                           const TextMap<std::string>& existing_iris,
                                           const std::vector<OntologyRelation>& pending);

}  // namespace kavex::ontology
