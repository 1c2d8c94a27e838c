#include "database/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavex::database {

namespace {

void decode(RowDecoder& d, std::string_view column, std::string& out) { out = d.text(column); }
void decode(RowDecoder& d, std::string_view column, std::optional<std::string>& out) {
  out = d.optional_text(column);
}
void decode(RowDecoder& d, std::string_view column, double& out) { out = d.real(column); }
void decode(RowDecoder& d, std::string_view column, std::int32_t& out) { out = d.int32(column); }
void decode(RowDecoder& d, std::string_view column, std::int64_t& out) { out = d.int64(column); }
void decode(RowDecoder& d, std::string_view column, std::optional<std::int64_t>& out) {
  out = d.optional_int64(column);
}
void decode(RowDecoder& d, std::string_view column, bool& out) { out = d.flag(column); }

// Reads every field, column named by its key, in record order, and looks at the decoder once: its
// first failure sticks.
template <class Record>
DbResult<Record> from_row(const Row& row) {
  RowDecoder d(row);
  Record record;
  for_each_field<Record>([&](const auto& f) { decode(d, f.key, record.*f.member); });
  if (!d.ok()) return std::unexpected(d.status().error());
  return record;
}

template <class T>
void write_member(core::JsonWriter& out, const std::vector<T>& list) {
  write_json(out, list);
}
void write_member(core::JsonWriter& out, const std::vector<std::string>& list) {
  out.begin_array();
  for (const auto& text : list) out.value(text);
  out.end_array();
}
template <class T>
void write_member(core::JsonWriter& out, const T& value) {
  out.value(value);
}

template <class Record>
void write_fields(core::JsonWriter& out, const Record& record) {
  out.begin_object();
  for_each_field<Record>([&](const auto& f) {
    out.key(f.key);
    write_member(out, record.*f.member);
  });
  out.end_object();
}

}  // namespace

DbResult<Node> node_from_row(const Row& row) { return from_row<Node>(row); }
DbResult<Edge> edge_from_row(const Row& row) { return from_row<Edge>(row); }
DbResult<Workspace> workspace_from_row(const Row& row) { return from_row<Workspace>(row); }
DbResult<Storyline> storyline_from_row(const Row& row) { return from_row<Storyline>(row); }
DbResult<StorylineNode> storyline_node_from_row(const Row& row) { return from_row<StorylineNode>(row); }
DbResult<Theme> theme_from_row(const Row& row) { return from_row<Theme>(row); }

void write_json(core::JsonWriter& out, const Node& n) { write_fields(out, n); }
void write_json(core::JsonWriter& out, const Edge& e) { write_fields(out, e); }
void write_json(core::JsonWriter& out, const Workspace& w) { write_fields(out, w); }
void write_json(core::JsonWriter& out, const Storyline& s) { write_fields(out, s); }
void write_json(core::JsonWriter& out, const StorylineNode& m) { write_fields(out, m); }
void write_json(core::JsonWriter& out, const Theme& t) { write_fields(out, t); }
void write_json(core::JsonWriter& out, const FileWithChecksum& f) { write_fields(out, f); }
void write_json(core::JsonWriter& out, const SkippedFile& s) { write_fields(out, s); }
void write_json(core::JsonWriter& out, const ImportVaultResult& r) { write_fields(out, r); }
void write_json(core::JsonWriter& out, const ContentSaveResult& r) { write_fields(out, r); }
void write_json(core::JsonWriter& out, const RelinkedNode& r) { write_fields(out, r); }
void write_json(core::JsonWriter& out, const UnfollowedNode& u) { write_fields(out, u); }
void write_json(core::JsonWriter& out, const TitleUpdateResult& r) { write_fields(out, r); }

}  // namespace kavex::database
