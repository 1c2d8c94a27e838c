/*
 * Converts database rows into records and records into JSON, both driven by the RecordFields
 * tables. Reading walks a record's table and lets each member's type choose a decode overload;
 * writing walks the same table through write_record. A key in the table of a stored record is
 * therefore both its column name and its JSON key, and renaming one changes both.
 */
#include "database/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavex::database {

namespace {

// The output is a non-const reference, so the member's exact type selects the overload, with no
// numeric conversion. A field of a new type needs its own overload before from_row can compile.
void decode(RowDecoder& d, std::string_view column, std::string& out) { out = d.text(column); }
void decode(RowDecoder& d, std::string_view column, std::optional<std::string>& out) {
  out = d.optional_text(column);
}
void decode(RowDecoder& d, std::string_view column, double& out) { out = d.real(column); }
// Theme::is_builtin comes through here and not through the bool overload, because the record
// declares it as a number.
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
  // For Edge's weight this becomes decode(d, "weight", record.weight), which picks the double
  // overload.
  for_each_field<Record>([&](const auto& f) { decode(d, f.key, record.*f.member); });
  // Must come after the loop and before the return, or a partly filled record would pass as a
  // success.
  if (!d.ok()) return std::unexpected(d.status().error());
  return record;
}

}  // namespace

// Plain functions, so that queries can pass them by name as the decoder. Columns are matched by
// name, so their order under SELECT * does not matter.
DbResult<Node> node_from_row(const Row& row) { return from_row<Node>(row); }
DbResult<Edge> edge_from_row(const Row& row) { return from_row<Edge>(row); }
DbResult<Workspace> workspace_from_row(const Row& row) { return from_row<Workspace>(row); }
DbResult<Storyline> storyline_from_row(const Row& row) { return from_row<Storyline>(row); }
DbResult<StorylineNode> storyline_node_from_row(const Row& row) { return from_row<StorylineNode>(row); }
DbResult<Theme> theme_from_row(const Row& row) { return from_row<Theme>(row); }

void write_json(core::JsonWriter& out, const Node& n) { write_record(out, n); }
void write_json(core::JsonWriter& out, const Edge& e) { write_record(out, e); }
void write_json(core::JsonWriter& out, const Workspace& w) { write_record(out, w); }
void write_json(core::JsonWriter& out, const Storyline& s) { write_record(out, s); }
void write_json(core::JsonWriter& out, const StorylineNode& m) { write_record(out, m); }
void write_json(core::JsonWriter& out, const Theme& t) { write_record(out, t); }
void write_json(core::JsonWriter& out, const FileWithChecksum& f) { write_record(out, f); }
void write_json(core::JsonWriter& out, const SkippedFile& s) { write_record(out, s); }
// The nested lists go through the vector template, which calls the Node and SkippedFile overloads
// for each item.
void write_json(core::JsonWriter& out, const ImportVaultResult& r) { write_record(out, r); }
// edges_removed holds bare strings, which write_member writes directly as an array of texts.
void write_json(core::JsonWriter& out, const ContentSaveResult& r) { write_record(out, r); }
void write_json(core::JsonWriter& out, const RelinkedNode& r) { write_record(out, r); }
void write_json(core::JsonWriter& out, const UnfollowedNode& u) { write_record(out, u); }
void write_json(core::JsonWriter& out, const TitleUpdateResult& r) { write_record(out, r); }

}  // namespace kavex::database
