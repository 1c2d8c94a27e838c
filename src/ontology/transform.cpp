/*
 * Turns an ontology model into notes and edges, without touching the database. One table from IRI
 * to node id ties the steps together: it starts with the notes that already exist, gains an entry
 * for each note made here, individuals before classes, and then resolves both ends of every
 * relation. A relation with an end still missing is handed back as pending, to be passed in again
 * on a later call. Layout comes last because the hierarchical one needs the finished edges.
 */
#include "ontology/transform.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <deque>
#include <string>

#include "core/time.hpp"
#include "core/uuid.hpp"

namespace kavex::ontology {

namespace {

using database::Edge;
using database::Node;

constexpr std::array<std::string_view, 10> kPalette = {"#3b82f6", "#10b981", "#f59e0b", "#ef4444", "#8b5cf6",
                                                       "#ec4899", "#06b6d4", "#84cc16", "#f97316", "#6366f1"};
constexpr double kGridStep = 250.0;
constexpr std::size_t kGridColumns = 5;
// A chain deeper than this is cut: the rest of it stays in the top row.
constexpr int kMaxLevelDepth = 100;
// Rows are this far apart from top to top; the tallest note made here is 160, which leaves 40
// between rows.
constexpr double kRowStep = 200.0;
// Left edge to left edge in the starting row; wider than both note widths used here, 200 and 220.
constexpr double kSlotWidth = 280.0;
constexpr double kRowGap = 50.0;

// Fills rows of five from left to right: index 7 lands in column 2 of row 1, at origin + (500,
// 250).
void place_on_grid(Node& node, std::size_t index, const OntologyTransformOptions& options) {
  node.canvas_x = options.origin_x + kGridStep * double(index % kGridColumns);
  node.canvas_y = options.origin_y + kGridStep * double(index / kGridColumns);
}

Node new_node(std::string title, std::string text, std::string node_type, double width, double height,
              std::optional<std::string> color, const OntologyTransformOptions& options, std::int64_t now) {
  Node node;
  node.id = core::new_uuid_v4();
  node.title = std::move(title);
  node.markdown_content = std::move(text);
  node.node_type = std::move(node_type);
  node.width = width;
  node.height = height;
  node.color_theme = std::move(color);
  node.workspace_id = options.workspace_id;
  node.created_at = now;
  node.updated_at = now;
  return node;
}

// A bare '|' would end the Markdown table cell early, so "a|b" is written as "a\|b".
std::string escape_cell_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '|') out += "\\|";
    else out.push_back(c);
  }
  return out;
}

// The full IRI is written besides the short ID because the ID cannot be turned back into it: the
// http and https forms of schema.org both shorten to "schema:". Existing notes are matched to IRIs
// through their text, so this line must keep its form.
void append_id_and_uri(std::string& text, std::string_view iri) {
  text += fmt::format("**ID:** `{}`\n", namespace_prefix_for_iri(iri));
  text.append(kUriLinePrefix).append(iri).push_back('\n');
}

// The heading carries the class's local name when there is one, as in "# City: Oslo". An
// individual without a label reads "(unnamed)" here, while its note's title falls back to the
// local name.
std::string individual_text(const OntologyIndividual& individual) {
  const std::string_view name = individual.label ? std::string_view(*individual.label) : "(unnamed)";
  std::string text = individual.class_iri ? fmt::format("# {}: {}\n\n", split_iri(*individual.class_iri), name)
                                          : fmt::format("# {}\n\n", name);
  if (individual.description) text.append(*individual.description).append("\n\n");
  if (!individual.properties.empty()) {
    text += "| Property | Value |\n|----------|-------|\n";
    for (const auto& [key, value] : individual.properties) {
      text += fmt::format("| {} | {} |\n", key, escape_cell_value(value));
    }
    text += "\n";
  }
  if (individual.class_iri) text += fmt::format("**Type:** `{}`\n", namespace_prefix_for_iri(*individual.class_iri));
  append_id_and_uri(text, individual.iri);
  return text;
}

// Besides naming the table row, this becomes the link type of the property's edges, so a changed
// label also changes their edge_key. The view is into `property`.
std::string_view property_name(const OntologyProperty& property) {
  return property.label ? std::string_view(*property.label) : split_iri(property.iri);
}

