// The subsystems' results as JSON: each by its field table, through the writer the stored records
// use.

#include "database/results.hpp"

#include "database/records.hpp"

namespace kavex::database {

void write_json(core::JsonWriter& out, const PdfAnnotation& a) { write_record(out, a); }
void write_json(core::JsonWriter& out, const OkfBackfillReport& r) { write_record(out, r); }
void write_json(core::JsonWriter& out, const OkfExport& e) { write_record(out, e); }
void write_json(core::JsonWriter& out, const HttpResponse& r) { write_record(out, r); }
void write_json(core::JsonWriter& out, const WebSearchResult& r) { write_record(out, r); }
void write_json(core::JsonWriter& out, const McpStatus& s) { write_record(out, s); }
void write_json(core::JsonWriter& out, const OntologyImportResult& r) { write_record(out, r); }

}  // namespace kavex::database
