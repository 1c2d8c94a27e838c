// The table of the program's 95 commands: each name with its parameters, in the order they are
// read, and its body. A body whose first parameter is the pool gets the published one. Fixed at
// build time; a subsystem replaces a body, never an entry.

#include <algorithm>
#include <array>

#include "commands/router.hpp"
#include "commands/router_params.hpp"
#include "documents/documents.hpp"
#include "links/links.hpp"
#include "mcp/mcp.hpp"
#include "nodes/nodes.hpp"
#include "nodes/vault_import.hpp"
#include "nodes/vault_sync.hpp"
#include "ontology/ontology.hpp"
#include "secrets/secrets.hpp"
#include "themes/themes.hpp"
#include "workspaces/workspaces.hpp"

namespace kavex::commands {

namespace {

using namespace router_detail;
namespace d = database;


// Maps a command name to the body that runs it and sees that its outcome is answered. The entries
// are listed here in reading order, then sorted and their names copied into a second array, all
// during compilation. find_command turns a name into an index that fits both arrays; invoke_router
// uses it to pick the run function and posts that to the blocking pool, where the answer or a
// caught exception goes out through the responder. A name outside the table is never queued. New
// entries can stand anywhere in this list, since the sort decides their final place.
constexpr std::array kUnsorted = {
    // Nodes and node files.
    entry<Command<"get_nodes", nodes::get_nodes>>(),
    entry<Command<"get_node", nodes::get_node, Text<"id">>>(),
    entry<Command<"create_node", nodes::create_node, Record<"input", d::CreateNodeInput, read_create_node_input>>>(),
    entry<Command<"update_node_title", nodes::update_node_title, Text<"id">, Text<"title">,
                  WatcherStateParam<"watcherState">, LocksStateParam<"locksState">, AppParam<"app">>>(),
    entry<Command<"update_node_content", nodes::update_node_content, Text<"id">, Text<"content">,
                  LocksStateParam<"locksState">, AppParam<"app">>>(),
    entry<Command<"save_node_content", nodes::save_node_content, Text<"id">, Text<"content">,
                  WatcherStateParam<"watcherState">, LocksStateParam<"locksState">, AppParam<"app">>>(),
    entry<Command<"update_node_content_from_file", nodes::update_node_content_from_file, Text<"id">, Text<"content">,
                  Text<"checksum">>>(),
    entry<Command<"update_node_position", nodes::update_node_position, Text<"id">, Number<"x">, Number<"y">>>(),
    entry<Command<"update_node_positions", nodes::update_node_positions,
                  Record<"positions", std::vector<d::NodePosition>, read_node_positions>>>(),
    entry<Command<"update_node_size", nodes::update_node_size, Text<"id">, Number<"width">, Number<"height">>>(),
    entry<Command<"update_node_color", nodes::update_node_color, Text<"id">, OptText<"color">>>(),
    entry<Command<"update_node_workspace", nodes::update_node_workspace, Text<"id">, OptText<"workspaceId">>>(),
    entry<Command<"update_node_tags", nodes::update_node_tags, Text<"id">, TextList<"tags">>>(),
    entry<Command<"update_node_file_path", nodes::update_node_file_path, Text<"id">, OptText<"filePath">>>(),
    entry<Command<"delete_node", nodes::delete_node, Text<"id">>>(),
    entry<Command<"delete_nodes", nodes::delete_nodes, TextList<"ids">>>(),
    entry<Command<"restore_node", nodes::restore_node, Record<"node", d::Node, read_node>>>(),
    entry<Command<"get_deleted_nodes", nodes::get_deleted_nodes, Text<"workspaceId">>>(),
    entry<Command<"restore_nodes_with_files", nodes::restore_nodes_with_files, Text<"workspaceId">>>(),
    entry<Command<"create_file_for_node", nodes::create_file_for_node, Text<"nodeId">>>(),
    entry<Command<"create_node_from_file", nodes::create_node_from_file, Text<"filePath">, OptText<"workspaceId">>>(),
    entry<Command<"export_nodes_to_files", nodes::export_nodes_to_files, Text<"workspaceId">>>(),

    // Links and storylines.
    entry<Command<"get_edges", links::get_edges, OptText<"workspaceId">>>(),
    entry<Command<"create_edge", links::create_edge, Record<"input", d::CreateEdgeInput, read_create_edge_input>>>(),
    entry<Command<"restore_edge", links::restore_edge, Record<"edge", d::Edge, read_edge>>>(),
    entry<Command<"delete_edge", nodes::delete_edge, Text<"id">, LocksStateParam<"locksState">, AppParam<"app">>>(),
    entry<Command<"update_edge_link_type", links::update_edge_link_type, Text<"id">, Text<"linkType">>>(),
    entry<Command<"update_edge_directed", links::update_edge_directed, Text<"id">, Flag<"directed">>>(),
    entry<Command<"update_edge_storyline", links::update_edge_storyline, Text<"id">, OptText<"storylineId">,
                  OptText<"color">>>(),
    entry<Command<"update_edge_label", links::update_edge_label, Text<"id">, OptText<"label">>>(),
    entry<Command<"update_edge_color", links::update_edge_color, Text<"id">, OptText<"color">>>(),
    entry<Command<"debug_get_all_edges", links::debug_get_all_edges>>(),
    entry<Command<"cleanup_orphan_edges", links::cleanup_orphan_edges>>(),
    entry<Command<"merge_bidirectional_edges", links::merge_bidirectional_edges>>(),
    entry<Command<"deduplicate_edges", links::deduplicate_edges>>(),
    entry<Command<"sync_node_wikilinks", links::sync_node_wikilinks, Text<"nodeId">>>(),
    entry<Command<"sync_all_wikilinks", links::sync_all_wikilinks, OptText<"workspaceId">>>(),
    entry<Command<"get_storylines", links::get_storylines, OptText<"workspaceId">>>(),
    entry<Command<"get_storyline", links::get_storyline, Text<"id">>>(),
    entry<Command<"create_storyline", links::create_storyline,
                  Record<"input", d::CreateStorylineInput, read_create_storyline_input>>>(),
    entry<Command<"update_storyline", links::update_storyline, Text<"id">, Text<"title">, OptText<"description">,
                  OptText<"color">>>(),
    entry<Command<"delete_storyline", links::delete_storyline, Text<"id">>>(),
    entry<Command<"reorder_storylines", links::reorder_storylines, TextList<"ids">>>(),
    entry<Command<"get_storyline_nodes", links::get_storyline_nodes, Text<"storylineId">>>(),
    entry<Command<"add_node_to_storyline", links::add_node_to_storyline, Text<"storylineId">, Text<"nodeId">,
                  OptI32<"position">>>(),
    entry<Command<"remove_node_from_storyline", links::remove_node_from_storyline, Text<"storylineId">,
                  Text<"nodeId">>>(),
    entry<Command<"reorder_storyline_nodes", links::reorder_storyline_nodes, Text<"storylineId">,
                  TextList<"nodeIds">>>(),

    // Workspaces and vault synchronisation.
    entry<Command<"create_workspace", workspaces::create_workspace,
                  Record<"input", d::CreateWorkspaceInput, read_create_workspace_input>>>(),
    entry<Command<"get_workspaces", workspaces::get_workspaces>>(),
    entry<Command<"get_workspace", workspaces::get_workspace, Text<"id">>>(),
    entry<Command<"rename_workspace", workspaces::rename_workspace, Text<"id">, Text<"newName">>>(),
    entry<Command<"set_workspace_vault_path", workspaces::set_workspace_vault_path, Text<"id">,
                  OptText<"vaultPath">>>(),
    entry<Command<"set_workspace_sync", workspaces::set_workspace_sync, Text<"id">, Flag<"syncEnabled">>>(),
    entry<Command<"delete_workspace", workspaces::delete_workspace, Text<"id">, OptFlag<"deleteFiles">>>(),
    entry<Command<"read_file_content", workspaces::read_file_content, Text<"path">>>(),
    entry<Command<"read_file_with_checksum", workspaces::read_file_with_checksum, Text<"path">>>(),
    entry<Command<"watch_vault", workspaces::watch_vault, Text<"path">, AppParam<"appHandle">,
                  WatcherStateParam<"watcherState">>>(),
    entry<Command<"stop_watching", workspaces::stop_watching, WatcherStateParam<"watcherState">>>(),
    entry<Command<"import_vault", nodes::import_vault, Text<"path">, OptText<"workspaceId">,
                  OptFlag<"deleteOriginals">>>(),
    entry<Command<"link_nodes_to_files", nodes::link_nodes_to_files, Text<"workspaceId">, Text<"vaultPath">>>(),
    entry<Command<"sync_missing_files", nodes::sync_missing_files, Text<"workspaceId">, Text<"vaultPath">>>(),
    entry<Command<"refresh_workspace", nodes::refresh_workspace, OptText<"workspaceId">>>(),
    entry<Command<"acquire_edit_lock", workspaces::acquire_edit_lock, Text<"nodeId">,
                  LocksStateParam<"locksState">>>(),
    entry<Command<"release_edit_lock", workspaces::release_edit_lock, Text<"nodeId">,
                  LocksStateParam<"locksState">, WatcherStateParam<"watcherState">>>(),
    entry<Command<"get_locked_nodes", workspaces::get_locked_nodes, LocksStateParam<"locksState">>>(),
    entry<Command<"check_file_available", workspaces::check_file_available, Text<"path">>>(),

    // MCP bridge.
    entry<Command<"start_mcp_server", with_pool(mcp::start_mcp_server), McpStateParam<"state">,
                  AppParam<"appHandle">>>(),
    entry<Command<"stop_mcp_server", mcp::stop_mcp_server, McpStateParam<"state">>>(),
    entry<Command<"approve_mcp_connection", mcp::approve_mcp_connection, McpStateParam<"state">,
                  Text<"connectionId">, Flag<"approved">>>(),
    entry<Command<"send_mcp_response", mcp::send_mcp_response, McpStateParam<"state">, Text<"connectionId">,
                  Text<"response">>>(),
    entry<Command<"get_mcp_status", mcp::get_mcp_status, McpStateParam<"state">>>(),
    entry<Command<"get_mcp_trusted_count", mcp::get_mcp_trusted_count>>(),
    entry<Command<"forget_mcp_trusted_clients", mcp::forget_mcp_trusted_clients>>(),

    // Ontology import.
    entry<Command<"import_ontology", ontology::import_ontology,
                  Record<"input", d::ImportOntologyInput, read_import_ontology_input>>>(),

    // Documents, publishing and web research.
    entry<Command<"render_typst_math", documents::render_typst_math, Text<"math">, Flag<"displayMode">>>(),
    entry<Command<"compile_typst_pdf", documents::compile_typst_pdf, Text<"source">>>(),
    entry<Command<"extract_pdf_text", documents::extract_pdf_text, Text<"path">>>(),
    entry<Command<"extract_pdf_annotations", documents::extract_pdf_annotations, Text<"path">>>(),
    entry<Command<"save_export_file", documents::save_export_file, AppParam<"app">, ByteList<"data">,
                  Text<"suggestedName">, Text<"extension">>>(),
    entry<Command<"export_okf_bundle", documents::export_okf_bundle, AppParam<"app">, OptText<"workspaceId">>>(),
    entry<Command<"survey_okf_backfill", documents::survey_okf_backfill, OptText<"workspaceId">>>(),
    entry<Command<"apply_okf_backfill", documents::apply_okf_backfill, OptText<"workspaceId">>>(),
    entry<Command<"http_request", documents::http_request,
                  Record<"input", d::HttpRequestInput, read_http_request_input>>>(),
    entry<Command<"http_stream_request", documents::http_stream_request,
                  Record<"input", d::HttpRequestInput, read_http_request_input>, ChannelParam<"onChunk">>>(),
    entry<Command<"web_search", documents::web_search, Text<"query">, OptText<"apiKey">>>(),
    entry<Command<"fetch_url", documents::fetch_url, Text<"url">, OptFlag<"useReader">>>(),

    // The protected secret store (our own commands).
    entry<Command<"secret_get", secrets::secret_get, Text<"name">>>(),
    entry<Command<"secret_set", secrets::secret_set, Text<"name">, Text<"value">>>(),
    entry<Command<"secret_delete", secrets::secret_delete, Text<"name">>>(),

    // Themes.
    entry<Command<"get_themes", themes::get_themes>>(),
    entry<Command<"get_theme", themes::get_theme, Text<"name">>>(),
    entry<Command<"create_theme", themes::create_theme,
                  Record<"input", themes::CreateThemeInput, read_create_theme_input>>>(),
    entry<Command<"update_theme", themes::update_theme,
                  Record<"input", themes::UpdateThemeInput, read_update_theme_input>>>(),
    entry<Command<"delete_theme", themes::delete_theme, Text<"id">>>(),
    entry<Command<"validate_theme_yaml", themes::validate_theme_yaml, Text<"yamlContent">>>(),
};

// The array's size is deduced from its initialisers, so a line lost or added above stops the build
// here, and whoever changes the list has to change this number in the same edit. One name dropped
// and another repeated would still give 95; the uniqueness check further down catches that.
static_assert(kUnsorted.size() == 95, "the program has 95 commands");

// Sorted by name once, at compile time, for the binary search.
constexpr auto kTable = [] {
  // kUnsorted is const, so the sort needs a copy; auto drops the const and makes that copy
  // writable.
  auto table = kUnsorted;
  // Names compare byte by byte and a prefix comes before the longer name, so get_node stands
  // before get_nodes. After the sort acquire_edit_lock has index 0, add_node_to_storyline 1 and
  // web_search 94. The lookup compares in the same way; another order here, such as one that
  // ignores case, could make the binary search miss names that are present.
  std::sort(table.begin(), table.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return table;
}();

// The names alone, so that the search compares string views directly and command_names can hand
// out the list without the entries. It is filled from the sorted kTable, not from kUnsorted, so
// that position i means the same command in both arrays; find_command and its callers depend on
// that.
constexpr auto kNames = [] {
  std::array<std::string_view, kTable.size()> names{};
  for (std::size_t i = 0; i < kTable.size(); ++i) names[i] = kTable[i].name;
  return names;
}();

// Comparing neighbours is enough because sorting has put equal names side by side; run on
// kUnsorted, the same loop would miss duplicates that stand apart. Starting at 1 keeps i - 1 in
// range.
constexpr bool names_unique() {
  for (std::size_t i = 1; i < kTable.size(); ++i) {
    if (kTable[i - 1].name == kTable[i].name) return false;
  }
  return true;
}
// With a repeated name the lookup would stop at the first of the two entries and the second could
// never run, and std::sort does not promise which of them comes first.
static_assert(names_unique(), "command names are unique");

}  // namespace

// Returns the name's position in the sorted arrays, or -1 when there is no such command. Matching
// is exact and case-sensitive. Adding a command can shift the positions of others, so an index has
// meaning within one build and should not be stored.
int find_command(std::string_view name) {
  auto it = std::lower_bound(kNames.begin(), kNames.end(), name);
  // lower_bound gives the first name not less than the one asked for, which need not be equal to
  // it. For get_nod it stops at get_node, the comparison fails and the result is -1; an empty name
  // stops at index 0 and fails likewise. A name that sorts after web_search gives end(), which
  // must be tested before it is dereferenced.
  if (it == kNames.end() || *it != name) return -1;
  return int(it - kNames.begin());
}

// The span views an array with static storage, so it stays valid for the whole run. A name's
// position in it is the index that command_params takes.
std::span<const std::string_view> command_names() { return kNames; }

std::span<const ParamShape> command_params(int index) {
  // The sign is tested first because a negative int cast to std::size_t becomes a huge number.
  // Valid indices are 0 to 94; -1 from a failed lookup, or 95, gives an empty span, so an empty
  // span does not prove that the command exists.
  if (index < 0 || std::size_t(index) >= kTable.size()) return {};
  return kTable[std::size_t(index)].params;
}

// True means the command was handed to the pool, not that it succeeded: its outcome arrives
// through respond. False means the name is unknown; nothing has been queued and respond has not
// been called, so the caller must answer, and command_not_found builds the text for that.
bool invoke_router(std::string_view name, Payload payload, const Supplied& supplied, Responder respond,
                   core::BlockingPool& pool) {
  const int index = find_command(name);
  if (index < 0) return false;
  // The job carries its own copy of the entry's run member and never looks at the name again, so
  // the name view need not outlive this call.
  const auto run = kTable[std::size_t(index)].run;
  // payload and respond are moved into the job, but supplied is captured by reference: the caller
  // must keep that object alive until the job has finished, not just until this function returns.
  // The lambda is not mutable, so run sees the payload and the responder as const.
  pool.submit([run, payload = std::move(payload), &supplied, respond = std::move(respond)] {
    try {
      run(payload, supplied, respond);
    } catch (const std::exception& e) {
      // A body that throws still gets its caller an answer, with the exception's text as the
      // error. Without the two handlers the exception would pass into the pool's code and nothing
      // here would respond.
      respond(error_answer(e.what()));
    } catch (...) {
      respond(error_answer("command failed unexpectedly"));
    }
  });
  return true;
}

// For get_nod the error text is "Command get_nod not found", the same wording admission uses for a
// granted key that has no command.
Answer command_not_found(std::string_view name) {
  return error_answer(fmt::format("Command {} not found", name));
}

}  // namespace kavex::commands
