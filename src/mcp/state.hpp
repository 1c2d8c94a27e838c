#pragma once
// The managed state of the MCP bridge: one shared handle to the bridge record.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace kavex::mcp {

struct McpConnection;  // one client's connection, owned by the bridge

struct McpBridge {
  std::shared_mutex running_mu;
  bool running = false;  // Guarded by running_mu.
  std::shared_mutex port_mu;
  std::optional<std::uint16_t> port;  // Guarded by port_mu.
  std::mutex shutdown_mu;
  std::shared_ptr<void> shutdown;  // the running server's stop signal.  Guarded by shutdown_mu.
  std::shared_mutex connections_mu;
  std::map<std::string, std::shared_ptr<McpConnection>> connections;  // Guarded by connections_mu.
};

struct McpState {
  std::shared_ptr<McpBridge> bridge;
};

// A bridge that is not running, with no connections. Cannot fail.
McpState new_mcp_state();

}  // namespace kavex::mcp
