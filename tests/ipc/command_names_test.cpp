// Every command name reaches the router through the driver; near misses do not.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "commands/router.hpp"
#include "ipc_driver.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {
namespace {

// The program's commands, grouped by owning subsystem, written out independently of the table.
constexpr std::string_view kCommands[] = {
    // Nodes and node files.
    "get_nodes", "get_node", "create_node", "update_node_title", "update_node_content",
    "save_node_content", "update_node_content_from_file", "update_node_position", "update_node_positions",
    "update_node_size", "update_node_color",
    "update_node_workspace", "update_node_tags", "update_node_file_path", "delete_node", "delete_nodes",
    "restore_node", "get_deleted_nodes", "restore_nodes_with_files", "create_file_for_node",
    "create_node_from_file", "export_nodes_to_files",
    // Links and storylines.
    "get_edges", "create_edge", "restore_edge", "delete_edge", "update_edge_link_type", "update_edge_directed",
    "update_edge_storyline", "update_edge_label", "update_edge_color", "debug_get_all_edges",
    "cleanup_orphan_edges", "merge_bidirectional_edges", "deduplicate_edges", "sync_node_wikilinks",
    "sync_all_wikilinks", "get_storylines", "get_storyline", "create_storyline", "update_storyline",
    "delete_storyline", "reorder_storylines", "get_storyline_nodes", "add_node_to_storyline",
    "remove_node_from_storyline", "reorder_storyline_nodes",
    // Workspaces and vault synchronisation.
    "create_workspace", "get_workspaces", "get_workspace", "rename_workspace", "set_workspace_vault_path",
    "set_workspace_sync", "delete_workspace", "read_file_content", "read_file_with_checksum", "watch_vault",
    "stop_watching", "import_vault", "link_nodes_to_files", "sync_missing_files", "refresh_workspace",
    "acquire_edit_lock", "release_edit_lock", "get_locked_nodes", "check_file_available",
    // MCP bridge.
    "start_mcp_server", "stop_mcp_server", "approve_mcp_connection", "send_mcp_response", "get_mcp_status",
    "get_mcp_trusted_count", "forget_mcp_trusted_clients",
    // Ontology import.
    "import_ontology",
    // Documents, publishing and web research.
    "render_typst_math", "compile_typst_pdf", "extract_pdf_text", "extract_pdf_annotations", "save_export_file",
    "export_okf_bundle", "survey_okf_backfill", "apply_okf_backfill", "http_request", "http_stream_request",
    "web_search", "fetch_url",
    // The protected secret store: our own, beside the inherited set.
    "secret_get", "secret_set", "secret_delete",
    // Themes.
    "get_themes", "get_theme", "create_theme", "update_theme", "delete_theme", "validate_theme_yaml",
};
static_assert(std::size(kCommands) == 95);

// Opens the folder dialog when it runs with no arguments; the driver writes the dialog's request
// line and, with stdin closed, closes it without an answer, so it goes last and its answer comes
// after the end of input, past that line.
constexpr std::string_view kOpensDialog = "export_okf_bundle";

std::string request(std::string_view name) { return "{\"cmd\":\"" + std::string(name) + "\",\"args\":{}}"; }

std::string not_found(std::string_view name) {
  return "{\"err\":\"Command " + std::string(name) + " not found\"}";
}

TEST(CommandNames, TableHoldsExactlyTheNinetyThreeCommandsSorted) {
  std::vector<std::string_view> expected(std::begin(kCommands), std::end(kCommands));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(std::adjacent_find(expected.begin(), expected.end()), expected.end()) << "a name typed twice";
  const auto names = commands::command_names();
  EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.end()), expected);
}

TEST(CommandNames, EveryCommandIsRoutedThroughTheDriver) {
  TempDir home;
  IpcDriver driver(home.path());
  for (std::string_view name : kCommands) {
    if (name == kOpensDialog) continue;
    SCOPED_TRACE(name);
    const std::string answer = driver.call(request(name));
    EXPECT_NE(answer, "<no answer>");
    EXPECT_NE(answer, not_found(name));
    EXPECT_TRUE(answer.starts_with("{\"ok\":") || answer.starts_with("{\"err\":")) << answer;
  }
  ASSERT_TRUE(driver.send(request(kOpensDialog)));
  auto exit = driver.finish();
  EXPECT_EQ(exit.status, 0) << exit.err;
  SCOPED_TRACE(kOpensDialog);
  EXPECT_FALSE(exit.out.empty());
  EXPECT_EQ(exit.out.find(not_found(kOpensDialog)), std::string::npos) << exit.out;
}

TEST(CommandNames, NearMissesAreNotFoundWithTheNameAsSent) {
  static constexpr std::string_view kMisses[] = {
      "Get_nodes",   // letter case
      "get_nodes ",  // trailing space
      "getNodes",    // camelCase
      "GET_THEMES", " get_themes", "get_theme_", "get_", "",
  };
  TempDir home;
  IpcDriver driver(home.path());
  for (std::string_view name : kMisses) {
    SCOPED_TRACE(name);
    EXPECT_EQ(driver.call(request(name)), not_found(name));
  }
  // A built-in key goes through the window's admission first: one outside the grant set is
  // refused there, a granted one needs the window the driver has not.
  EXPECT_EQ(driver.call(request("plugin:get_nodes")), R"({"err":"Command plugin:get_nodes not allowed by ACL"})");
  EXPECT_EQ(driver.call(request("plugin:app|version")),
            R"({"err":"plugin:app|version is not supported on this platform"})");
}

}  // namespace
}  // namespace kavex::testing
