// The subsystems' result records on the wire. The interface reads them by key, but a record's key
// order is what its field table says, and nothing else pins it for these.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json_writer.hpp"
#include "documents/documents.hpp"
#include "mcp/mcp.hpp"
#include "ontology/ontology.hpp"

namespace kavex {
namespace {

template <class Record>
std::string written(const Record& record) {
  core::JsonWriter out;
  write_json(out, record);
  return out.take();
}

TEST(ResultRecords, AreWrittenInTheirTablesOrder) {
  const struct {
    std::string_view what;
    std::string text;
    std::string_view expected;
  } kCases[] = {
      {"ontology import", written(ontology::OntologyImportResult{3, 2, 1, {"a", "b"}}),
       R"({"nodesCreated":3,"edgesCreated":2,"classNodesCreated":1,"nodeIds":["a","b"]})"},
      {"backfill survey", written(documents::OkfBackfillReport{5, 1, 2, 1, 1, {}}),
       R"({"total_nodes":5,"without_file":1,"already_conformant":2,"would_add":1,"unreadable":1,"would_add_titles":[]})"},
      {"bundle export", written(documents::OkfExport{2, "/out/x-okf"}), R"({"count":2,"path":"/out/x-okf"})"},
      // Members in another order than the keys: the table orders them.
      {"bridge status", written(mcp::McpStatus{.running = true, .port = 9742, .pending_connections = 1}),
       R"({"pending_connections":1,"port":9742,"running":true})"},
      {"annotation with nulls",
       written(documents::PdfAnnotation{.annotation_type = "squiggly", .content = "", .page = 2, .author = "A"}),
       R"({"annotation_type":"squiggly","content":"","comment":null,"page":2,"color":null,"created_at":null,"author":"A"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.text, c.expected);
  }
}

}  // namespace
}  // namespace kavex
