#pragma once
// The records that travel between the database, the commands and the interface: the stored rows
// (each with its strict row decoder) and the records that exist only as command results (those
// of the subsystems' own commands are in results.hpp). Plain values that own their texts. Every
// record is written as compact JSON with its keys in field order, every key present, null for an
// absent value or a non-finite number; writing cannot fail.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_writer.hpp"
#include "database/connection.hpp"
#include "database/fields.hpp"

namespace kavex::database {

// A note on the canvas. The row's `frame_id` and `wikilink_synced_hash` are not carried.
struct Node {
  std::string id;
  std::string title;
  std::optional<std::string> file_path;
  std::optional<std::string> markdown_content;
  std::string node_type;
  double canvas_x = 0.0;
  double canvas_y = 0.0;
  double width = 0.0;
  double height = 0.0;
  std::int32_t z_index = 0;
  std::optional<std::string> color_theme;
  bool is_collapsed = false;
  std::optional<std::string> tags;  // the stored text of a JSON array, never parsed here
  std::optional<std::string> workspace_id;
  std::optional<std::string> checksum;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> deleted_at;  // absent while the note is live

  bool operator==(const Node&) const = default;
};

// A typed link between two notes.
struct Edge {
  std::string id;
  std::string source_node_id;
  std::string target_node_id;
  std::optional<std::string> label;
  std::string link_type;
  double weight = 0.0;
  std::optional<std::string> color;
  std::optional<std::string> storyline_id;
  std::int64_t created_at = 0;
  bool directed = false;

  bool operator==(const Edge&) const = default;
};

struct Workspace {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  std::optional<std::string> vault_path;
  bool sync_enabled = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const Workspace&) const = default;
};

// The row's `sort_order` orders listings only; the record does not carry it.
struct Storyline {
  std::string id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> color;
  std::optional<std::string> workspace_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const Storyline&) const = default;
};

// One note's place in a storyline.
struct StorylineNode {
  std::string id;
  std::string storyline_id;
  std::string node_id;
  std::int32_t sequence_order = 0;

  bool operator==(const StorylineNode&) const = default;
};

struct Theme {
  std::string id;
  std::string name;
  std::string display_name;
  std::string yaml_content;
  std::int32_t is_builtin = 0;  // a number, 0 or 1, in JSON too: the interface compares numbers
  std::optional<std::string> workspace_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const Theme&) const = default;
};

// Result records. They have no row.

struct FileWithChecksum {
  std::string content;
  std::string checksum;  // SHA-256 of the bytes of `content`, lower-case hex

  bool operator==(const FileWithChecksum&) const = default;
};

struct SkippedFile {
  std::string path;
  std::string reason;

  bool operator==(const SkippedFile&) const = default;
};

struct ImportVaultResult {
  std::vector<Node> nodes;
  std::vector<SkippedFile> skipped;

  bool operator==(const ImportVaultResult&) const = default;
};

// What a save of a note's text changed: the checksum of the file written (none when no file was),
// and the edges its links made or changed (put in place by id) and those they removed (by id).
struct ContentSaveResult {
  std::optional<std::string> checksum;
  std::vector<Edge> edges_added;
  std::vector<std::string> edges_removed;

  bool operator==(const ContentSaveResult&) const = default;
};

struct RelinkedNode {
  std::string id;
  std::string content;

  bool operator==(const RelinkedNode&) const = default;
};

// A note whose links to a retitled note were left as written: the new title cannot be linked to
// unambiguously from it.
struct UnfollowedNode {
  std::string id;
  std::string title;

  bool operator==(const UnfollowedNode&) const = default;
};

// Written with camelCase keys: "filePath", "relinked", "left", "content", "checksum" (see its
// field table).
struct TitleUpdateResult {
  std::optional<std::string> file_path;  // set only when the title change renamed the file
  std::vector<RelinkedNode> relinked;
  std::vector<UnfollowedNode> left;
  // When the new title went into the "title:" key of the note's file: the checksum of the file
  // written, and the note's text when that changed too (a text that carries the block itself).
  std::optional<std::string> content;
  std::optional<std::string> checksum;

  bool operator==(const TitleUpdateResult&) const = default;
};

// ---- The field tables: record order, which is the JSON order and the positional order ----

