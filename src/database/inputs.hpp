#pragma once
// The structured inputs that a command takes whole under its argument "input" (a list of note
// positions under "positions"), and the layout choice of the ontology import. Plain values in
// record order (the order of the positional form too), each with its field table;
// commands/arg_readers reads them from JSON. Only ImportOntologyInput has defaults: its member
// initialisers are the values a left-out key takes.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/fields.hpp"

namespace kavex::database {

// JSON names "grid" and "hierarchical".
enum class OntologyLayout { Grid, Hierarchical };

template <>
struct VariantNames<OntologyLayout> {
  static constexpr std::array<std::string_view, 2> names{"grid", "hierarchical"};
};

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

// One note's place on the canvas, an entry of `update_node_positions`.
struct NodePosition {
  std::string id;
  double x = 0.0;
  double y = 0.0;

  bool operator==(const NodePosition&) const = default;
};

struct HttpRequestInput {
  std::string url;
  std::string method;
  std::map<std::string, std::string> headers;  // required, possibly empty
  std::optional<std::string> body;
  std::optional<std::uint64_t> timeout_ms;  // no default here: none when left out

  bool operator==(const HttpRequestInput&) const = default;
};

struct CreateThemeInput {
  std::string name;  // the row's name; not compared with the document's own name
  std::string display_name;
  std::string yaml_content;  // stored as sent once the theme check accepts it
  std::optional<std::string> workspace_id;
};

struct UpdateThemeInput {
  std::string id;
  std::string yaml_content;
  std::string display_name;
};

// ---- The field tables, in record order ----

template <>
struct RecordFields<CreateNodeInput> {
  static constexpr std::string_view name = "CreateNodeInput";
  static constexpr std::tuple fields{
      field(&CreateNodeInput::title, "title"),
      field(&CreateNodeInput::file_path, "file_path"),
      field(&CreateNodeInput::markdown_content, "markdown_content"),
      field(&CreateNodeInput::node_type, "node_type"),
      field(&CreateNodeInput::canvas_x, "canvas_x"),
      field(&CreateNodeInput::canvas_y, "canvas_y"),
      field(&CreateNodeInput::width, "width"),
      field(&CreateNodeInput::height, "height"),
      field(&CreateNodeInput::tags, "tags"),
      field(&CreateNodeInput::workspace_id, "workspace_id"),
      field(&CreateNodeInput::color_theme, "color_theme"),
  };
};

template <>
struct RecordFields<CreateEdgeInput> {
  static constexpr std::string_view name = "CreateEdgeInput";
  static constexpr std::tuple fields{
      field(&CreateEdgeInput::source_node_id, "source_node_id"),
      field(&CreateEdgeInput::target_node_id, "target_node_id"),
      field(&CreateEdgeInput::label, "label"),
      field(&CreateEdgeInput::link_type, "link_type"),
      field(&CreateEdgeInput::color, "color"),
      field(&CreateEdgeInput::storyline_id, "storyline_id"),
      field(&CreateEdgeInput::directed, "directed"),
  };
};

template <>
struct RecordFields<CreateWorkspaceInput> {
  static constexpr std::string_view name = "CreateWorkspaceInput";
  static constexpr std::tuple fields{
      field(&CreateWorkspaceInput::id, "id"),
      field(&CreateWorkspaceInput::name, "name"),
      field(&CreateWorkspaceInput::color, "color"),
  };
};

template <>
struct RecordFields<CreateStorylineInput> {
  static constexpr std::string_view name = "CreateStorylineInput";
  static constexpr std::tuple fields{
      field(&CreateStorylineInput::title, "title"),
      field(&CreateStorylineInput::description, "description"),
      field(&CreateStorylineInput::color, "color"),
      field(&CreateStorylineInput::workspace_id, "workspace_id"),
  };
};

// The three flags and the layout are defaulted, not optional: null fails their readers, while a
// left-out key keeps the member initialiser.
template <>
struct RecordFields<ImportOntologyInput> {
  static constexpr std::string_view name = "ImportOntologyInput";
  static constexpr std::tuple fields{
      field(&ImportOntologyInput::file_path, "filePath"),
      field(&ImportOntologyInput::workspace_id, "workspaceId"),
      defaulted(&ImportOntologyInput::create_class_nodes, "createClassNodes"),
      defaulted(&ImportOntologyInput::create_individual_nodes, "createIndividualNodes"),
      defaulted(&ImportOntologyInput::layout, "layout"),
  };
};

template <>
struct RecordFields<NodePosition> {
  static constexpr std::string_view name = "NodePosition";
  static constexpr std::tuple fields{
      field(&NodePosition::id, "id"),
      field(&NodePosition::x, "x"),
      field(&NodePosition::y, "y"),
  };
};

template <>
struct RecordFields<HttpRequestInput> {
  static constexpr std::string_view name = "HttpRequestInput";
  static constexpr std::tuple fields{
      field(&HttpRequestInput::url, "url"),
      field(&HttpRequestInput::method, "method"),
      field(&HttpRequestInput::headers, "headers"),
      field(&HttpRequestInput::body, "body"),
      field(&HttpRequestInput::timeout_ms, "timeout_ms"),
  };
};

template <>
struct RecordFields<CreateThemeInput> {
  static constexpr std::string_view name = "CreateThemeInput";
  static constexpr std::tuple fields{
      field(&CreateThemeInput::name, "name"),
      field(&CreateThemeInput::display_name, "display_name"),
      field(&CreateThemeInput::yaml_content, "yaml_content"),
      field(&CreateThemeInput::workspace_id, "workspace_id"),
  };
};

template <>
struct RecordFields<UpdateThemeInput> {
  static constexpr std::string_view name = "UpdateThemeInput";
  static constexpr std::tuple fields{
      field(&UpdateThemeInput::id, "id"),
      field(&UpdateThemeInput::yaml_content, "yaml_content"),
      field(&UpdateThemeInput::display_name, "display_name"),
  };
};

}  // namespace kavex::database
