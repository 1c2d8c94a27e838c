// The import command through the headless driver, on a real kavex.db and vault folders.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

#include <nlohmann/json.hpp>

#include "../ipc/ipc_driver.hpp"
#include "fixtures.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {
namespace {

using Json = nlohmann::json;

// Writes small ontology files into a temporary vault, imports them and compares the notes, edges,
// pending relations and error texts that result with fixed expectations. Requests and most
// read-backs go through the running driver as JSON lines, while the pending relations are read
// straight from the database file with the sqlite3 shell. The tests tell workspaces apart by id:
// importing one file into several ids shows that each gets notes of its own. The fixture has to
// create the database and its workspace rows before the driver under test starts, and the expected
// zoo values below are shared by all three file forms.
constexpr std::string_view kZoo = "http://example.org/zoo#";

// Holds one home directory, a vault inside it and one running driver for each test. The helpers
// turn answers into plain JSON or strings, so a failed comparison prints the whole difference.
class Import : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(vault_);
    {
      // A first run of the driver, ended at once, leaves behind a database with its tables.
      // Without it the inserts below would have no workspaces table to write to.
      IpcDriver first(home_.path());
      auto exit = first.finish();
      ASSERT_EQ(exit.status, 0) << exit.err;
    }
    // All four workspaces point at the same vault folder, so a test can import one and the same
    // file into several of them without copying it.
    for (const char* id : {"w1", "w2", "w3", "w4"}) {
      exec_sql(db(), fmt::format("INSERT INTO workspaces (id, name, vault_path, created_at, updated_at) "
                                 "VALUES ('{0}', '{0}', '{1}', 1, 1)",
                                 id, vault_.string()));
    }
    // Started only now, so the driver under test finds the workspace rows already there.
    driver_.emplace(home_.path());
  }

  // The database lies under the home directory handed to the driver, so a test never touches the
  // user's own data.
  std::filesystem::path db() const { return home_ / "app.kavex.desktop/kavex.db"; }

  // The answer of one import: the "ok" value, or {"err": text}.
  Json import(const std::filesystem::path& path, Json options = Json::object()) {
    // The path is always overwritten, but the workspace falls back to "w1" only when the key is
    // absent. An explicit null counts as present and passes through, which is how a test asks for
    // an import without a workspace.
    options["filePath"] = path.string();
    if (!options.contains("workspaceId")) options["workspaceId"] = "w1";
    const auto line = driver_->call(Json{{"cmd", "import_ontology"}, {"args", {{"input", options}}}}.dump(),
                                    std::chrono::milliseconds(120'000));
    // Parsing with exceptions off gives a discarded value for a line that is not JSON. That line
    // then becomes the error text, so the test fails with what was really received instead of
    // throwing.
    auto answer = Json::parse(line, nullptr, false);
    if (answer.is_discarded()) return Json{{"err", line}};
    return answer.contains("ok") ? answer["ok"] : answer;
  }
  // A success is returned as "<ok> " and the answer, which equals no expected error, so an import
  // that should have failed shows up with its counts.
  std::string error_of(const std::filesystem::path& path, Json options = Json::object()) {
    auto answer = import(path, std::move(options));
    return answer.contains("err") ? answer["err"].get<std::string>() : "<ok> " + answer.dump();
  }
  // Gives [notes, edges, class notes]. An answer without counts is returned as it is, so comparing
  // it with an array fails and prints the error text.
  static Json counts(const Json& answer) {
    if (!answer.contains("nodesCreated")) return answer;
    return Json::array({answer["nodesCreated"], answer["edgesCreated"], answer["classNodesCreated"]});
  }

  // The workspace's notes in creation order (the ids of the import answer give the order).
  std::vector<Json> notes_of(const std::optional<std::string>& workspace) {
    // The command is sent without arguments and its answer filtered here, because notes with a
    // null workspace must be selectable too: nullopt picks exactly those.
    auto all = Json::parse(driver_->call(R"({"cmd":"get_nodes"})"))["ok"];
    std::vector<Json> out;
    for (auto& n : all) {
      const bool match = workspace ? n["workspace_id"] == *workspace : n["workspace_id"].is_null();
      if (match) out.push_back(n);
    }
    // Orders by canvas position, row before column: (350, 100) comes before (100, 350). On the
    // grid this follows the order of placement; in the hierarchical layout it goes from the top
    // row down. The sort is stable, so notes at the same position, as two separate imports can
    // produce, keep the order of the answer.
    std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
      return std::pair(a["canvas_y"].get<double>(), a["canvas_x"].get<double>()) <
             std::pair(b["canvas_y"].get<double>(), b["canvas_x"].get<double>());
    });
    return out;
  }
  // The notes without their ids and times, and the edges by the titles of their ends.
  std::vector<std::string> described_notes(const std::string& workspace) {
    // Theme and z-index are dumped as JSON rather than read as typed values, so a null prints as
    // null instead of throwing, and a string keeps its quotes in the expected text.
    std::vector<std::string> out;
    for (const auto& n : notes_of(workspace)) {
      out.push_back(fmt::format("{} | {} | {} | {} | {}x{} | ({}, {})\n{}", n["title"].get<std::string>(),
                                n["node_type"].get<std::string>(), n["color_theme"].dump(), n["z_index"].dump(),
                                n["width"].get<double>(), n["height"].get<double>(), n["canvas_x"].get<double>(),
                                n["canvas_y"].get<double>(), n["markdown_content"].get<std::string>()));
    }
    return out;
  }
  std::vector<std::string> described_edges(const std::string& workspace) {
    // Ids differ from run to run, so edges are named by the titles of their ends. An end outside
    // the workspace would show as an empty title, and two notes with the same title could not be
    // told apart.
    std::map<std::string, std::string> titles;
    for (const auto& n : notes_of(workspace)) titles[n["id"]] = n["title"];
    auto edges = Json::parse(driver_->call(Json{{"cmd", "get_edges"}, {"args", {{"workspaceId", workspace}}}}.dump()))["ok"];
    std::vector<std::string> out;
    for (const auto& e : edges) {
      out.push_back(fmt::format("{} -{}/{}/{}/{}-> {}", titles[e["source_node_id"]], e["link_type"].get<std::string>(),
                                e["label"].dump(), e["color"].dump(), e["weight"].get<double>(),
                                titles[e["target_node_id"]]));
    }
    // Sorted, so the expected lists do not depend on the order in which the edges were stored or
    // returned.
    std::sort(out.begin(), out.end());
    return out;
  }
  // One line per row with the columns joined by "|", the shell's default separator. A missing
  // colour is spelled NULL so that it differs from an empty one, and the fixed order makes two
  // reads comparable as strings.
  std::string pending_rows(std::string_view key) {
    const std::string command = fmt::format(
        "sqlite3 '{}' \"SELECT source_iri, target_iri, link_type, ifnull(color, 'NULL') FROM "
        "ontology_pending_relations WHERE workspace_key = '{}' ORDER BY 1, 2, 3\"",
        db().string(), key);
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buf[4096];
      while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  }
  // Writes the same text on every call, so calling it again in a test is a re-import of an
  // unchanged file.
  std::filesystem::path zoo(std::string_view name = "zoo.ttl") {
    write_file(vault_ / name, zoo_turtle());
    return vault_ / name;
  }

  // The order of these members matters: vault_ is built from home_, and driver_, declared last, is
  // destroyed first, before the directory it works in. It is optional so that SetUp can start it
  // late and a test can replace it.
  TempDir home_;
  std::filesystem::path vault_ = home_ / "vault";
  std::optional<IpcDriver> driver_;
};