// Where the class rows find their properties without scanning every property per class.
struct PropertyIndex {
  TextMap<std::vector<std::size_t>> by_domain;  // each property once per domain, in model order
  TextMap<std::size_t> first_by_iri;
};

PropertyIndex index_properties(const std::vector<OntologyProperty>& properties) {
  PropertyIndex index;
  for (std::size_t p = 0; p < properties.size(); ++p) {
    // try_emplace keeps the first of several records with the same IRI.
    index.first_by_iri.try_emplace(properties[p].iri, p);
    for (const auto& domain : properties[p].domains) {
      auto& list = index.by_domain[domain];
      // `p` only grows, so a domain repeated within one property can only have left `p` at the end
      // of the list; looking at the last entry is enough.
      if (list.empty() || list.back() != p) list.push_back(p);
    }
  }
  return index;
}

// Table rows come from two sources: properties that name the class as a domain, then those named
// by restrictions on the class. If P1 has this class as domain and the restrictions name P1, P2
// and an undeclared P3, the rows are P1, P2, P3, the last with "-" as its range.
std::string class_text(const OntologyClass& cls, const std::vector<OntologyProperty>& properties,
                       const PropertyIndex& index) {
  std::string text = fmt::format("# Class: {}\n\n", cls.label ? std::string_view(*cls.label) : split_iri(cls.iri));
  if (cls.description) text.append(*cls.description).append("\n\n");

  std::vector<std::size_t> known;
  TextSet known_iris;
  if (auto it = index.by_domain.find(cls.iri); it != index.by_domain.end()) {
    for (std::size_t p : it->second) {
      known.push_back(p);
      known_iris.insert(properties[p].iri);
    }
  }
  std::vector<std::string_view> undeclared;
  for (const auto& iri : cls.properties) {
    if (auto it = index.first_by_iri.find(iri); it != index.first_by_iri.end()) {
      // The insert fails for a property already listed through its domain, so a restriction on it
      // adds no second row.
      if (known_iris.insert(iri).second) known.push_back(it->second);
    } else {
      undeclared.push_back(iri);
    }
  }
  if (!known.empty() || !undeclared.empty()) {
    text += "## Properties\n\n| Property | Range |\n|----------|-------|\n";
    for (std::size_t p : known) {
      const auto& property = properties[p];
      std::string ranges;
      for (const auto& range : property.ranges) {
        if (!ranges.empty()) ranges += ", ";
        ranges.append(split_iri(range));
      }
      text += fmt::format("| {} | {} |\n", property_name(property), ranges.empty() ? "-" : ranges);
    }
    for (auto iri : undeclared) text += fmt::format("| {} | - |\n", split_iri(iri));
    text += "\n";
  }
  append_id_and_uri(text, cls.iri);
  return text;
}

// Unlike edge_key alone, this tells apart relations that differ only in colour; "-" marks one
// without a colour.
std::string pending_key(const OntologyRelation& r) {
  std::string key = edge_key(r.source_iri, r.target_iri, r.link_type);
  if (r.color) key.append("+").append(*r.color);
  else key.append("-");
  return key;
}