template <>
struct RecordFields<Node> {
  static constexpr std::string_view name = "Node";
  static constexpr std::tuple fields{
      field(&Node::id, "id"),
      field(&Node::title, "title"),
      field(&Node::file_path, "file_path"),
      field(&Node::markdown_content, "markdown_content"),
      field(&Node::node_type, "node_type"),
      field(&Node::canvas_x, "canvas_x"),
      field(&Node::canvas_y, "canvas_y"),
      field(&Node::width, "width"),
      field(&Node::height, "height"),
      field(&Node::z_index, "z_index"),
      field(&Node::color_theme, "color_theme"),
      field(&Node::is_collapsed, "is_collapsed"),
      field(&Node::tags, "tags"),
      field(&Node::workspace_id, "workspace_id"),
      field(&Node::checksum, "checksum"),
      field(&Node::created_at, "created_at"),
      field(&Node::updated_at, "updated_at"),
      field(&Node::deleted_at, "deleted_at"),
  };
};

template <>
struct RecordFields<Edge> {
  static constexpr std::string_view name = "Edge";
  static constexpr std::tuple fields{
      field(&Edge::id, "id"),
      field(&Edge::source_node_id, "source_node_id"),
      field(&Edge::target_node_id, "target_node_id"),
      field(&Edge::label, "label"),
      field(&Edge::link_type, "link_type"),
      field(&Edge::weight, "weight"),
      field(&Edge::color, "color"),
      field(&Edge::storyline_id, "storyline_id"),
      field(&Edge::created_at, "created_at"),
      field(&Edge::directed, "directed"),
  };
};

template <>
struct RecordFields<Workspace> {
  static constexpr std::string_view name = "Workspace";
  static constexpr std::tuple fields{
      field(&Workspace::id, "id"),
      field(&Workspace::name, "name"),
      field(&Workspace::color, "color"),
      field(&Workspace::vault_path, "vault_path"),
      field(&Workspace::sync_enabled, "sync_enabled"),
      field(&Workspace::created_at, "created_at"),
      field(&Workspace::updated_at, "updated_at"),
  };
};

template <>
struct RecordFields<Storyline> {
  static constexpr std::string_view name = "Storyline";
  static constexpr std::tuple fields{
      field(&Storyline::id, "id"),
      field(&Storyline::title, "title"),
      field(&Storyline::description, "description"),
      field(&Storyline::color, "color"),
      field(&Storyline::workspace_id, "workspace_id"),
      field(&Storyline::created_at, "created_at"),
      field(&Storyline::updated_at, "updated_at"),
  };
};

template <>
struct RecordFields<StorylineNode> {
  static constexpr std::string_view name = "StorylineNode";
  static constexpr std::tuple fields{
      field(&StorylineNode::id, "id"),
      field(&StorylineNode::storyline_id, "storyline_id"),
      field(&StorylineNode::node_id, "node_id"),
      field(&StorylineNode::sequence_order, "sequence_order"),
  };
};

template <>
struct RecordFields<Theme> {
  static constexpr std::string_view name = "Theme";
  static constexpr std::tuple fields{
      field(&Theme::id, "id"),
      field(&Theme::name, "name"),
      field(&Theme::display_name, "display_name"),
      field(&Theme::yaml_content, "yaml_content"),
      field(&Theme::is_builtin, "is_builtin"),
      field(&Theme::workspace_id, "workspace_id"),
      field(&Theme::created_at, "created_at"),
      field(&Theme::updated_at, "updated_at"),
  };
};

template <>
struct RecordFields<FileWithChecksum> {
  static constexpr std::string_view name = "FileWithChecksum";
  static constexpr std::tuple fields{
      field(&FileWithChecksum::content, "content"),
      field(&FileWithChecksum::checksum, "checksum"),
  };
};

template <>
struct RecordFields<SkippedFile> {
  static constexpr std::string_view name = "SkippedFile";
  static constexpr std::tuple fields{
      field(&SkippedFile::path, "path"),
      field(&SkippedFile::reason, "reason"),
  };
};

template <>
struct RecordFields<ImportVaultResult> {
  static constexpr std::string_view name = "ImportVaultResult";
  static constexpr std::tuple fields{
      field(&ImportVaultResult::nodes, "nodes"),
      field(&ImportVaultResult::skipped, "skipped"),
  };
};

template <>
struct RecordFields<ContentSaveResult> {
  static constexpr std::string_view name = "ContentSaveResult";
  static constexpr std::tuple fields{
      field(&ContentSaveResult::checksum, "checksum"),
      field(&ContentSaveResult::edges_added, "edges_added"),
      field(&ContentSaveResult::edges_removed, "edges_removed"),
  };
};

template <>
struct RecordFields<RelinkedNode> {
  static constexpr std::string_view name = "RelinkedNode";
  static constexpr std::tuple fields{
      field(&RelinkedNode::id, "id"),
      field(&RelinkedNode::content, "content"),
  };
};

template <>
struct RecordFields<UnfollowedNode> {
  static constexpr std::string_view name = "UnfollowedNode";
  static constexpr std::tuple fields{
      field(&UnfollowedNode::id, "id"),
      field(&UnfollowedNode::title, "title"),
  };
};

