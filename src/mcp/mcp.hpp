#pragma once
// The MCP bridge command bodies. They block: workers only, never the GTK main thread. The bridge's
// sockets and timers run on an io_context of their own, started by the first start.

#include <cstdint>
#include <string>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "database/pool.hpp"
#include "database/results.hpp"
#include "mcp/state.hpp"

namespace kavex::mcp {

// The bridge's status, with its field table and its writer in database/results.hpp: keys in
// ascending byte order, "pending_connections", "port", "running".
using database::McpStatus;
using database::write_json;

// Listens on 127.0.0.1 at the first free port from 9742 to 9841 and answers it. `app` must outlive
// the bridge (the shell's handle lives as long as the process): connections emit through it, and
// so must `pool`, which holds the trust tokens that clients present and approvals store.
core::Result<std::int64_t> start_mcp_server(database::Pool& pool, McpState& state, core::AppHandle& app);
// The bridge without a database: no token is trusted, and an approval stores none (it says so on
// stderr, "Database not initialized").
core::Result<std::int64_t> start_mcp_server(McpState& state, core::AppHandle& app);
// Asks the accept loop to close every connection and its listener; does not wait for it.
core::Result<void> stop_mcp_server(McpState& state);
// The user's decision on a pending connection. An approval sends the client a new trust token,
// stored in the pool the bridge was started with.
core::Result<void> approve_mcp_connection(McpState& state, const std::string& connection_id, bool approved);
// Queues the interface's answer text, unchanged, for an approved connection.
core::Result<void> send_mcp_response(McpState& state, const std::string& connection_id, const std::string& response);
core::Result<McpStatus> get_mcp_status(McpState& state);
// How many trust tokens are stored.
core::Result<std::int64_t> get_mcp_trusted_count(database::Pool& pool);
// Removes every stored trust token; the number removed. Open connections keep their state.
core::Result<std::int64_t> forget_mcp_trusted_clients(database::Pool& pool);

}  // namespace kavex::mcp