// Three notes on one grid row, 250 apart from x = 100. Keeper has no label, so its title is the
// last part of its IRI, and its table row comes from zoo:feeds, whose domain is Keeper and whose
// range is Animal.
const std::vector<std::string> kZooNotes = {
    "Animal | class | \"#9333ea\" | 0 | 200x120 | (100, 100)\n"
    "# Class: Animal\n\nA living creature.\n\n**ID:** `zoo:Animal`\n**URI:** http://example.org/zoo#Animal\n",
    "Mammal | class | \"#9333ea\" | 0 | 200x120 | (350, 100)\n"
    "# Class: Mammal\n\n**ID:** `zoo:Mammal`\n**URI:** http://example.org/zoo#Mammal\n",
    "Keeper | class | \"#9333ea\" | 0 | 200x120 | (600, 100)\n"
    "# Class: Keeper\n\n## Properties\n\n| Property | Range |\n|----------|-------|\n| feeds | Animal |\n\n"
    "**ID:** `zoo:Keeper`\n**URI:** http://example.org/zoo#Keeper\n",
};
// An object property becomes an edge from its domain to its range, so zoo:feeds joins Keeper to
// Animal beside the plain subclass edge.
const std::vector<std::string> kZooEdges = {
    "Keeper -feeds/\"feeds\"/\"#3b82f6\"/1-> Animal",
    "Mammal -subClassOf/\"subClassOf\"/\"#9333ea\"/1-> Animal",
};
// Individuals get no note by default, so both relations of zoo:leo wait here, the one to Mammal
// too, although Mammal has a note.
const std::string kZooPending =
    "http://example.org/zoo#leo|http://example.org/zoo#Mammal|type|#6b7280\n"
    "http://example.org/zoo#leo|http://example.org/zoo#savanna|livesIn|NULL\n";