template <>
struct RecordFields<TitleUpdateResult> {
  static constexpr std::string_view name = "TitleUpdateResult";
  static constexpr std::tuple fields{
      field(&TitleUpdateResult::file_path, "filePath"),
      field(&TitleUpdateResult::relinked, "relinked"),
      field(&TitleUpdateResult::left, "left"),
      field(&TitleUpdateResult::content, "content"),
      field(&TitleUpdateResult::checksum, "checksum"),
  };
};

// Row decoders: by column name, strictly by storage class (see RowDecoder); columns the record
// does not carry are ignored. A failure names the column and fails the whole fetch.
DbResult<Node> node_from_row(const Row& row);
DbResult<Edge> edge_from_row(const Row& row);
DbResult<Workspace> workspace_from_row(const Row& row);
DbResult<Storyline> storyline_from_row(const Row& row);
DbResult<StorylineNode> storyline_node_from_row(const Row& row);
DbResult<Theme> theme_from_row(const Row& row);

// Each record as one JSON object.
void write_json(core::JsonWriter& out, const Node& node);
void write_json(core::JsonWriter& out, const Edge& edge);
void write_json(core::JsonWriter& out, const Workspace& workspace);
void write_json(core::JsonWriter& out, const Storyline& storyline);
void write_json(core::JsonWriter& out, const StorylineNode& member);
void write_json(core::JsonWriter& out, const Theme& theme);
void write_json(core::JsonWriter& out, const FileWithChecksum& file);
void write_json(core::JsonWriter& out, const SkippedFile& skipped);
void write_json(core::JsonWriter& out, const ImportVaultResult& result);
void write_json(core::JsonWriter& out, const ContentSaveResult& result);
void write_json(core::JsonWriter& out, const RelinkedNode& relinked);
void write_json(core::JsonWriter& out, const UnfollowedNode& unfollowed);
void write_json(core::JsonWriter& out, const TitleUpdateResult& result);

// A list as an array in list order; an optional record as its object or null.
template <class T>
void write_json(core::JsonWriter& out, const std::vector<T>& list) {
  out.begin_array();
  for (const auto& item : list) write_json(out, item);
  out.end_array();
}
template <class T>
void write_json(core::JsonWriter& out, const std::optional<T>& maybe) {
  if (maybe) write_json(out, *maybe);
  else out.null();
}

// The writer every record's write_json calls, here and for the subsystems' results
// (database/results.hpp): one object, its fields' keys and values in the order of its field table.
namespace record_detail {
template <class T>
void write_member(core::JsonWriter& out, const std::vector<T>& list) {
  write_json(out, list);
}
inline void write_member(core::JsonWriter& out, const std::vector<std::string>& list) {
  out.begin_array();
  for (const auto& text : list) out.value(text);
  out.end_array();
}
template <class T>
void write_member(core::JsonWriter& out, const T& value) {
  out.value(value);
}
}  // namespace record_detail

template <HasFields Record>
void write_record(core::JsonWriter& out, const Record& record) {
  out.begin_object();
  for_each_field<Record>([&](const auto& f) {
    out.key(f.key);
    record_detail::write_member(out, record.*f.member);
  });
  out.end_object();
}

// A guess of the JSON length, so that a long list is written into one allocation: keys and
// punctuation, a number's usual width, texts at their own length (more only where they need
// escapes).
inline std::size_t json_size_hint(const std::string& text) { return text.size() + 2; }
inline std::size_t json_size_hint(double) { return 24; }
inline std::size_t json_size_hint(std::int64_t) { return 20; }
inline std::size_t json_size_hint(std::int32_t) { return 11; }
inline std::size_t json_size_hint(bool) { return 5; }
template <class T>
std::size_t json_size_hint(const T&) {
  return 160;
}
template <class T>
std::size_t json_size_hint(const std::vector<T>& list) {
  std::size_t total = 2;
  for (const auto& item : list) total += json_size_hint(item) + 1;
  return total;
}
template <class T>
std::size_t json_size_hint(const std::optional<T>& maybe) {
  return maybe ? json_size_hint(*maybe) : 4;
}
template <HasFields T>
std::size_t json_size_hint(const T& record) {
  std::size_t total = 2;
  for_each_field<T>([&](const auto& f) { total += f.key.size() + 4 + json_size_hint(record.*f.member); });
  return total;
}

// The JSON text of a record, a list of records or an optional record.
template <class T>
std::string to_json(const T& value) {
  std::string text;
  text.reserve(json_size_hint(value));
  core::JsonWriter out(text);
  write_json(out, value);
  return text;
}

}  // namespace kavex::database
