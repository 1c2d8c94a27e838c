// The bridge's command bodies: start, stop and status of the server, and the user's decision and
// the interface's answers for one connection.

#include <mutex>
#include <shared_mutex>

#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "core/log_line.hpp"
#include "core/time.hpp"
#include "database/db_error.hpp"
#include "mcp/bridge.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/mcp.hpp"
#include "mcp/relayed.hpp"
#include "mcp/trust_store.hpp"

namespace kavex::mcp {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::uint16_t kFirstPort = 9742;
constexpr std::uint16_t kLastPort = 9841;

// The first port of the range that a listener on 127.0.0.1 can take; nothing when none can. A
// socket that cannot be made at all (no descriptor free) is that error, not a port in use.
core::Result<std::optional<tcp::acceptor>> open_listener() {
  for (unsigned port = kFirstPort; port <= kLastPort; ++port) {
    tcp::acceptor listener(net::make_strand(bridge_io()));
    boost::system::error_code ec;
    listener.open(tcp::v4(), ec);
    if (ec) return core::fail(ec.message());
    listener.set_option(tcp::acceptor::reuse_address(true), ec);
    listener.bind(tcp::endpoint(net::ip::address_v4::loopback(), std::uint16_t(port)), ec);
    if (ec) continue;
    listener.listen(net::socket_base::max_listen_connections, ec);
    if (ec) continue;
    return std::optional<tcp::acceptor>(std::move(listener));
  }
  return std::optional<tcp::acceptor>();
}

// Both forms of the start: `pool` holds the trust tokens; null for a bridge without a database.
core::Result<std::int64_t> start_bridge(database::Pool* pool, McpState& state, core::AppHandle& app) {
  McpBridge& bridge = *state.bridge;
  // Held to the end: two overlapping starts would otherwise each run a listener, and a stop would
  // leave one of them.
  std::lock_guard start(bridge.shutdown_mu);
  {
    std::shared_lock lock(bridge.running_mu);
    if (bridge.running) return core::fail("Server already running");
  }
  auto opened = open_listener();
  if (!opened) return std::unexpected(opened.error());
  auto& listener = *opened;
  if (!listener) return core::fail("No available port found");
  boost::system::error_code ec;
  const auto local = listener->local_endpoint(ec);
  if (ec) return core::fail(ec.message());
  {
    std::unique_lock lock(bridge.running_mu);
    bridge.running = true;
  }
  {
    std::unique_lock lock(bridge.port_mu);
    bridge.port = local.port();
  }
  bridge.pool.store(pool);
  bridge.shutdown = run_mcp_accept_loop(std::move(*listener), state, app);
  return std::int64_t(local.port());
}

}  // namespace

core::Result<std::int64_t> start_mcp_server(database::Pool& pool, McpState& state, core::AppHandle& app) {
  return start_bridge(&pool, state, app);
}

core::Result<std::int64_t> start_mcp_server(McpState& state, core::AppHandle& app) {
  return start_bridge(nullptr, state, app);
}

core::Result<void> stop_mcp_server(McpState& state) {
  McpBridge& bridge = *state.bridge;
  {
    std::shared_lock lock(bridge.running_mu);
    if (!bridge.running) return core::fail("Server not running");
  }
  {
    std::unique_lock lock(bridge.running_mu);
    bridge.running = false;
  }
  {
    std::unique_lock lock(bridge.port_mu);
    bridge.port.reset();
  }
  std::lock_guard lock(bridge.shutdown_mu);
  if (auto sender = std::move(bridge.shutdown)) sender->send();
  return {};
}

core::Result<McpStatus> get_mcp_status(McpState& state) {
  McpBridge& bridge = *state.bridge;
  McpStatus status;
  {
    std::shared_lock lock(bridge.running_mu);
    status.running = bridge.running;
  }
  {
    std::shared_lock lock(bridge.port_mu);
    status.port = bridge.port;
  }
  std::shared_lock lock(bridge.connections_mu);
  for (const auto& [id, entry] : bridge.connections) {
    if (entry.approval == ApprovalState::Pending) ++status.pending_connections;
  }
  return status;
}

core::Result<void> approve_mcp_connection(McpState& state, const std::string& connection_id, bool approved) {
  McpBridge& bridge = *state.bridge;
  // Held through the trust row's write, so that no handler reads the entry half decided.
  std::unique_lock lock(bridge.connections_mu);
  auto it = bridge.connections.find(connection_id);
  if (it == bridge.connections.end()) return core::fail("Connection not found");
  McpConnection& entry = it->second;
  if (entry.approval != ApprovalState::Pending) return core::fail("Connection already processed");

  if (!approved) {
    entry.approval = ApprovalState::Rejected;
    entry.sender.send(Outgoing{Outgoing::Kind::Text, error_response(nullptr, -32001, "Connection rejected by user")});
    core::print_line(stdout, "[MCP] Connection {} rejected", connection_id);
    return {};
  }

  approve(entry);
  const std::string token = make_trust_token();
  bool stored = false;
  if (database::Pool* pool = bridge.pool.load(); !pool) {
    core::print_line(stderr, "[MCP] No database for trust token: {}",
                     database::DbError::migration(database::kNotInitialized).display());
  } else if (auto row = store_trusted_client(*pool, token_hash(token), entry.label, core::unix_seconds_now()); !row) {
    core::print_line(stderr, "[MCP] Failed to persist trust token: {}", row.error().display());
  } else {
    stored = true;
  }
  // Without a stored row the token would be worthless: it is not sent.
  core::JsonWriter result;
  result.begin_object().field("message", "Connection approved by user").field("status", "approved");
  if (stored) result.field("token", token);
  result.end_object();
  entry.sender.send(Outgoing{Outgoing::Kind::Text, result_response(nullptr, result.str())});
  core::print_line(stdout, "[MCP] Connection {} approved", connection_id);
  return {};
}

core::Result<void> send_mcp_response(McpState& state, const std::string& connection_id, const std::string& response) {
  McpBridge& bridge = *state.bridge;
  std::shared_lock lock(bridge.connections_mu);
  auto it = bridge.connections.find(connection_id);
  if (it == bridge.connections.end()) return core::fail("Connection not found");
  if (it->second.approval != ApprovalState::Approved) return core::fail("Connection not approved");
  // The client already has the bridge's "Request timed out" for this id, and may be using the id
  // again: a second answer would be taken for that request's.
  if (auto id = answer_id(response); id && !id->is_null() && it->second.relayed && !it->second.relayed->answer(*id)) {
    core::print_line(stdout, "[MCP] Late answer for connection {} dropped: the request had timed out", connection_id);
    return {};
  }
  if (!it->second.sender.send(Outgoing{Outgoing::Kind::Text, response})) return core::fail("channel closed");
  return {};
}

}  // namespace kavex::mcp
