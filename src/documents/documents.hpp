#pragma once
// The document, export and web research command bodies. They block: workers only, never the GTK
// main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "database/inputs.hpp"
#include "database/pool.hpp"
#include "database/results.hpp"

namespace kavex::documents {

// The commands' results, with their field tables and their writers in database/results.hpp.
using database::HttpResponse;
using database::OkfBackfillReport;
using database::OkfExport;
using database::PdfAnnotation;
using database::WebSearchResult;
using database::write_json;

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