// Rows by depth along the new edges, then two passes that pull each node under the mean of its
// parents and push overlapping neighbours apart.
void lay_out_hierarchy(std::vector<Node>& nodes, const std::vector<Edge>& edges,
                       const OntologyTransformOptions& options) {
  TextMap<std::size_t> position;  // node id -> index in `nodes`
  for (std::size_t i = 0; i < nodes.size(); ++i) position.emplace(nodes[i].id, i);
  std::vector<std::vector<std::size_t>> outgoing(nodes.size()), incoming(nodes.size());
  for (const auto& edge : edges) {
    auto s = position.find(edge.source_node_id);
    auto t = position.find(edge.target_node_id);
    // Edges that reach a note from an earlier import are skipped: its position is not known here
    // and it is not moved.
    if (s == position.end() || t == position.end()) continue;
    outgoing[s->second].push_back(t->second);
    incoming[t->second].push_back(s->second);
  }

  // A breadth-first walk from the nodes without incoming edges, so a node's level is its shortest
  // distance from one of them: with A to B, B to C and A to C, C is on level 1. Edges run down the
  // page from source to target, which puts a subclass above its superclass. Nodes on a cycle that
  // no such start reaches are not visited and stay on level 0.
  std::vector<int> level(nodes.size(), 0);
  std::vector<bool> visited(nodes.size(), false);
  std::deque<std::pair<std::size_t, int>> queue;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (incoming[i].empty()) queue.emplace_back(i, 0);
  }
  while (!queue.empty()) {
    auto [node, depth] = queue.front();
    queue.pop_front();
    // A node can be queued by several parents before its turn; the first entry taken has the
    // smallest depth, so later ones are dropped.
    if (visited[node] || depth > kMaxLevelDepth) continue;
    visited[node] = true;
    level[node] = std::max(level[node], depth);
    for (std::size_t next : outgoing[node]) {
      if (!visited[next]) queue.emplace_back(next, depth + 1);
    }
  }

  const int top = nodes.empty() ? 0 : *std::max_element(level.begin(), level.end());
  std::vector<std::vector<std::size_t>> rows(std::size_t(top) + 1);
  for (std::size_t i = 0; i < nodes.size(); ++i) rows[std::size_t(level[i])].push_back(i);
  for (std::size_t l = 0; l < rows.size(); ++l) {
    const double n = double(rows[l].size());
    for (std::size_t k = 0; k < rows[l].size(); ++k) {
      Node& node = nodes[rows[l][k]];
      // Centres the row's left edges on origin_x: three nodes start at -280, 0 and 280 from it,
      // two at -140 and 140, one at 0.
      node.canvas_x = options.origin_x + 140.0 - 140.0 * n + kSlotWidth * double(k);
      node.canvas_y = options.origin_y + kRowStep * double(l);
    }
  }

  // Rows are handled from the top down, so parents above have already moved when their children
  // are placed. A parent may also sit in the same row or lower, and the second pass picks up where
  // the first left it. Row 0 keeps its place.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t l = 1; l < rows.size(); ++l) {
      for (std::size_t member : rows[l]) {
        if (incoming[member].empty()) continue;
        // -0.0 + x is x for every x, while a start of 0.0 would turn a sum of negative zeros
        // positive.
        double sum = -0.0;
        for (std::size_t parent : incoming[member]) sum += nodes[parent].canvas_x;
        nodes[member].canvas_x = sum / double(incoming[member].size());
      }
      if (rows[l].size() < 2) continue;
      std::vector<std::size_t> order = rows[l];
      // Siblings under one parent get the same mean, and the stable sort keeps them in their
      // former order instead of swapping them at random.
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return nodes[a].canvas_x < nodes[b].canvas_x; });
      for (std::size_t k = 1; k < order.size(); ++k) {
        const Node& previous = nodes[order[k - 1]];
        // Nodes are pushed to the right only. Two class notes of width 200 both pulled to x = 100
        // end at 100 and 350.
        const double minimum = previous.canvas_x + previous.width + kRowGap;
        if (nodes[order[k]].canvas_x < minimum) nodes[order[k]].canvas_x = minimum;
      }
    }
  }
}

}  // namespace

// The lengths keep the parts from running together: ("a", "bc", "t") gives "1:a2:bct" and ("ab",
// "c", "t") gives "2:ab1:ct", where plain joining would give "abct" for both. It takes node ids
// for edges and IRIs for pending relations.
std::string edge_key(std::string_view source_id, std::string_view target_id, std::string_view link_type) {
  return fmt::format("{}:{}{}:{}{}", source_id.size(), source_id, target_id.size(), target_id, link_type);
}

