#pragma once
// The document, export and web research command bodies. They block: workers only, never the GTK
// main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/app_handle.hpp"
#include "core/json_writer.hpp"
#include "core/result.hpp"
#include "database/fields.hpp"
#include "database/inputs.hpp"
#include "database/pool.hpp"

namespace kavex::documents {

struct PdfAnnotation {
  std::string annotation_type;  // "highlight", "underline", "strikeout" or "squiggly"
  std::string content;
  std::optional<std::string> comment;
  std::int64_t page = 0;
  std::optional<std::string> color;
  std::optional<std::string> created_at;
  std::optional<std::string> author;
};

struct OkfBackfillReport {
  std::int64_t total_nodes = 0;
  std::int64_t without_file = 0;
  std::int64_t already_conformant = 0;
  std::int64_t would_add = 0;
  std::int64_t unreadable = 0;
  std::vector<std::string> would_add_titles;
};

// What an OKF export wrote: the number of note files (index.md not counted) and the bundle folder.
struct OkfExport {
  std::int64_t count = 0;
  std::string path;
};

struct HttpResponse {
  std::int64_t status = 0;
  std::string body;
};

struct WebSearchResult {
  std::string title;
  std::string url;
  std::string content;
};

// Each result as one JSON object, by its field table (below, after the bodies).
void write_json(core::JsonWriter& out, const PdfAnnotation& annotation);
void write_json(core::JsonWriter& out, const OkfBackfillReport& report);
void write_json(core::JsonWriter& out, const OkfExport& exported);
void write_json(core::JsonWriter& out, const HttpResponse& response);
void write_json(core::JsonWriter& out, const WebSearchResult& result);

core::Result<std::string> render_typst_math(const std::string& math, bool display_mode);
core::Result<std::vector<std::uint8_t>> compile_typst_pdf(const std::string& source);
// The plain text of the PDF at `path` (which the path guard must admit): each page's text, in page
// order, joined by a blank line. Errors: the guard's text; "Failed to read PDF: {reason}" (not a
// regular file, over 512 MiB, the system's text); "PDF extraction failed: {reason}".
core::Result<std::string> extract_pdf_text(database::Pool& pool, const std::string& path);
// The markup annotations (highlight, underline, strike-out, squiggly) of the PDF at `path`, pages
// in page-tree order, each page's in /Annots order. Errors: the guard's text; "Failed to load
// PDF: {reason}". Damage inside a loaded document skips what it touches and fails nothing.
core::Result<std::vector<PdfAnnotation>> extract_pdf_annotations(database::Pool& pool, const std::string& path);
// The path saved to, or nothing when the user cancels the dialog.
core::Result<std::optional<std::string>> save_export_file(core::AppHandle& app, const std::vector<std::uint8_t>& data,
                                                          const std::string& suggested_name,
                                                          const std::string& extension);
// What was exported and where, or nothing when the user cancels the dialog.
core::Result<std::optional<OkfExport>> export_okf_bundle(database::Pool& pool, core::AppHandle& app,
                                                         const std::optional<std::string>& workspace_id);
// The export itself. Each one makes a new bundle folder: "{name}-okf", else the first free
// "{name}-okf-{n}" from 2; a chosen folder that another user owns or others may write to is
// refused, nothing written. `after_bundle_made` (none for the command) gets the
// bundle folder's path once it is made and before anything is written in it: the moment another
// program could plant a link there.
core::Result<std::optional<OkfExport>> export_okf_bundle_with_hook(
    database::Pool& pool, core::AppHandle& app, const std::optional<std::string>& workspace_id,
    const std::function<void(const std::string& bundle)>& after_bundle_made);
core::Result<OkfBackfillReport> survey_okf_backfill(database::Pool& pool,
                                                    const std::optional<std::string>& workspace_id);
// The number of files given a block. Stops at the first file it cannot write (earlier ones stay).
core::Result<std::int64_t> apply_okf_backfill(database::Pool& pool, const std::optional<std::string>& workspace_id);
core::Result<HttpResponse> http_request(const database::HttpRequestInput& input);
// The response's status, answered once the whole body has gone through `on_chunk`.
core::Result<std::int64_t> http_stream_request(const database::HttpRequestInput& input,
                                               const std::shared_ptr<core::Channel>& on_chunk);
core::Result<std::vector<WebSearchResult>> web_search(const std::string& query, const std::optional<std::string>& api_key);
core::Result<std::string> fetch_url(const std::string& url, std::optional<bool> use_reader);

}  // namespace kavex::documents

namespace kavex::database {

// The results' field tables, in record order: the JSON order.
template <>
struct RecordFields<documents::PdfAnnotation> {
  static constexpr std::string_view name = "PdfAnnotation";
  static constexpr std::tuple fields{
      field(&documents::PdfAnnotation::annotation_type, "annotation_type"),
      field(&documents::PdfAnnotation::content, "content"),
      field(&documents::PdfAnnotation::comment, "comment"),
      field(&documents::PdfAnnotation::page, "page"),
      field(&documents::PdfAnnotation::color, "color"),
      field(&documents::PdfAnnotation::created_at, "created_at"),
      field(&documents::PdfAnnotation::author, "author"),
  };
};

template <>
struct RecordFields<documents::OkfBackfillReport> {
  static constexpr std::string_view name = "OkfBackfillReport";
  static constexpr std::tuple fields{
      field(&documents::OkfBackfillReport::total_nodes, "total_nodes"),
      field(&documents::OkfBackfillReport::without_file, "without_file"),
      field(&documents::OkfBackfillReport::already_conformant, "already_conformant"),
      field(&documents::OkfBackfillReport::would_add, "would_add"),
      field(&documents::OkfBackfillReport::unreadable, "unreadable"),
      field(&documents::OkfBackfillReport::would_add_titles, "would_add_titles"),
  };
};

template <>
struct RecordFields<documents::OkfExport> {
  static constexpr std::string_view name = "OkfExport";
  static constexpr std::tuple fields{
      field(&documents::OkfExport::count, "count"),
      field(&documents::OkfExport::path, "path"),
  };
};

template <>
struct RecordFields<documents::HttpResponse> {
  static constexpr std::string_view name = "HttpResponse";
  static constexpr std::tuple fields{
      field(&documents::HttpResponse::status, "status"),
      field(&documents::HttpResponse::body, "body"),
  };
};

template <>
struct RecordFields<documents::WebSearchResult> {
  static constexpr std::string_view name = "WebSearchResult";
  static constexpr std::tuple fields{
      field(&documents::WebSearchResult::title, "title"),
      field(&documents::WebSearchResult::url, "url"),
      field(&documents::WebSearchResult::content, "content"),
  };
};

}  // namespace kavex::database
