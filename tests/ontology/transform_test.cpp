// The notes, edges and pending relations made from a model, and their layouts.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <stdexcept>

#include "ontology/transform.hpp"

namespace kavex::ontology {
namespace {

using database::OntologyLayout;

// With no arguments this turns on both kinds of note and the grid, so a test names just what it
// switches off. The workspace id "w1" is what the note tests later expect on the nodes.
OntologyTransformOptions options(bool classes = true, bool individuals = true,
                                 OntologyLayout layout = OntologyLayout::Grid) {
  return {.workspace_id = "w1", .create_class_nodes = classes, .create_individual_nodes = individuals,
          .layout = layout};
}

// Returns a reference into r.nodes, so the result must outlive it. The first match wins. A missing
// title throws, which fails the test with the title in the message instead of reading past the
// end.
const database::Node& node_titled(const OntologyTransformResult& r, std::string_view title) {
  for (const auto& n : r.nodes) {
    if (n.title == title) return n;
  }
  throw std::runtime_error("no node " + std::string(title));
}

// Three individuals cover the optional parts of a note: one with nothing but an IRI, one with
// every field filled, and one with a class but no label. Nodes are read by index because they come
// out in the order of the model.
TEST(Transform, IndividualNoteTexts) {
  OntologyModel model{.individuals = {
      {.iri = "http://ex.org/onto#anon"},
      {.iri = "http://ex.org/onto#rex", .class_iri = "http://ex.org/onto#Dog", .label = "Rex",
       .description = "A good dog.", .properties = {{"motto", "woof|bark"}, {"a|b", "plain"}}},
      {.iri = "http://ex.org/onto#fido", .class_iri = "http://ex.org/onto#Dog"},
  }};
  auto r = transform_ontology(model, options(false, true), {}, {});
  ASSERT_EQ(r.nodes.size(), 3u);
  const auto& anon = r.nodes[0];
  EXPECT_EQ(anon.title, "anon");  // the title falls back to the local name, the heading does not
  EXPECT_EQ(anon.markdown_content, "# (unnamed)\n\n**ID:** `onto:anon`\n**URI:** http://ex.org/onto#anon\n");
  EXPECT_EQ(anon.node_type, "individual");
  // Colours are handed out per class, so an individual without one has none and does not use up a
  // palette entry: Rex, the next individual, still gets the first colour.
  EXPECT_EQ(anon.color_theme, std::nullopt);
  // The pipe inside the value woof|bark is escaped, since a bare one would end the table cell
  // early. The description and the table are separate blocks, left out together with their blank
  // lines when empty, as Fido's note shows.
  EXPECT_EQ(r.nodes[1].markdown_content,
            "# Dog: Rex\n\nA good dog.\n\n| Property | Value |\n|----------|-------|\n"
            "| motto | woof\\|bark |\n| a|b | plain |\n\n"
            "**Type:** `onto:Dog`\n**ID:** `onto:rex`\n**URI:** http://ex.org/onto#rex\n");
  EXPECT_EQ(r.nodes[1].node_type, "Dog");
  EXPECT_EQ(r.nodes[1].color_theme, "#3b82f6");
  EXPECT_EQ(r.nodes[2].markdown_content,
            "# Dog: (unnamed)\n\n**Type:** `onto:Dog`\n**ID:** `onto:fido`\n**URI:** http://ex.org/onto#fido\n");
  for (const auto& n : r.nodes) {
    EXPECT_EQ(n.width, 220.0);
    EXPECT_EQ(n.height, 160.0);
    EXPECT_EQ(n.workspace_id, "w1");
    EXPECT_EQ(n.file_path, std::nullopt);
    EXPECT_EQ(n.tags, std::nullopt);
    // Equal times across the nodes mean that one timestamp serves the whole transform, and that a
    // new note counts as last updated when it was created.
    EXPECT_EQ(n.created_at, r.nodes[0].created_at);
    EXPECT_EQ(n.updated_at, n.created_at);
    // 36 characters is the length of a UUID in its usual text form with hyphens. The value differs
    // per run, so just its length can be checked.
    EXPECT_EQ(n.id.size(), 36u);
  }
  EXPECT_EQ(r.class_nodes_created, 0);
}

// Rows come from two sources: first the object properties that name the class as a domain, in
// model order (owner, wheels), then the class's own list for those not yet shown (hasPart,
// unknown). So owner, listed last by Car, is the first row, and appears once despite its doubled
// domain.
TEST(Transform, ClassNoteTextsWithTheirPropertyRows) {
  OntologyModel model{
      .classes = {{.iri = "http://ex.org/o#Car", .label = "Car", .description = "Drives.",
                   .properties = {"http://ex.org/o#hasPart", "http://ex.org/o#wheels", "http://ex.org/o#unknown",
                                  "http://ex.org/o#owner"}},
                  {.iri = "http://ex.org/o#Plain"}},
      .object_properties = {{.iri = "http://ex.org/o#owner", .label = "owned by", .domains = {"http://ex.org/o#Car", "http://ex.org/o#Car"},
                             .ranges = {"http://ex.org/o#Person", "http://ex.org/x/Org"}},
                            {.iri = "http://ex.org/o#hasPart", .domains = {"http://ex.org/o#Boat"}},
                            {.iri = "http://ex.org/o#hasPart", .label = "second copy"},
                            {.iri = "http://ex.org/o#wheels", .domains = {"http://ex.org/o#Car"}}},
  };
  auto r = transform_ontology(model, options(true, false), {}, {});
  ASSERT_EQ(r.nodes.size(), 2u);
  // Ranges are shown by local name, cut after '#' or '/', and joined with commas. A property
  // without ranges, or one the model does not define, gets "-". For the doubled hasPart the first
  // entry counts, so its label is the local name and not "second copy".
  EXPECT_EQ(r.nodes[0].markdown_content,
            "# Class: Car\n\nDrives.\n\n## Properties\n\n| Property | Range |\n|----------|-------|\n"
            "| owned by | Person, Org |\n| wheels | - |\n| hasPart | - |\n| unknown | - |\n\n"
            "**ID:** `o:Car`\n**URI:** http://ex.org/o#Car\n");
  // A class without a label takes its local name in the heading too, where an individual would
  // read "(unnamed)".
  EXPECT_EQ(r.nodes[1].markdown_content, "# Class: Plain\n\n**ID:** `o:Plain`\n**URI:** http://ex.org/o#Plain\n");
  EXPECT_EQ(r.nodes[1].title, "Plain");
  EXPECT_EQ(r.nodes[1].node_type, "class");
  EXPECT_EQ(r.nodes[1].color_theme, "#9333ea");
  EXPECT_EQ(r.nodes[1].width, 200.0);
  EXPECT_EQ(r.nodes[1].height, 120.0);
  EXPECT_EQ(r.class_nodes_created, 2);
  // owner's two equal domain statements give each relation twice; it is kept once.
  ASSERT_EQ(r.pending_relations.size(), 2u);
  // A property gives one relation per domain and range pair, so owner's two domains and two ranges
  // make four, reduced to Car to Person and Car to Org. Neither range has a node, so both wait as
  // pending. wheels and hasPart have no range and add nothing.
  EXPECT_EQ(r.pending_relations[0],
            (OntologyRelation{"http://ex.org/o#Car", "http://ex.org/o#Person", "owned by", "#3b82f6"}));
}

TEST(Transform, PaletteInOrderOfFirstAppearance) {
  OntologyModel model;
  for (int i = 0; i < 12; ++i) {
    // Individuals 0 to 10 have eleven different classes; the last one goes back to urn:C0.
    model.individuals.push_back({.iri = fmt::format("urn:i{}", i), .class_iri = fmt::format("urn:C{}", i == 11 ? 0 : i)});
  }
  auto r = transform_ontology(model, options(false, true), {}, {});
  // The palette has ten colours. The last two entries are both the first colour for different
  // reasons: urn:C10 is the eleventh class and wraps round, while individual 11 shares urn:C0 with
  // individual 0.
  const char* expected[] = {"#3b82f6", "#10b981", "#f59e0b", "#ef4444", "#8b5cf6", "#ec4899",
                            "#06b6d4", "#84cc16", "#f97316", "#6366f1", "#3b82f6", "#3b82f6"};
  ASSERT_EQ(r.nodes.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(r.nodes[i].color_theme, expected[i]) << i;
}

// A relation becomes an edge when both ends have a node and stays pending when one is missing.
// Repeats are kept once, and a relation from a node to itself is dropped. Relations pending from
// before go through the same steps, ahead of the model's own.
TEST(Transform, RelationsResolvePendOrDrop) {
  OntologyModel model{
      .classes = {{.iri = "urn:A"}, {.iri = "urn:B"}},
      .individuals = {{.iri = "urn:x", .class_iri = "urn:A"}},
      .relations = {{"urn:A", "urn:B", "see"}, {"urn:A", "urn:B", "see"}, {"urn:A", "urn:A", "self"},
                    {"urn:A", "urn:Gone", "see"}, {"urn:A", "urn:Gone", "see"}},
      .subclass_of = {{"urn:A", "urn:B"}},
  };
  const std::vector<OntologyRelation> pending = {{"urn:B", "urn:A", "old", "#123456"},
                                                 {"urn:Q", "urn:A", "old", std::nullopt},
                                                 {"urn:Q", "urn:A", "old", "#000000"}};
  // Individuals off (the interface's default): the type relation waits for its individual.
  auto r = transform_ontology(model, options(true, false), {}, pending);
  std::vector<std::string> edges;
  for (const auto& e : r.edges) {
    // Node ids are generated, so the ends are turned back into letters to compare. Whatever is not
    // A prints as B, which is enough with just two nodes. "-" stands for no colour and "?" would
    // show a missing label.
    edges.push_back(fmt::format("{}>{} {} {} {}", node_titled(r, "urn:A").id == e.source_node_id ? "A" : "B",
                                node_titled(r, "urn:A").id == e.target_node_id ? "A" : "B", e.link_type,
                                e.color.value_or("-"), e.label.value_or("?")));
    EXPECT_EQ(e.weight, 1.0);
    EXPECT_TRUE(e.directed);
    EXPECT_EQ(e.storyline_id, std::nullopt);
  }
  // The earlier pending relation comes first and keeps its own colour, then the model's relations,
  // then the subclass links. A>B appears twice because the link type is part of what makes two
  // edges equal.
  EXPECT_EQ(edges, (std::vector<std::string>{"B>A old #123456 old", "A>B see - see", "A>B subClassOf #9333ea subClassOf"}));
  EXPECT_EQ(r.pending_relations,
            (std::vector<OntologyRelation>{{"urn:Q", "urn:A", "old", std::nullopt},
                                           {"urn:Q", "urn:A", "old", "#000000"},  // differs only in colour
                                           {"urn:A", "urn:Gone", "see", std::nullopt},
                                           {"urn:x", "urn:A", "type", "#6b7280"}}));

  // Class nodes off: only the pending and the model's own relations.
  auto plain = transform_ontology(model, options(false, true), {}, {});
  ASSERT_EQ(plain.nodes.size(), 1u);
  EXPECT_TRUE(plain.edges.empty());
  // The self relation is still here because A has no node in this run; it is dropped only once its
  // ends resolve. The subclass and type relations are not made at all without class nodes.
  EXPECT_EQ(plain.pending_relations.size(), 3u);  // A>B see, A>A self, A>Gone see
}

// An IRI already in the table maps to its old node id: no new node is made, and edges attach to
// the old one. urn:x is both a class and an individual; individuals are handled first, so the
// class entry finds it taken.
TEST(Transform, ExistingIrisGetNoNodeAndTakeTheEdges) {
  OntologyModel model{.classes = {{.iri = "urn:A"}, {.iri = "urn:B"}, {.iri = "urn:x"}},
                      .individuals = {{.iri = "urn:x", .class_iri = "urn:A"}},
                      .subclass_of = {{"urn:B", "urn:A"}}};
  TextMap<std::string> existing{{"urn:A", "old-a"}};
  auto r = transform_ontology(model, options(true, true), existing, {});
  ASSERT_EQ(r.nodes.size(), 2u);  // x once, as an individual; B
  EXPECT_EQ(r.nodes[0].node_type, "urn:A");  // no '#' or '/': the local name is the whole IRI
  EXPECT_EQ(r.nodes[1].title, "urn:B");
  // Three classes are given, but A exists already and x was made as an individual, which leaves B.
  EXPECT_EQ(r.class_nodes_created, 1);
  ASSERT_EQ(r.edges.size(), 2u);
  EXPECT_EQ(r.edges[0].target_node_id, "old-a");  // subClassOf
  EXPECT_EQ(r.edges[1].target_node_id, "old-a");  // type
  EXPECT_EQ(existing.size(), 1u);                 // the caller's table is not touched
}

TEST(Transform, GridLeavesHolesForSkippedEntries) {
  OntologyModel model;
  for (int i = 0; i < 7; ++i) model.individuals.push_back({.iri = fmt::format("urn:i{}", i)});
  for (int j = 0; j < 3; ++j) model.classes.push_back({.iri = fmt::format("urn:C{}", j)});
  auto r = transform_ontology(model, options(), {}, {});
  std::vector<std::pair<double, double>> at;
  for (const auto& n : r.nodes) at.emplace_back(n.canvas_x, n.canvas_y);
  // Five columns, 250 apart both ways, starting at 100. Class 0 follows seven individuals, so it
  // has index 7: column 2, row 1, which is (600, 350).
  EXPECT_EQ(at, (std::vector<std::pair<double, double>>{{100, 100}, {350, 100}, {600, 100}, {850, 100}, {1100, 100},
                                                        {100, 350}, {350, 350}, {600, 350}, {850, 350}, {1100, 350}}));
  // An existing individual keeps its index: the next one sits after the hole, classes at base + j.
  auto skipped = transform_ontology(model, options(), {{"urn:i0", "old"}}, {});
  ASSERT_EQ(skipped.nodes.size(), 9u);
  EXPECT_EQ(skipped.nodes[0].canvas_x, 350.0);
  EXPECT_EQ(skipped.nodes[6].canvas_x, 350.0);  // class 0 at index 6 + 0
  EXPECT_EQ(skipped.nodes[6].canvas_y, 350.0);
}

// Positions come back in the order of the model's classes. Individuals are off, so the caller can
// match results to classes by index.
std::vector<std::pair<double, double>> hierarchy(const OntologyModel& model) {
  auto r = transform_ontology(model, options(true, false, OntologyLayout::Hierarchical), {}, {});
  std::vector<std::pair<double, double>> at;
  for (const auto& n : r.nodes) at.emplace_back(n.canvas_x, n.canvas_y);
  return at;
}

// Levels lie 200 apart, starting at y 100. Two nodes in a row without parents are centred on x 100
// with a step of 280, hence -40 and 240. A node with parents moves under their mean: M lands at
// (-40 + 240) / 2 = 100. Siblings that want the same x are set 250 apart, the first keeping its
// place.
TEST(Transform, HierarchicalRows) {
  EXPECT_EQ(hierarchy({.classes = {{.iri = "urn:One"}}}), (std::vector<std::pair<double, double>>{{100, 100}}));
  // C1 -> C2: the root on level 0, the superclass below it, pulled under it.
  EXPECT_EQ(hierarchy({.classes = {{.iri = "urn:C1"}, {.iri = "urn:C2"}}, .subclass_of = {{"urn:C1", "urn:C2"}}}),
            (std::vector<std::pair<double, double>>{{100, 100}, {100, 300}}));
  // Two nodes pointing at each other: no root, one row.
  EXPECT_EQ(hierarchy({.classes = {{.iri = "urn:A"}, {.iri = "urn:B"}},
                       .subclass_of = {{"urn:A", "urn:B"}, {"urn:B", "urn:A"}}}),
            (std::vector<std::pair<double, double>>{{-40, 100}, {240, 100}}));
  // Two subclasses of one root... seen from the edges' side: R has two targets below it.
  EXPECT_EQ(hierarchy({.classes = {{.iri = "urn:R"}, {.iri = "urn:A"}, {.iri = "urn:B"}},
                       .subclass_of = {{"urn:R", "urn:A"}, {"urn:R", "urn:B"}}}),
            (std::vector<std::pair<double, double>>{{100, 100}, {100, 300}, {350, 300}}));
  // A small tree: two roots over one shared child, which sits under their mean.
  EXPECT_EQ(hierarchy({.classes = {{.iri = "urn:L"}, {.iri = "urn:R"}, {.iri = "urn:M"}, {.iri = "urn:N"}},
                       .subclass_of = {{"urn:L", "urn:M"}, {"urn:R", "urn:M"}, {"urn:M", "urn:N"}}}),
            (std::vector<std::pair<double, double>>{{-40, 100}, {240, 100}, {100, 300}, {100, 500}}));
}

TEST(Transform, HierarchyDeeperThanOneHundredLevelsStopsThere) {
  OntologyModel model;
  for (int i = 0; i < 103; ++i) model.classes.push_back({.iri = fmt::format("urn:C{}", i)});
  // 102 links chain the 103 classes, so C0 is the one root and class i would lie on level i.
  for (int i = 0; i + 1 < 103; ++i) model.subclass_of.emplace_back(fmt::format("urn:C{}", i), fmt::format("urn:C{}", i + 1));
  auto at = hierarchy(model);
  // Level 100 is the last one assigned: 100 + 200 * 100 = 20100.
  EXPECT_EQ(at[100].second, 100 + 200 * 100);
  EXPECT_EQ(at[101].second, 100);  // beyond the depth cap: level 0
  EXPECT_EQ(at[102].second, 100);
}

}  // namespace
}  // namespace kavex::ontology