OntologyTransformResult transform_ontology(const OntologyModel& model, const OntologyTransformOptions& options,
                                           const TextMap<std::string>& existing_iris,
                                           const std::vector<OntologyRelation>& pending) {
  OntologyTransformResult result;
  // A copy, since the notes made below are added to it and the caller's table must stay as it was.
  TextMap<std::string> iris = existing_iris;
  const std::int64_t now = core::unix_seconds_now();

  // Classes get palette colours in the order individuals first name them, and the eleventh starts
  // over with the first colour. Individuals that get no new note count too.
  TextMap<std::string_view> colors;
  for (const auto& individual : model.individuals) {
    if (individual.class_iri && !colors.contains(*individual.class_iri)) {
      colors.emplace(*individual.class_iri, kPalette[colors.size() % kPalette.size()]);
    }
  }

  if (options.create_individual_nodes) {
    for (std::size_t i = 0; i < model.individuals.size(); ++i) {
      const auto& individual = model.individuals[i];
      // Catches both a note from an earlier import and a repeat within this model, where the first
      // record wins. An IRI listed as individual and as class gets just the individual's note when
      // both kinds are made.
      if (iris.contains(individual.iri)) continue;
      std::optional<std::string> color;
      // The lookup cannot miss: the loop above entered the class of every individual that has one.
      if (individual.class_iri) color = std::string(colors.find(*individual.class_iri)->second);
      Node node = new_node(individual.label.value_or(std::string(split_iri(individual.iri))),
                           individual_text(individual),
                           individual.class_iri ? std::string(split_iri(*individual.class_iri)) : "individual",
                           220.0, 160.0, std::move(color), options, now);
      place_on_grid(node, i, options);
      // The id must be copied before the node is moved into the result.
      iris.emplace(individual.iri, node.id);
      result.nodes.push_back(std::move(node));
    }
  }

  if (options.create_class_nodes) {
    const std::size_t base = result.nodes.size();
    const PropertyIndex index = index_properties(model.object_properties);
    for (std::size_t j = 0; j < model.classes.size(); ++j) {
      const auto& cls = model.classes[j];
      if (iris.contains(cls.iri)) continue;
      Node node = new_node(cls.label.value_or(std::string(split_iri(cls.iri))),
                           class_text(cls, model.object_properties, index), "class", 200.0, 120.0,
                           std::string(kClassColor), options, now);
      place_on_grid(node, base + j, options);
      iris.emplace(cls.iri, node.id);
      result.nodes.push_back(std::move(node));
      ++result.class_nodes_created;
    }
  }

  // Pending relations go first, so when a new relation repeats one, the earlier record and its
  // colour win.
  std::vector<OntologyRelation> relations = pending;
  relations.reserve(pending.size() + model.relations.size() + model.subclass_of.size());
  for (const auto& link : model.relations) relations.push_back({link.source_iri, link.target_iri, link.link_type, {}});
  if (options.create_class_nodes) {
    for (const auto& [sub, super] : model.subclass_of) {
      relations.push_back({sub, super, "subClassOf", std::string(kClassColor)});
    }
    for (const auto& property : model.object_properties) {
      const std::string name(property_name(property));
      for (const auto& domain : property.domains) {
        // One relation per pair: two domains and three ranges give six, and a property lacking
        // either gives none.
        for (const auto& range : property.ranges) {
          relations.push_back({domain, range, name, std::string(kPropertyColor)});
        }
      }
    }
    // Added even when no individual notes are made; an individual without a note then leaves its
    // "type" relation pending.
    for (const auto& individual : model.individuals) {
      if (individual.class_iri) {
        relations.push_back({individual.iri, *individual.class_iri, "type", std::string(kTypeColor)});
      }
    }
  }

  TextSet edge_keys;
  TextSet pending_keys;
  for (auto& relation : relations) {
    // Looked up after all notes are made, so a relation may name a note created later than its own
    // place in the model.
    auto source = iris.find(relation.source_iri);
    auto target = iris.find(relation.target_iri);
    if (source == iris.end() || target == iris.end()) {
      if (pending_keys.insert(pending_key(relation)).second) result.pending_relations.push_back(std::move(relation));
      continue;
    }
    // Drops loops: a property whose domain and range are the same class gets a table row but no
    // edge.
    if (source->second == target->second) continue;
    // Colour is not part of this key, so relations that differ only in colour give one edge. The
    // set starts empty and covers this call's edges alone.
    if (!edge_keys.insert(edge_key(source->second, target->second, relation.link_type)).second) continue;
    result.edges.push_back(Edge{.id = core::new_uuid_v4(),
                                .source_node_id = source->second,
                                .target_node_id = target->second,
                                .label = relation.link_type,
                                .link_type = relation.link_type,
                                .weight = 1.0,
                                .color = relation.color,
                                .storyline_id = std::nullopt,
                                .created_at = now,
                                .directed = true});
  }

  // Overwrites the grid positions given above.
  if (options.layout == database::OntologyLayout::Hierarchical && !result.nodes.empty()) {
    lay_out_hierarchy(result.nodes, result.edges, options);
  }
  return result;
}

}  // namespace kavex::ontology
