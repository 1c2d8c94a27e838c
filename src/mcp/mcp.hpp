#pragma once
// The MCP bridge command bodies. They block: workers only, never the GTK main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "core/json_writer.hpp"
#include "core/result.hpp"
#include "database/pool.hpp"
#include "mcp/state.hpp"

namespace kavex::mcp {

struct McpStatus {
  bool running = false;
  std::optional<std::uint16_t> port;
  std::vector<std::string> pending_connections;  // ids of connections waiting for approval
};
void write_json(core::JsonWriter& out, const McpStatus& status);

// The port the bridge listens on.
core::Result<std::int64_t> start_mcp_server(McpState& state, core::AppHandle& app);
core::Result<void> stop_mcp_server(McpState& state);
core::Result<void> approve_mcp_connection(McpState& state, const std::string& connection_id, bool approved);
core::Result<void> send_mcp_response(McpState& state, const std::string& connection_id, const std::string& response);
core::Result<McpStatus> get_mcp_status(McpState& state);
// How many trust tokens are stored.
core::Result<std::int64_t> get_mcp_trusted_count(database::Pool& pool);
core::Result<std::int64_t> forget_mcp_trusted_clients();

}  // namespace kavex::mcp