// The .owl file is a byte copy of the .rdf one. Each form goes into a workspace of its own, since
// a second import into the same one would find the notes there and create nothing.
TEST_F(Import, ZooInTurtleRdfXmlAndOwlAlike) {
  const auto ttl = zoo();
  turtle_to_rdfxml(ttl, vault_ / "zoo.rdf");
  std::filesystem::copy_file(vault_ / "zoo.rdf", vault_ / "zoo.owl");
  const struct { std::filesystem::path file; std::string workspace; } kForms[] = {
      {ttl, "w1"}, {vault_ / "zoo.rdf", "w2"}, {vault_ / "zoo.owl", "w3"}};
  for (const auto& form : kForms) {
    SCOPED_TRACE(form.file.string());
    const auto answer = import(form.file, {{"workspaceId", form.workspace}});
    // Three classes and two edges, subClassOf and feeds; the individual adds to none of the
    // counts.
    EXPECT_EQ(counts(answer), Json::array({3, 2, 3})) << answer.dump();
    ASSERT_EQ(answer["nodeIds"].size(), 3u);
    EXPECT_EQ(described_notes(form.workspace), kZooNotes);
    EXPECT_EQ(described_edges(form.workspace), kZooEdges);
    EXPECT_EQ(pending_rows(form.workspace), kZooPending);
  }
  const auto notes = notes_of("w1");
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0]["created_at"], notes[2]["updated_at"]);  // one import time
  EXPECT_TRUE(notes[0]["file_path"].is_null());
  EXPECT_TRUE(notes[0]["tags"].is_null());
  const auto out = driver_->others();
  EXPECT_NE(std::find(out.begin(), out.end(), "Import complete: 3 nodes created, 2 edges created, 3 class nodes"),
            out.end());
}

