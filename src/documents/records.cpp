// The document commands' results as JSON: each by its field table (documents.hpp), through the
// writer the stored records use.

#include "database/records.hpp"
#include "documents/documents.hpp"

namespace kavex::documents {

void write_json(core::JsonWriter& out, const PdfAnnotation& a) { database::write_record(out, a); }
void write_json(core::JsonWriter& out, const OkfBackfillReport& r) { database::write_record(out, r); }
void write_json(core::JsonWriter& out, const OkfExport& e) { database::write_record(out, e); }
void write_json(core::JsonWriter& out, const HttpResponse& r) { database::write_record(out, r); }
void write_json(core::JsonWriter& out, const WebSearchResult& r) { database::write_record(out, r); }

}  // namespace kavex::documents
