// NOT BUILT YET: the MCP bridge commands below answer "not implemented: {name}" until the bridge
// lands; it replaces this file, and the router needs no change.

#include "core/not_implemented.hpp"
#include "mcp/mcp.hpp"

namespace kavex::mcp {

using core::not_implemented;

core::Result<std::int64_t> start_mcp_server(McpState&, core::AppHandle&) {
  return not_implemented("start_mcp_server");
}
core::Result<void> stop_mcp_server(McpState&) { return not_implemented("stop_mcp_server"); }
core::Result<void> approve_mcp_connection(McpState&, const std::string&, bool) {
  return not_implemented("approve_mcp_connection");
}
core::Result<void> send_mcp_response(McpState&, const std::string&, const std::string&) {
  return not_implemented("send_mcp_response");
}
core::Result<McpStatus> get_mcp_status(McpState&) { return not_implemented("get_mcp_status"); }
core::Result<std::int64_t> forget_mcp_trusted_clients() { return not_implemented("forget_mcp_trusted_clients"); }

}  // namespace kavex::mcp