TEST_F(Import, ZooWithIndividualsAndNoWorkspace) {
  const auto answer = import(zoo(), {{"workspaceId", nullptr}, {"createIndividualNodes", true}});
  // Leo adds a fourth note and his type edge to Mammal a third edge, while the class count stays
  // at three. His livesIn relation stays pending because nothing in the file describes
  // zoo:savanna.
  EXPECT_EQ(counts(answer), Json::array({4, 3, 3}));
  const auto notes = notes_of(std::nullopt);
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(answer["nodeIds"][0], notes[0]["id"]);  // the individual comes first
  EXPECT_EQ(notes[0]["title"], "Leo");
  EXPECT_EQ(notes[0]["node_type"], "Mammal");
  EXPECT_EQ(notes[0]["color_theme"], "#3b82f6");
  EXPECT_EQ(notes[0]["width"], 220.0);
  EXPECT_EQ(notes[0]["height"], 160.0);
  // The "|" inside the motto is escaped, as it would otherwise end the table cell.
  EXPECT_EQ(notes[0]["markdown_content"],
            "# Mammal: Leo\n\n| Property | Value |\n|----------|-------|\n| weight | 190 |\n| motto | roar\\|purr |\n\n"
            "**Type:** `zoo:Mammal`\n**ID:** `zoo:leo`\n**URI:** http://example.org/zoo#leo\n");
  EXPECT_EQ(notes[1]["title"], "Animal");
  EXPECT_EQ(notes[1]["canvas_x"], 350.0);  // classes follow the one individual
  EXPECT_EQ(notes[3]["title"], "Keeper");
  EXPECT_EQ(notes[3]["canvas_x"], 850.0);
  // No workspace: the empty key, and the notes without a workspace are the ones matched.
  EXPECT_EQ(pending_rows(""), "http://example.org/zoo#leo|http://example.org/zoo#savanna|livesIn|NULL\n");
  EXPECT_EQ(counts(import(zoo(), {{"workspaceId", nullptr}, {"createIndividualNodes", true}})),
            Json::array({0, 0, 0}));
  // Notes without a workspace do not count as matches for "w1", which therefore gets a full set of
  // its own.
  EXPECT_EQ(counts(import(zoo(), {{"workspaceId", "w1"}})), Json::array({3, 2, 3}));
}

TEST_F(Import, JsonLdWithDefaultsAndWithIndividuals) {
  write_file(vault_ / "people.jsonld", R"({"@graph": [
    {"@id": "ex:Person", "@type": "owl:Class", "rdfs:label": "Person"},
    {"@id": "ex:Company", "@type": ["http://www.w3.org/2002/07/owl#Class"], "label": "Company"},
    {"@id": "ex:alice", "@type": "ex:Person", "name": "Alice", "ex:knows": {"@id": "ex:bob"},
     "ex:worksFor": [{"@id": "ex:acme"}], "age": 42},
    {"@id": "ex:bob", "@type": ["owl:NamedIndividual", "ex:Person"], "rdfs:label": [{"@value": "Bob"}]},
    {"@id": "ex:acme", "@type": "ex:Company", "name": "ACME", "flag": true}
  ]})");
  // Only Person and Company become notes. The five pending rows are Alice's type, knows and
  // worksFor, and the types of Bob and ACME: the same five that turn into edges once individuals
  // are created.
  EXPECT_EQ(counts(import(vault_ / "people.jsonld")), Json::array({2, 0, 2}));
  const auto pending = pending_rows("w1");
  EXPECT_EQ(std::count(pending.begin(), pending.end(), '\n'), 5) << pending;
  EXPECT_EQ(counts(import(vault_ / "people.jsonld", {{"workspaceId", "w2"}, {"createIndividualNodes", true}})),
            Json::array({5, 5, 2}));
  EXPECT_EQ(pending_rows("w2"), "");
  EXPECT_EQ(described_edges("w2"), (std::vector<std::string>{
                                       "ACME -type/\"type\"/\"#6b7280\"/1-> Company",
                                       "Alice -ex:knows/\"ex:knows\"/null/1-> Bob",
                                       "Alice -ex:worksFor/\"ex:worksFor\"/null/1-> ACME",
                                       "Alice -type/\"type\"/\"#6b7280\"/1-> Person",
                                       "Bob -type/\"type\"/\"#6b7280\"/1-> Person",
                                   }));
  const auto alice = notes_of("w2").at(0);
  // The number 42 is stored as text, and age stands before name although the file gives them the
  // other way round. With no context to expand "ex:", the URI line repeats the short form.
  EXPECT_EQ(alice["markdown_content"],
            "# ex:Person: Alice\n\n| Property | Value |\n|----------|-------|\n| age | 42 |\n| name | Alice |\n\n"
            "**Type:** `ex:Person`\n**ID:** `ex:alice`\n**URI:** ex:alice\n");
  EXPECT_EQ(alice["color_theme"], "#3b82f6");
  EXPECT_EQ(notes_of("w2").at(2)["color_theme"], "#10b981");  // ACME's class came second
}

