#include "database/records.hpp"

#include <utility>

namespace kavex::database {

namespace {

// Every decoder reads all its fields first and looks at the decoder once: its first failure sticks.
template <class T>
DbResult<T> finish(const RowDecoder& d, T&& record) {
  if (!d.ok()) return std::unexpected(d.status().error());
  return std::move(record);
}

std::size_t size_of(const std::optional<std::string>& text) { return text ? text->size() : 0; }

}  // namespace

// ---- Row decoders ----

DbResult<Node> node_from_row(const Row& row) {
  RowDecoder d(row);
  Node n;
  n.id = d.text("id");
  n.title = d.text("title");
  n.file_path = d.optional_text("file_path");
  n.markdown_content = d.optional_text("markdown_content");
  n.node_type = d.text("node_type");
  n.canvas_x = d.real("canvas_x");
  n.canvas_y = d.real("canvas_y");
  n.width = d.real("width");
  n.height = d.real("height");
  n.z_index = d.int32("z_index");
  n.color_theme = d.optional_text("color_theme");
  n.is_collapsed = d.flag("is_collapsed");
  n.tags = d.optional_text("tags");
  n.workspace_id = d.optional_text("workspace_id");
  n.checksum = d.optional_text("checksum");
  n.created_at = d.int64("created_at");
  n.updated_at = d.int64("updated_at");
  n.deleted_at = d.optional_int64("deleted_at");
  return finish(d, std::move(n));
}

DbResult<Edge> edge_from_row(const Row& row) {
  RowDecoder d(row);
  Edge e;
  e.id = d.text("id");
  e.source_node_id = d.text("source_node_id");
  e.target_node_id = d.text("target_node_id");
  e.label = d.optional_text("label");
  e.link_type = d.text("link_type");
  e.weight = d.real("weight");
  e.color = d.optional_text("color");
  e.storyline_id = d.optional_text("storyline_id");
  e.created_at = d.int64("created_at");
  e.directed = d.flag("directed");
  return finish(d, std::move(e));
}

DbResult<Workspace> workspace_from_row(const Row& row) {
  RowDecoder d(row);
  Workspace w;
  w.id = d.text("id");
  w.name = d.text("name");
  w.color = d.optional_text("color");
  w.vault_path = d.optional_text("vault_path");
  w.sync_enabled = d.flag("sync_enabled");
  w.created_at = d.int64("created_at");
  w.updated_at = d.int64("updated_at");
  return finish(d, std::move(w));
}

DbResult<Storyline> storyline_from_row(const Row& row) {
  RowDecoder d(row);
  Storyline s;
  s.id = d.text("id");
  s.title = d.text("title");
  s.description = d.optional_text("description");
  s.color = d.optional_text("color");
  s.workspace_id = d.optional_text("workspace_id");
  s.created_at = d.int64("created_at");
  s.updated_at = d.int64("updated_at");
  return finish(d, std::move(s));
}

DbResult<StorylineNode> storyline_node_from_row(const Row& row) {
  RowDecoder d(row);
  StorylineNode m;
  m.id = d.text("id");
  m.storyline_id = d.text("storyline_id");
  m.node_id = d.text("node_id");
  m.sequence_order = d.int32("sequence_order");
  return finish(d, std::move(m));
}

DbResult<Theme> theme_from_row(const Row& row) {
  RowDecoder d(row);
  Theme t;
  t.id = d.text("id");
  t.name = d.text("name");
  t.display_name = d.text("display_name");
  t.yaml_content = d.text("yaml_content");
  t.is_builtin = d.int32("is_builtin");
  t.workspace_id = d.optional_text("workspace_id");
  t.created_at = d.int64("created_at");
  t.updated_at = d.int64("updated_at");
  return finish(d, std::move(t));
}

// ---- JSON ----

void write_json(core::JsonWriter& out, const Node& n) {
  out.begin_object()
      .field("id", n.id)
      .field("title", n.title)
      .field("file_path", n.file_path)
      .field("markdown_content", n.markdown_content)
      .field("node_type", n.node_type)
      .field("canvas_x", n.canvas_x)
      .field("canvas_y", n.canvas_y)
      .field("width", n.width)
      .field("height", n.height)
      .field("z_index", n.z_index)
      .field("color_theme", n.color_theme)
      .field("is_collapsed", n.is_collapsed)
      .field("tags", n.tags)
      .field("workspace_id", n.workspace_id)
      .field("checksum", n.checksum)
      .field("created_at", n.created_at)
      .field("updated_at", n.updated_at)
      .field("deleted_at", n.deleted_at)
      .end_object();
}

void write_json(core::JsonWriter& out, const Edge& e) {
  out.begin_object()
      .field("id", e.id)
      .field("source_node_id", e.source_node_id)
      .field("target_node_id", e.target_node_id)
      .field("label", e.label)
      .field("link_type", e.link_type)
      .field("weight", e.weight)
      .field("color", e.color)
      .field("storyline_id", e.storyline_id)
      .field("created_at", e.created_at)
      .field("directed", e.directed)
      .end_object();
}

void write_json(core::JsonWriter& out, const Workspace& w) {
  out.begin_object()
      .field("id", w.id)
      .field("name", w.name)
      .field("color", w.color)
      .field("vault_path", w.vault_path)
      .field("sync_enabled", w.sync_enabled)
      .field("created_at", w.created_at)
      .field("updated_at", w.updated_at)
      .end_object();
}

void write_json(core::JsonWriter& out, const Storyline& s) {
  out.begin_object()
      .field("id", s.id)
      .field("title", s.title)
      .field("description", s.description)
      .field("color", s.color)
      .field("workspace_id", s.workspace_id)
      .field("created_at", s.created_at)
      .field("updated_at", s.updated_at)
      .end_object();
}

void write_json(core::JsonWriter& out, const StorylineNode& m) {
  out.begin_object()
      .field("id", m.id)
      .field("storyline_id", m.storyline_id)
      .field("node_id", m.node_id)
      .field("sequence_order", m.sequence_order)
      .end_object();
}

void write_json(core::JsonWriter& out, const Theme& t) {
  out.begin_object()
      .field("id", t.id)
      .field("name", t.name)
      .field("display_name", t.display_name)
      .field("yaml_content", t.yaml_content)
      .field("is_builtin", t.is_builtin)
      .field("workspace_id", t.workspace_id)
      .field("created_at", t.created_at)
      .field("updated_at", t.updated_at)
      .end_object();
}

void write_json(core::JsonWriter& out, const FileWithChecksum& f) {
  out.begin_object().field("content", f.content).field("checksum", f.checksum).end_object();
}

void write_json(core::JsonWriter& out, const SkippedFile& s) {
  out.begin_object().field("path", s.path).field("reason", s.reason).end_object();
}

void write_json(core::JsonWriter& out, const ImportVaultResult& r) {
  out.begin_object().key("nodes");
  write_json(out, r.nodes);
  out.key("skipped");
  write_json(out, r.skipped);
  out.end_object();
}

void write_json(core::JsonWriter& out, const RelinkedNode& r) {
  out.begin_object().field("id", r.id).field("content", r.content).end_object();
}

void write_json(core::JsonWriter& out, const TitleUpdateResult& r) {
  out.begin_object().field("filePath", r.file_path).key("relinked");
  write_json(out, r.relinked);
  out.end_object();
}

// Keys and numbers of a Node come to about 330 bytes; texts add their own length (more only
// where they need escapes).
std::size_t json_size_hint(const Node& n) {
  return 360 + n.id.size() + n.title.size() + size_of(n.file_path) + size_of(n.markdown_content) +
         n.node_type.size() + size_of(n.color_theme) + size_of(n.tags) + size_of(n.workspace_id) +
         size_of(n.checksum);
}

std::size_t json_size_hint(const Theme& t) {
  return 160 + t.id.size() + t.name.size() + t.display_name.size() + t.yaml_content.size() +
         size_of(t.workspace_id);
}

std::size_t json_size_hint(const ImportVaultResult& r) {
  return 24 + json_size_hint(r.nodes) + json_size_hint(r.skipped);
}

}  // namespace kavex::database
