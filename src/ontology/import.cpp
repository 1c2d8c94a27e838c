// The import command: the path checked, the file or folder read into one model, the workspace's
// notes, edges and pending relations read, the transformation run, and its nodes, edges and
// pending relations stored in three transactions.

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/log_line.hpp"
#include "core/unicode.hpp"
#include "database/connection.hpp"
#include "database/queries.hpp"
#include "database/records.hpp"
#include "ontology/loader.hpp"
#include "ontology/ontology.hpp"
#include "ontology/transform.hpp"
#include "platform/files.hpp"
#include "workspaces/path_guard.hpp"

namespace kavex::ontology {

namespace {

// Above this many classes and individuals the rows of the hierarchy would be far too wide.
constexpr std::size_t kMaxHierarchicalNodes = 500;

// IS ? matches a bound NULL as well as a value, so an import without a workspace reads the notes
// that have none; with = it would find no row. Deleted notes are left out, so their IRIs do not
// count as present.
constexpr std::string_view kSelectNotes =
    "SELECT id, markdown_content FROM nodes WHERE deleted_at IS NULL AND workspace_id IS ?";
// An edge belongs to the workspace of its source node. Nodes marked deleted are not filtered out
// here, so an edge leaving one still counts as existing.
constexpr std::string_view kSelectEdgeKeys =
    "SELECT e.source_node_id, e.target_node_id, e.link_type FROM edges e\n"
    "         JOIN nodes n ON n.id = e.source_node_id WHERE n.workspace_id IS ?";
// Compared with =, unlike the two queries above, because the key is a string even when the import
// names no workspace, never NULL.
constexpr std::string_view kSelectPending =
    "SELECT source_iri, target_iri, link_type, color FROM ontology_pending_relations WHERE workspace_key = ?";
constexpr std::string_view kDeletePending = "DELETE FROM ontology_pending_relations WHERE workspace_key = ?";
// OR IGNORE skips a row that a uniqueness constraint rejects, so a repeated relation does not
// abort the transaction.
constexpr std::string_view kInsertPending =
    "INSERT OR IGNORE INTO ontology_pending_relations\n"
    "             (workspace_key, source_iri, target_iri, link_type, color) VALUES (?, ?, ?, ?, ?)";

// One lock per workspace key, held from reading the notes to storing the pending relations.
// Keys are never dropped: there are as many as workspaces.
std::mutex& workspace_lock(const std::string& key) {
  // table_mu guards only the lookup and is released on return, before the caller locks the mutex
  // it got; waiting for one workspace therefore does not hold up another.
  static std::mutex table_mu;
  static TextMap<std::unique_ptr<std::mutex>> locks;
  std::lock_guard guard(table_mu);
  auto& slot = locks[key];
  // The mutex lives on the heap, so the returned reference stays good when the map grows and moves
  // its entries.
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

struct Admitted {
  std::string path;                // canonical: the one to read
  std::vector<std::string> roots;  // where a folder's entries may lead: the vaults and the folder
};

// A dropped path is admitted by itself, with itself as the sole root; if it cannot be made
// canonical, it goes on to the same vault check as other paths.
core::Result<Admitted> admitted_path(database::Pool& pool, const std::string& path) {
  if (workspaces::is_dropped_path(path)) {
    auto canonical = platform::canonical_path(path);
    if (canonical) return Admitted{*canonical, {*canonical}};
  }
  auto workspaces = database::get_all_workspaces(pool);
  if (!workspaces) return std::unexpected(workspaces.error().to_error());
  auto roots = workspaces::canonical_vault_roots(*workspaces);
  auto canonical = workspaces::path_within_vaults(path, roots);
  if (!canonical) return std::unexpected(canonical.error());
  // Added only after the check: put in earlier, the path would lie within its own root and be
  // admitted wherever it is.
  roots.push_back(*canonical);
  return Admitted{std::move(*canonical), std::move(roots)};
}

bool taken_from_folder(const std::filesystem::path& entry) {
  const auto extension = file_extension(entry.native());
  return extension && (*extension == "ttl" || *extension == "rdf" || *extension == "owl" || *extension == "jsonld");
}

// A folder's entries are read only where the guard would admit them: a link in the folder must
// not lead the import to a file outside the vaults (or outside a dropped folder).
core::Result<OntologyModel> read_folder(const std::string& folder, const std::vector<std::string>& roots) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return core::fail(ec.message());
  OntologyModel model;
  // Walks one level, without entering subfolders. When increment fails it sets ec and turns the
  // iterator into the end iterator, so the loop stops and the check after it sees the error.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string entry = it->path().native();
    if (!taken_from_folder(entry)) continue;
    core::print_line(stdout, "Parsing ontology file: {}", entry);
    auto inside = workspaces::path_within_vaults(entry, roots);
    auto part = inside ? load_ontology_file(entry) : core::Result<OntologyModel>(std::unexpected(inside.error()));
    if (!part) {
      core::print_line(stderr, "Warning: Failed to parse {}: {}", entry, part.error().text);
      continue;
    }
    model.append(std::move(*part));
  }
  if (ec) return core::fail(ec.message());
  // Also reached when each candidate was skipped. A folder that yields only properties or
  // relations counts as empty too.
  if (model.individuals.empty() && model.classes.empty()) return core::fail("No ontology data found in directory");
  return model;
}

template <class T>
std::optional<std::string_view> bound(const std::optional<T>& value) {
  if (!value) return std::nullopt;
  return std::string_view(*value);
}

}  // namespace

