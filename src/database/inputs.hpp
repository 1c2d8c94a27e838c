#pragma once
// The structured inputs that a command takes whole under its argument "input", and the layout
// choice of the ontology import. Plain values in record order (the order of the positional form
// too); commands/arg_readers reads them from JSON. Only ImportOntologyInput has defaults: its
// member initialisers are the values a left-out key takes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kavex::database {

// JSON names "grid" and "hierarchical".
enum class OntologyLayout { Grid, Hierarchical };

struct CreateNodeInput {
  std::string title;
  std::optional<std::string> file_path;
  std::optional<std::string> markdown_content;
  std::optional<std::string> node_type;
  double canvas_x = 0.0;
  double canvas_y = 0.0;
  std::optional<double> width;
  std::optional<double> height;
  std::optional<std::vector<std::string>> tags;  // the list itself, unlike Node's stored text
  std::optional<std::string> workspace_id;
  std::optional<std::string> color_theme;

  bool operator==(const CreateNodeInput&) const = default;
};

struct CreateEdgeInput {
  std::string source_node_id;
  std::string target_node_id;
  std::optional<std::string> label;
  std::optional<std::string> link_type;
  std::optional<std::string> color;
  std::optional<std::string> storyline_id;
  std::optional<bool> directed;

  bool operator==(const CreateEdgeInput&) const = default;
};

struct CreateWorkspaceInput {
  std::string id;
  std::string name;
  std::optional<std::string> color;

  bool operator==(const CreateWorkspaceInput&) const = default;
};

struct CreateStorylineInput {
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> color;
  std::optional<std::string> workspace_id;

  bool operator==(const CreateStorylineInput&) const = default;
};

// camelCase keys: filePath, workspaceId, createClassNodes, createIndividualNodes, layout.
struct ImportOntologyInput {
  std::string file_path;
  std::optional<std::string> workspace_id;
  bool create_class_nodes = true;
  bool create_individual_nodes = false;
  OntologyLayout layout = OntologyLayout::Grid;

  bool operator==(const ImportOntologyInput&) const = default;
};

struct HttpRequestInput {
  std::string url;
  std::string method;
  std::map<std::string, std::string> headers;  // required, possibly empty
  std::optional<std::string> body;
  std::optional<std::uint64_t> timeout_ms;  // no default here: none when left out

  bool operator==(const HttpRequestInput&) const = default;
};

}  // namespace kavex::database
