#pragma once
// The managed state of the MCP bridge: one shared handle to the bridge record, its connection
// table and the entry of one connection. No Asio here: the router and the shell include this.
//
// Each field of `McpBridge` has a lock of its own. A lock is held only around a section that does
// not wait (never across an asynchronous operation or a socket write), and no operation holds two.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace kavex::mcp {

// One message for a connection's writer, sent as one WebSocket frame.
struct Outgoing {
  enum class Kind { Text, Pong, Close };
  Kind kind = Kind::Text;
  std::string payload;  // Close: always empty (no status code, no reason)
};

class Outbox;  // a connection's unbounded queue, drained by its writer (mcp/outbox.hpp)

// The only sending end of a connection's outgoing queue. Queuing never waits. When the sender is
// destroyed the writer drains what is queued and ends.
class OutgoingSender {
 public:
  explicit OutgoingSender(std::shared_ptr<Outbox> box);
  OutgoingSender(OutgoingSender&& other) noexcept = default;
  OutgoingSender& operator=(OutgoingSender&& other) noexcept;
  OutgoingSender(const OutgoingSender&) = delete;
  OutgoingSender& operator=(const OutgoingSender&) = delete;
  ~OutgoingSender();

  // False, and nothing queued, once the writer is gone.
  bool send(Outgoing message) const;

 private:
  void release();
  std::shared_ptr<Outbox> box_;
};

enum class ApprovalState { Pending, Approved, Rejected };

// One entry of the connection table: a client whose WebSocket handshake succeeded.
struct McpConnection {
  std::string id;
  std::string label;  // empty until the client authenticates
  OutgoingSender sender;
  bool prompted = false;  // the user has been asked once
  ApprovalState approval = ApprovalState::Pending;
};

class ShutdownSender;  // the running accept loop's stop request (mcp/bridge.hpp)

struct McpBridge {
  std::shared_mutex connections_mu;
  std::unordered_map<std::string, McpConnection> connections;  // Guarded by connections_mu.
  std::shared_mutex running_mu;
  bool running = false;  // Guarded by running_mu.
  std::shared_mutex port_mu;
  std::optional<std::uint16_t> port;  // Guarded by port_mu.
  // Also held from the test of `running` to the end of a start, so that two starts never overlap.
  std::mutex shutdown_mu;
  std::shared_ptr<ShutdownSender> shutdown;  // Guarded by shutdown_mu. Its only owner.
};

struct McpState {
  std::shared_ptr<McpBridge> bridge;
};

// A bridge that is not running, with no connections. Cannot fail.
McpState new_mcp_state();

}  // namespace kavex::mcp