// Maps each IRI to the id of the note that carries it. The first line of a note that starts with
// the prefix decides, even if no IRI follows it; when two notes name one IRI, the later row wins.
TextMap<std::string> index_existing_iris(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& rows) {
  TextMap<std::string> iris;
  for (const auto& [id, text] : rows) {
    if (!text) continue;
    std::string_view rest = *text;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      // The last line needs its own case: npos + 1 wraps to 0, and rest would start over on the
      // same line without end.
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!line.starts_with(kUriLinePrefix)) continue;
      const std::string_view iri = core::trim_unicode_white_space(line.substr(kUriLinePrefix.size()));
      if (!iri.empty()) iris.insert_or_assign(std::string(iri), id);
      break;
    }
  }
  return iris;
}

// Each of the three transactions commits by itself, so when the edges fail the new nodes stay
// stored, and when the pending relations fail the edges do too.
core::Result<OntologyImportResult> import_ontology(database::Pool& pool, const database::ImportOntologyInput& input) {
  const std::string& path = input.file_path;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // The system call reads a path only up to a NUL byte, so status may have found a different,
  // shorter path; such input is refused.
  if (platform::has_nul(path) || ec || !std::filesystem::exists(status)) {
    return core::fail("Ontology file/directory does not exist");
  }
  auto admitted = admitted_path(pool, path);
  if (!admitted) return std::unexpected(admitted.error());

  OntologyModel model;
  if (std::filesystem::is_directory(status)) {
    auto read = read_folder(admitted->path, admitted->roots);
    if (!read) return std::unexpected(read.error());
    model = std::move(*read);
  } else {
    auto read = load_ontology_file(admitted->path);
    if (!read) return core::fail("Failed to parse ontology: " + read.error().text);
    model = std::move(*read);
  }

  OntologyTransformOptions options{.workspace_id = input.workspace_id,
                                   .origin_x = 100.0,
                                   .origin_y = 100.0,
                                   .create_class_nodes = input.create_class_nodes,
                                   .create_individual_nodes = input.create_individual_nodes,
                                   .layout = input.layout};
  // The limit overrides the requested layout: 300 classes and 200 individuals keep it, one more of
  // either forces the grid. The count is taken from the model, whether or not class nodes are to
  // be created.
  if (model.individuals.size() + model.classes.size() > kMaxHierarchicalNodes) {
    options.layout = database::OntologyLayout::Grid;
  }
  const std::optional<std::string_view> workspace = bound(input.workspace_id);
  const std::string workspace_key = input.workspace_id.value_or("");

  // Taken after the files are read, so slow parsing does not block other imports, and held until
  // the function returns. Two imports into one workspace could otherwise both miss the other's new
  // notes and create them twice.
  std::lock_guard serialised(workspace_lock(workspace_key));

  auto notes = pool.fetch_all(
      kSelectNotes,
      [](const database::Row& row) -> database::DbResult<std::pair<std::string, std::optional<std::string>>> {
        database::RowDecoder d(row);
        std::pair<std::string, std::optional<std::string>> out{d.text(0), d.optional_text(1)};
        if (!d.ok()) return std::unexpected(d.status().error());
        return out;
      },
      workspace);
  if (!notes) return core::fail(notes.error().text);
  const TextMap<std::string> existing = index_existing_iris(*notes);
  // The index holds its own copies, so the note texts can be released before the transformation
  // runs.
  notes->clear();

  TextSet existing_edges;
  auto edge_rows = pool.fetch_all(
      kSelectEdgeKeys,
      [&](const database::Row& row) -> database::DbResult<bool> {
        database::RowDecoder d(row);
        std::string source = d.text(0), target = d.text(1), link_type = d.text(2);
        if (!d.ok()) return std::unexpected(d.status().error());
        existing_edges.insert(edge_key(source, target, link_type));
        return true;
      },
      workspace);
  if (!edge_rows) return core::fail(edge_rows.error().text);

  auto pending = pool.fetch_all(
      kSelectPending,
      [](const database::Row& row) -> database::DbResult<OntologyRelation> {
        database::RowDecoder d(row);
        OntologyRelation r{d.text(0), d.text(1), d.text(2), d.optional_text(3)};
        if (!d.ok()) return std::unexpected(d.status().error());
        return r;
      },
      workspace_key);
  if (!pending) return std::unexpected(pending.error().to_error());

  OntologyTransformResult result = transform_ontology(model, options, existing, *pending);
  // Dropped before storing, so edges_created leaves out the edges that the workspace already had.
  std::erase_if(result.edges, [&](const database::Edge& e) {
    return existing_edges.contains(edge_key(e.source_node_id, e.target_node_id, e.link_type));
  });

  {
    auto stored = [&]() -> database::DbResult<void> {
      auto tx = database::Transaction::begin(pool);
      if (!tx) return std::unexpected(tx.error());
      for (const auto& n : result.nodes) {
        auto done = (*tx)->execute(database::sql::kInsertNode, n.id, n.title, n.file_path, n.markdown_content,
                                   n.node_type, n.canvas_x, n.canvas_y, n.width, n.height, n.z_index, n.color_theme,
                                   n.is_collapsed, n.tags, n.workspace_id, n.checksum, n.created_at, n.updated_at);
        if (!done) return std::unexpected(done.error());
      }
      return tx->commit();
    }();
    if (!stored) return core::fail("Failed to create nodes: " + stored.error().display());
  }
  if (auto stored = database::insert_edges(pool, result.edges); !stored) {
    return core::fail("Failed to create edges: " + stored.error().display());
  }
  {
    auto kept = [&]() -> database::DbResult<void> {
      auto tx = database::Transaction::begin(pool);
      if (!tx) return std::unexpected(tx.error());
      // The stored list is replaced as a whole. Relations read earlier went into the
      // transformation, and any it does not hand back are forgotten here; one transaction keeps
      // the delete and the inserts together.
      if (auto done = (*tx)->execute(kDeletePending, workspace_key); !done) return std::unexpected(done.error());
      for (const auto& r : result.pending_relations) {
        auto done = (*tx)->execute(kInsertPending, workspace_key, r.source_iri, r.target_iri, r.link_type, r.color);
        if (!done) return std::unexpected(done.error());
      }
      return tx->commit();
    }();
    if (!kept) return core::fail("Failed to keep pending relations: " + kept.error().display());
  }

  OntologyImportResult answer{.nodes_created = std::int64_t(result.nodes.size()),
                              .edges_created = std::int64_t(result.edges.size()),
                              .class_nodes_created = result.class_nodes_created};
  answer.node_ids.reserve(result.nodes.size());
  for (auto& node : result.nodes) answer.node_ids.push_back(std::move(node.id));
  core::print_line(stdout, "Import complete: {} nodes created, {} edges created, {} class nodes",
                                       answer.nodes_created, answer.edges_created, answer.class_nodes_created);
  return answer;
}

}  // namespace kavex::ontology
