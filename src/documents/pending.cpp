// NOT BUILT YET: the document, export and web research commands answer "not implemented: {name}"
// until that subsystem lands; it replaces this file, and the router needs no change.

#include "core/not_implemented.hpp"
#include "documents/documents.hpp"

namespace kavex::documents {

using core::not_implemented;

void write_json(core::JsonWriter& out, const PdfAnnotation& a) {
  out.begin_object();
  out.field("annotation_type", a.annotation_type);
  out.field("content", a.content);
  out.field("comment", a.comment);
  out.field("page", a.page);
  out.field("color", a.color);
  out.field("created_at", a.created_at);
  out.field("author", a.author);
  out.end_object();
}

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

core::Result<std::string> extract_pdf_text(const std::string&) { return not_implemented("extract_pdf_text"); }
core::Result<std::vector<PdfAnnotation>> extract_pdf_annotations(const std::string&) {
  return not_implemented("extract_pdf_annotations");
}

}  // namespace kavex::documents