TEST_F(Import, APendingRelationBecomesAnEdgeWhenItsEndArrives) {
  write_file(vault_ / "dog.ttl", std::string(kPrefixes) + "zoo:Dog a owl:Class ; rdfs:subClassOf zoo:Animal .\n");
  write_file(vault_ / "animal.ttl", std::string(kPrefixes) + "zoo:Animal a owl:Class .\n");
  EXPECT_EQ(counts(import(vault_ / "dog.ttl")), Json::array({1, 0, 1}));
  EXPECT_EQ(pending_rows("w1"), "http://example.org/zoo#Dog|http://example.org/zoo#Animal|subClassOf|#9333ea\n");
  // animal.ttl states no relation itself. The one edge counted is the pending row left by dog.ttl,
  // which is removed as the edge is made.
  EXPECT_EQ(counts(import(vault_ / "animal.ttl")), Json::array({1, 1, 1}));
  EXPECT_EQ(pending_rows("w1"), "");
  EXPECT_EQ(described_edges("w1"), (std::vector<std::string>{"Dog -subClassOf/\"subClassOf\"/\"#9333ea\"/1-> Animal"}));
  // Again: every IRI has its note and every edge exists.
  EXPECT_EQ(counts(import(vault_ / "dog.ttl")), Json::array({0, 0, 0}));
  EXPECT_EQ(pending_rows("w1"), "");
  // Another workspace starts from nothing.
  EXPECT_EQ(counts(import(vault_ / "animal.ttl", {{"workspaceId", "w2"}})), Json::array({1, 0, 1}));
}

TEST_F(Import, ReimportCreatesNothingAndKeepsThePendingRows) {
  EXPECT_EQ(counts(import(zoo())), Json::array({3, 2, 3}));
  const auto pending = pending_rows("w1");
  EXPECT_EQ(counts(import(zoo())), Json::array({0, 0, 0}));
  EXPECT_EQ(pending_rows("w1"), pending);
  EXPECT_EQ(notes_of("w1").size(), 3u);
  // A note whose URI line is empty stands for nothing, even with a URI line after it.
  exec_sql(db(), "UPDATE nodes SET markdown_content = '**URI:** \n**URI:** http://example.org/zoo#Keeper' "
                 "WHERE title = 'Keeper'");
  // Text before the URI line, CR LF line ends and spaces around the IRI must not hide it. If
  // Mammal went unrecognised, the import below would create two notes instead of one.
  exec_sql(db(), "UPDATE nodes SET markdown_content = 'x\r\n**URI:**   http://example.org/zoo#Mammal  \r\n' "
                 "WHERE title = 'Mammal'");
  EXPECT_EQ(counts(import(zoo())), Json::array({1, 1, 1}));  // Keeper again, with its feeds edge
}

