// Writes what the native side reads and writes, the router's parameters and the records' field
// tables, to a file under the build folder. ui/tests/contracts.test.ts checks
// ui/src/bridge/contracts.ts against it, so a contract the native side would refuse fails the tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/router.hpp"
#include "core/json_writer.hpp"
#include "database/fields.hpp"
#include "database/inputs.hpp"
#include "database/records.hpp"
#include "documents/documents.hpp"
#include "mcp/mcp.hpp"
#include "ontology/ontology.hpp"
#include "themes/themes.hpp"

#ifndef KAVEX_NATIVE_CONTRACTS
#error "KAVEX_NATIVE_CONTRACTS names the file the interface's contract check reads"
#endif

namespace kavex::commands {
namespace {

using Ordered = nlohmann::ordered_json;
namespace db = database;

template <class Record>
concept Written = requires(core::JsonWriter& out, const Record& record) { write_json(out, record); };

template <class T>
void add_variants(Ordered& entry) {
  using V = typename db::Unwrapped<T>::type;
  if constexpr (std::is_enum_v<V>) {
    Ordered names = Ordered::array();
    for (auto name : db::VariantNames<V>::names) names.push_back(name);
    entry["variants"] = names;
  }
}

template <class Record>
Ordered record_entry() {
  Ordered fields = Ordered::array();
  db::for_each_field<Record>([&](const auto& f) {
    using F = std::remove_cvref_t<decltype(f)>;
    Ordered entry{{"key", f.key},
                  {"kind", db::kind_name(F::kind)},
                  {"nullable", F::nullable},
                  {"required", f.required()}};
    if (auto record = db::record_name_of<typename F::type>(); !record.empty()) entry["record"] = record;
    add_variants<typename F::type>(entry);
    fields.push_back(std::move(entry));
  });
  // "written": the native side sends it, so the interface must expect every null it may hold.
  return {{"name", db::RecordFields<Record>::name}, {"written", Written<Record>}, {"fields", std::move(fields)}};
}

template <class... Records>
Ordered records_list() {
  return Ordered::array({record_entry<Records>()...});
}

Ordered commands_list() {
  Ordered commands = Ordered::array();
  const auto names = command_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    Ordered params = Ordered::array();
    for (const auto& p : command_params(int(i))) {
      Ordered entry{{"key", p.key}, {"kind", p.kind}, {"required", p.required}};
      if (!p.record.empty()) entry["record"] = p.record;
      params.push_back(std::move(entry));
    }
    commands.push_back({{"name", names[i]}, {"params", std::move(params)}});
  }
  return commands;
}

TEST(NativeContracts, WritesTheRoutersParametersAndTheRecordsFields) {
  const Ordered records =
      records_list<db::Node, db::Edge, db::Workspace, db::Storyline, db::StorylineNode, db::Theme,
                   db::FileWithChecksum, db::SkippedFile, db::ImportVaultResult, db::ContentSaveResult,
                   db::RelinkedNode, db::UnfollowedNode, db::TitleUpdateResult, db::CreateNodeInput,
                   db::CreateEdgeInput, db::CreateWorkspaceInput, db::CreateStorylineInput, db::ImportOntologyInput,
                   db::NodePosition, db::HttpRequestInput,
                   themes::CreateThemeInput, themes::UpdateThemeInput, documents::PdfAnnotation,
                   documents::OkfBackfillReport, documents::OkfExport, documents::HttpResponse,
                   documents::WebSearchResult, mcp::McpStatus, ontology::OntologyImportResult>();
  const Ordered commands = commands_list();

  // Every record a parameter or a field names is in the file, so the check can follow it.
  std::set<std::string> listed;
  for (const auto& r : records) listed.insert(r["name"].get<std::string>());
  for (const auto& c : commands) {
    for (const auto& p : c["params"]) {
      if (p.contains("record")) {
        EXPECT_TRUE(listed.contains(p["record"].get<std::string>())) << c["name"];
      }
    }
  }
  for (const auto& r : records) {
    for (const auto& f : r["fields"]) {
      if (f.contains("record")) {
        EXPECT_TRUE(listed.contains(f["record"].get<std::string>())) << r["name"];
      }
    }
  }
  ASSERT_EQ(commands.size(), 95u);

  // Written beside and renamed, so that a reader never sees half a file.
  const std::filesystem::path file = KAVEX_NATIVE_CONTRACTS;
  const auto partial = std::filesystem::path(file).concat(".partial");
  {
    std::ofstream out(partial, std::ios::trunc);
    out << Ordered{{"commands", commands}, {"records", records}}.dump(1) << '\n';
    ASSERT_TRUE(out.good()) << partial;
  }
  std::filesystem::rename(partial, file);
}

// The table an argument reader, a row decoder and a writer share: a few kinds whose derivation
// could go wrong.
TEST(NativeContracts, KindsComeFromTheMembersTypes) {
  const Ordered node = record_entry<db::Node>();
  EXPECT_EQ(node["fields"][9].dump(), R"({"key":"z_index","kind":"integer","nullable":false,"required":true})");
  EXPECT_EQ(node["fields"][12].dump(), R"({"key":"tags","kind":"string","nullable":true,"required":false})");
  const Ordered ontology = record_entry<db::ImportOntologyInput>();
  EXPECT_EQ(ontology["fields"][4].dump(),
            R"({"key":"layout","kind":"variant","nullable":false,"required":false,"variants":["grid","hierarchical"]})");
  const Ordered vault = record_entry<db::ImportVaultResult>();
  EXPECT_EQ(vault["fields"][0].dump(), R"({"key":"nodes","kind":"record[]","nullable":false,"required":true,"record":"Node"})");
  EXPECT_TRUE(vault["written"].get<bool>());
  EXPECT_FALSE(record_entry<db::CreateNodeInput>()["written"].get<bool>());

  const int create = find_command("create_node_from_file");
  ASSERT_GE(create, 0);
  const auto params = command_params(create);
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].kind, "string");
  EXPECT_TRUE(params[0].required);
  EXPECT_EQ(params[1].key, "workspaceId");
  EXPECT_FALSE(params[1].required);
  EXPECT_TRUE(command_params(-1).empty());
}

}  // namespace
}  // namespace kavex::commands
