#pragma once
// The records that the subsystems' commands answer and that have no row: PDF annotations, the OKF
// backfill survey and export, the HTTP relay's response, web search hits, the MCP bridge's status
// and the ontology import's counts. Plain values, each with its field table; the subsystems name
// them through using-declarations (documents::PdfAnnotation, mcp::McpStatus, ...). Each is written
// as one JSON object by its table, so the writers live here too, where argument-dependent lookup
// finds them for the router and for a list of them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json_writer.hpp"
#include "database/fields.hpp"

namespace kavex::database {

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

// Its keys are in ascending byte order, "pending_connections", "port", "running": its field table
// orders them, not the members.
struct McpStatus {
  bool running = false;
  std::optional<std::uint16_t> port;
  std::size_t pending_connections = 0;  // entries still Pending, prompted or not
};

// Written with camelCase keys (see its field table), in this order.
struct OntologyImportResult {
  std::int64_t nodes_created = 0;
  std::int64_t edges_created = 0;
  std::int64_t class_nodes_created = 0;
  std::vector<std::string> node_ids;
};

// ---- The field tables: the JSON order ----

template <>
struct RecordFields<PdfAnnotation> {
  static constexpr std::string_view name = "PdfAnnotation";
  static constexpr std::tuple fields{
      field(&PdfAnnotation::annotation_type, "annotation_type"),
      field(&PdfAnnotation::content, "content"),
      field(&PdfAnnotation::comment, "comment"),
      field(&PdfAnnotation::page, "page"),
      field(&PdfAnnotation::color, "color"),
      field(&PdfAnnotation::created_at, "created_at"),
      field(&PdfAnnotation::author, "author"),
  };
};

template <>
struct RecordFields<OkfBackfillReport> {
  static constexpr std::string_view name = "OkfBackfillReport";
  static constexpr std::tuple fields{
      field(&OkfBackfillReport::total_nodes, "total_nodes"),
      field(&OkfBackfillReport::without_file, "without_file"),
      field(&OkfBackfillReport::already_conformant, "already_conformant"),
      field(&OkfBackfillReport::would_add, "would_add"),
      field(&OkfBackfillReport::unreadable, "unreadable"),
      field(&OkfBackfillReport::would_add_titles, "would_add_titles"),
  };
};

template <>
struct RecordFields<OkfExport> {
  static constexpr std::string_view name = "OkfExport";
  static constexpr std::tuple fields{
      field(&OkfExport::count, "count"),
      field(&OkfExport::path, "path"),
  };
};

template <>
struct RecordFields<HttpResponse> {
  static constexpr std::string_view name = "HttpResponse";
  static constexpr std::tuple fields{
      field(&HttpResponse::status, "status"),
      field(&HttpResponse::body, "body"),
  };
};

template <>
struct RecordFields<WebSearchResult> {
  static constexpr std::string_view name = "WebSearchResult";
  static constexpr std::tuple fields{
      field(&WebSearchResult::title, "title"),
      field(&WebSearchResult::url, "url"),
      field(&WebSearchResult::content, "content"),
  };
};

template <>
struct RecordFields<McpStatus> {
  static constexpr std::string_view name = "McpStatus";
  static constexpr std::tuple fields{
      field(&McpStatus::pending_connections, "pending_connections"),
      field(&McpStatus::port, "port"),
      field(&McpStatus::running, "running"),
  };
};

template <>
struct RecordFields<OntologyImportResult> {
  static constexpr std::string_view name = "OntologyImportResult";
  static constexpr std::tuple fields{
      field(&OntologyImportResult::nodes_created, "nodesCreated"),
      field(&OntologyImportResult::edges_created, "edgesCreated"),
      field(&OntologyImportResult::class_nodes_created, "classNodesCreated"),
      field(&OntologyImportResult::node_ids, "nodeIds"),
  };
};

// Each result as one JSON object, by its field table.
void write_json(core::JsonWriter& out, const PdfAnnotation& annotation);
void write_json(core::JsonWriter& out, const OkfBackfillReport& report);
void write_json(core::JsonWriter& out, const OkfExport& exported);
void write_json(core::JsonWriter& out, const HttpResponse& response);
void write_json(core::JsonWriter& out, const WebSearchResult& result);
void write_json(core::JsonWriter& out, const McpStatus& status);
void write_json(core::JsonWriter& out, const OntologyImportResult& result);

}  // namespace kavex::database