TEST_F(Import, HierarchicalRowsAndTheForcedGrid) {
  write_file(vault_ / "tree.ttl", std::string(kPrefixes) +
                                      "zoo:A a owl:Class . zoo:B a owl:Class ; rdfs:subClassOf zoo:A .\n"
                                      "zoo:C a owl:Class ; rdfs:subClassOf zoo:A .\n");
  // The two roots lie 280 apart around x = 100, at 100 - 140 = -40 and 100 + 140 = 240, and A one
  // row lower at their mean, (-40 + 240) / 2 = 100.
  EXPECT_EQ(counts(import(vault_ / "tree.ttl", {{"layout", "hierarchical"}})), Json::array({3, 2, 3}));
  std::vector<std::string> at;
  for (const auto& n : notes_of("w1")) at.push_back(fmt::format("{} ({}, {})", n["title"].get<std::string>(),
                                                                n["canvas_x"].get<double>(), n["canvas_y"].get<double>()));
  // B and C point at A, so they are the roots; A sits under their mean.
  EXPECT_EQ(at, (std::vector<std::string>{"B (-40, 100)", "C (240, 100)", "A (100, 300)"}));

  std::string big(kPrefixes);
  // C0 is declared a subclass of itself, which makes no edge, hence 299 edges for 300 classes. The
  // 201 individuals get no notes, yet with a file of this size the notes land on the grid although
  // the hierarchical layout was requested.
  for (int i = 0; i < 300; ++i) big += fmt::format("zoo:C{} a owl:Class ; rdfs:subClassOf zoo:C0 .\n", i);
  for (int i = 0; i < 201; ++i) big += fmt::format("zoo:i{} a zoo:C1 .\n", i);
  write_file(vault_ / "big.ttl", big);
  const auto answer = import(vault_ / "big.ttl", {{"workspaceId", "w2"}, {"layout", "hierarchical"}});
  EXPECT_EQ(counts(answer), Json::array({300, 299, 300}));
  const auto notes = notes_of("w2");
  ASSERT_EQ(notes.size(), 300u);
  // Five columns, 250 apart both ways: note 7 is at column 2, row 1, so (600, 350). As the notes
  // are sorted by position, this proves that every cell is filled once, not which note sits in it.
  for (std::size_t j = 0; j < notes.size(); ++j) {
    ASSERT_EQ(notes[j]["canvas_x"], 100.0 + 250.0 * double(j % 5)) << j;
    ASSERT_EQ(notes[j]["canvas_y"], 100.0 + 250.0 * double(j / 5)) << j;
  }
}

TEST_F(Import, FolderTakesOnlyItsOwnExtensionsAndWarnsOfBrokenFiles) {
  const auto folder = vault_ / "onto";
  write_file(folder / "good.ttl", std::string(kPrefixes) + "zoo:Good a owl:Class .\n");
  write_file(folder / "broken.owl", "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><oops");
  write_file(folder / "A.TTL", std::string(kPrefixes) + "zoo:Upper a owl:Class .\n");
  write_file(folder / "data.json", R"({"@id": "ex:J", "@type": "owl:Class"})");
  write_file(folder / "more.xml", "not read");
  // A directory whose name carries a matching extension: it is tried as a file and warned about,
  // and inner.ttl below it is not reached.
  std::filesystem::create_directories(folder / "sub.rdf");
  write_file(folder / "sub.rdf" / "inner.ttl", std::string(kPrefixes) + "zoo:Inner a owl:Class .\n");
  // A link out of the vault is not followed, though the folder itself is admitted.
  write_file(home_ / "outside.ttl", std::string(kPrefixes) + "zoo:Outside a owl:Class .\n");
  std::filesystem::create_symlink(home_ / "outside.ttl", folder / "link.ttl");
  // Only good.ttl counts. A broken or refused entry costs a warning and does not stop the rest of
  // the folder, and A.TTL, data.json and more.xml are passed over.
  EXPECT_EQ(counts(import(folder)), Json::array({1, 0, 1}));
  EXPECT_EQ(notes_of("w1").at(0)["title"], "Good");
  // The single file is read by its own path, whatever the folder filter says.
  EXPECT_EQ(counts(import(folder / "A.TTL")), Json::array({1, 0, 1}));
  EXPECT_EQ(counts(import(folder / "data.json")), Json::array({1, 0, 1}));

  auto out = driver_->others();
  EXPECT_NE(std::find(out.begin(), out.end(), "Parsing ontology file: " + (folder / "good.ttl").string()), out.end());
  EXPECT_NE(std::find(out.begin(), out.end(), "Parsing ontology file: " + (folder / "broken.owl").string()), out.end());
  // Holds although A.TTL was imported on its own just above, so that import must not print such a
  // line either.
  for (const auto& line : out) EXPECT_EQ(line.find("A.TTL"), std::string::npos) << line;
  // Ending the driver yields its complete error output, so this has to come after the last import.
  auto exit = driver_->finish();
  EXPECT_NE(exit.err.find("Warning: Failed to parse " + (folder / "broken.owl").string() + ": Parse error: "),
            std::string::npos)
      << exit.err;
  EXPECT_NE(exit.err.find("Warning: Failed to parse " + (folder / "sub.rdf").string() +
                          ": Failed to open file: Not a regular file: "),
            std::string::npos)
      << exit.err;
  EXPECT_NE(exit.err.find("Warning: Failed to parse " + (folder / "link.ttl").string() +
                          ": Access denied: path is not within any workspace vault"),
            std::string::npos)
      << exit.err;
  // One line each for broken.owl, sub.rdf and link.ttl: the files skipped for their extension must
  // stay silent.
  EXPECT_EQ(std::count(exit.err.begin(), exit.err.end(), '\n'), 3);
}

