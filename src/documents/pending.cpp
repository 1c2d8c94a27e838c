// NOT BUILT YET: the OKF commands answer "not implemented: {name}" until they land; they replace
// this file, and the router needs no change.

#include "core/not_implemented.hpp"
#include "documents/documents.hpp"

namespace kavex::documents {

using core::not_implemented;

void write_json(core::JsonWriter& out, const OkfBackfillReport& r) {
  out.begin_object();
  out.field("total_nodes", r.total_nodes);
  out.field("without_file", r.without_file);
  out.field("already_conformant", r.already_conformant);
  out.field("would_add", r.would_add);
  out.field("unreadable", r.unreadable);
  out.key("would_add_titles").begin_array();
  for (const auto& t : r.would_add_titles) out.value(t);
  out.end_array();
  out.end_object();
}

core::Result<std::optional<std::int64_t>> export_okf_bundle(core::AppHandle&, const std::optional<std::string>&) {
  return not_implemented("export_okf_bundle");
}
core::Result<OkfBackfillReport> survey_okf_backfill(const std::optional<std::string>&) {
  return not_implemented("survey_okf_backfill");
}
core::Result<std::int64_t> apply_okf_backfill(const std::optional<std::string>&) {
  return not_implemented("apply_okf_backfill");
}

}  // namespace kavex::documents
