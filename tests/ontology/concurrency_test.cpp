// Imports running at the same time, in process on one real kavex.db: the driver runs one
// command at a time, so only here can two imports meet.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "fixtures.hpp"
#include "ontology/ontology.hpp"
#include "support/test_db.hpp"
#include "workspaces/path_guard.hpp"

namespace kavex::ontology {
namespace {

using kavex::testing::TempDir;

class ConcurrentImport : public kavex::testing::DatabaseTest {};

TEST_F(ConcurrentImport, IntoOneWorkspaceTheyTakeTurnsAndMakeOneNotePerIri) {
  TempDir dir;
  std::string text(kavex::testing::kPrefixes);
  for (int i = 0; i < 3000; ++i) text += fmt::format("zoo:C{} a owl:Class ; rdfs:subClassOf zoo:C{} .\n", i, i / 2);
  kavex::testing::write_file(dir / "many.ttl", text);
  workspaces::allow_dropped_paths({(dir / "many.ttl").string()});

  const database::ImportOntologyInput input{.file_path = (dir / "many.ttl").string()};
  core::Result<OntologyImportResult> results[4];
  {
    std::vector<std::jthread> threads;
    for (auto& result : results) threads.emplace_back([&] { result = import_ontology(pool(), input); });
  }
  std::int64_t nodes = 0, edges = 0;
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error().text;
    nodes += result->nodes_created;
    edges += result->edges_created;
  }
  EXPECT_EQ(nodes, 3000);
  EXPECT_EQ(edges, 2999);  // C0's own subclass pair joins one note to itself
  auto stored = pool().fetch_optional("SELECT COUNT(*) FROM nodes", database::one_int64);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->value_or(0), 3000);
}

}  // namespace
}  // namespace kavex::ontology