TEST_F(Import, ErrorTexts) {
  write_file(vault_ / "only_json" / "a.json", R"({"@id": "ex:J", "@type": "owl:Class"})");
  write_file(vault_ / "only_props" / "p.ttl", std::string(kPrefixes) + "zoo:p a owl:ObjectProperty ; rdfs:domain zoo:A .\n");
  std::filesystem::create_directories(vault_ / "empty");
  write_file(vault_ / "a.nt", "");
  write_file(home_ / "outside.ttl", zoo_turtle());
  // The whole zoo is valid and only the last statement is broken, so an import that stored notes
  // while still parsing would leave some behind for the checks at the end.
  std::string late = std::string(kPrefixes) + std::string(kZooBody) + "zoo:broken a ;\n";
  write_file(vault_ / "late.ttl", late);
  write_file(vault_ / "bad.jsonld", "{\"a\": \"\xff\"}");
  write_file(vault_ / "surrogate.ttl", std::string(kPrefixes) + "zoo:Tiger a owl:Class ;\n  rdfs:label \"Tiger \\uD800\" .\n");
  write_file(vault_ / "deep.jsonld", std::string(100'000, '[') + std::string(100'000, ']'));
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so the file
  // type has to be checked or the import would hang.
  ASSERT_EQ(::mkfifo((vault_ / "x.ttl").c_str(), 0600), 0);
  const struct {
    std::filesystem::path path;
    std::string error;
  } kCases[] = {
      {home_ / "missing.ttl", "Ontology file/directory does not exist"},
      {vault_ / "missing.ttl", "Ontology file/directory does not exist"},
      {home_ / "outside.ttl", "Access denied: path is not within any workspace vault"},
      {vault_ / "only_json", "No ontology data found in directory"},
      {vault_ / "only_props", "No ontology data found in directory"},
      {vault_ / "empty", "No ontology data found in directory"},
      {vault_ / "a.nt", "Failed to parse ontology: Unsupported ontology format: .nt"},
      {vault_ / "bad.jsonld", "Failed to parse ontology: Failed to read file: stream did not contain valid UTF-8"},
      {vault_ / "surrogate.ttl", "Failed to parse ontology: Parse error at line 10: escape \\uD800 is not a character"},
      {vault_ / "deep.jsonld", "Failed to parse ontology: Invalid JSON: nesting deeper than 256"},
      {vault_ / "x.ttl", "Failed to parse ontology: Failed to open file: Not a regular file: " + (vault_ / "x.ttl").string()},
  };
  // The missing path outside the vault is reported as missing, not as denied, which fixes the
  // order of the two checks.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(error_of(c.path), c.error);
  }
  // Only the start is compared, since the rest of the message is the parser's own wording.
  const auto late_error = error_of(vault_ / "late.ttl");
  EXPECT_TRUE(late_error.starts_with("Failed to parse ontology: Parse error: ")) << late_error;
  // Nothing was stored by any of them, not even the pending rows.
  EXPECT_TRUE(notes_of("w1").empty());
  EXPECT_EQ(pending_rows("w1"), "");
}

