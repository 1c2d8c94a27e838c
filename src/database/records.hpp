#pragma once
// The records that travel between the database, the commands and the interface: the stored rows
// (each with its strict row decoder) and the records that exist only as command results. Plain
// values that own their texts. Every record is written as compact JSON with its keys in field
// order, every key present, null for an absent value or a non-finite number; writing cannot fail.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_writer.hpp"
#include "database/connection.hpp"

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

struct RelinkedNode {
  std::string id;
  std::string content;

  bool operator==(const RelinkedNode&) const = default;
};

// Written with camelCase keys: "filePath", "relinked".
struct TitleUpdateResult {
  std::optional<std::string> file_path;  // set only when the title change renamed the file
  std::vector<RelinkedNode> relinked;

  bool operator==(const TitleUpdateResult&) const = default;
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
void write_json(core::JsonWriter& out, const RelinkedNode& relinked);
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

// A guess of the JSON length, so that a long list is written into one allocation.
std::size_t json_size_hint(const Node& node);
std::size_t json_size_hint(const Theme& theme);
std::size_t json_size_hint(const ImportVaultResult& result);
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