// The two RDF/XML attacks at the sizes reported, each in a driver of its own: one 100 KB entity
// used 2,000 times (18.6 s and +1.4 GB, for a note with a 200 MB title) and 0.8 MB of nesting
// (1.4 s for no note at all; 3.2 MB took 37 s). Refused early, nothing stored, memory bounded.
TEST_F(Import, EntityBombsAndDeepNestingAreRefusedWithLittleMemory) {
  // Ends the driver from SetUp, so that each case below runs in a fresh process and its peak
  // memory belongs to that one import.
  driver_->finish();
  // The file is about 106 KB, so the limit of ten times its size is about 1.06 MB. Ten uses of the
  // entity make 1.0 MB and still fit; the eleventh goes over, long before the full 200 MB.
  write_file(vault_ / "bomb.rdf", rdfxml_entity_uses(100'000, 2'000));
  write_file(vault_ / "deep.rdf", rdfxml_nested(12'500));
  const struct {
    std::string file, error;
  } kCases[] = {
      {"bomb.rdf", fmt::format("Failed to parse ontology: Parse error: entities expand to more than {} bytes",
                               10 * std::filesystem::file_size(vault_ / "bomb.rdf"))},
      {"deep.rdf", "Failed to parse ontology: Parse error: nesting deeper than 256"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    driver_.emplace(home_.path());
    EXPECT_EQ(error_of(vault_ / c.file), c.error);
    EXPECT_TRUE(notes_of("w1").empty());
    const auto exit = driver_->finish();
    EXPECT_EQ(exit.status, 0) << exit.err;
    // 128 MiB, less than the expanded label alone would need.
    EXPECT_LT(exit.peak_rss_bytes, std::uint64_t{128} << 20);
  }
}

// Debian's LV2 schemas: real Turtle, by file and as a folder, and its RDF/XML conversion.
TEST_F(Import, RealSchemasByFileFolderAndConversion) {
  const std::filesystem::path lv2 = "/usr/lib/lv2";
  ASSERT_TRUE(std::filesystem::exists(lv2 / "core.lv2/lv2core.ttl")) << "scripts/bootstrap installs lv2-dev";
  const auto schemas = vault_ / "schemas";
  std::filesystem::create_directories(schemas);
  // Copied into the vault because a path outside every vault is refused. The core schema goes
  // beside this folder, not into it, so that it can be imported on its own.
  for (const auto& entry : std::filesystem::directory_iterator(lv2 / "schemas.lv2")) {
    if (entry.path().extension() == ".ttl") std::filesystem::copy_file(entry.path(), schemas / entry.path().filename());
  }
  std::filesystem::copy_file(lv2 / "core.lv2/lv2core.ttl", vault_ / "lv2core.ttl");
  turtle_to_rdfxml(vault_ / "lv2core.ttl", vault_ / "lv2core.rdf");

  const auto by_file = import(vault_ / "lv2core.ttl");
  ASSERT_TRUE(by_file.contains("nodesCreated")) << by_file.dump();
  // Lower bounds only, since the exact numbers depend on the installed schemas.
  EXPECT_GT(by_file["classNodesCreated"].get<int>(), 10);
  EXPECT_GT(by_file["edgesCreated"].get<int>(), 10);
  // The conversion must give not just equal counts but the same notes at the same places, the same
  // edges and the same pending rows.
  EXPECT_EQ(counts(import(vault_ / "lv2core.rdf", {{"workspaceId", "w2"}})), counts(by_file));
  EXPECT_EQ(described_notes("w2"), described_notes("w1"));
  EXPECT_EQ(described_edges("w2"), described_edges("w1"));
  EXPECT_EQ(pending_rows("w2"), pending_rows("w1"));

  const auto folder = import(schemas, {{"workspaceId", "w3"}});
  ASSERT_TRUE(folder.contains("nodesCreated")) << folder.dump();
  EXPECT_GT(folder["nodesCreated"].get<int>(), 50);
  const auto pending = pending_rows("w3");
  const auto edges = described_edges("w3");
  // A second pass over the folder must neither add anything nor drop or duplicate the relations
  // still waiting for an end.
  EXPECT_EQ(counts(import(schemas, {{"workspaceId", "w3"}})), Json::array({0, 0, 0}));
  EXPECT_EQ(pending_rows("w3"), pending);
  EXPECT_EQ(described_edges("w3"), edges);
}

}  // namespace
}  // namespace kavex::testing
