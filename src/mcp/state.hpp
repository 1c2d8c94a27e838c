#pragma once
// The managed state of the MCP bridge: one shared handle to the bridge record, its connection
// table and the entry of one connection. No Asio here: the router and the shell include this.
//
// Each field of `McpBridge` has a lock of its own. A lock is held only around a section that does
// not wait (never across an asynchronous operation or a socket write), and no operation holds two.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "database/pool.hpp"

namespace kavex::mcp {

// Every open socket costs a descriptor, so no client may hold many: at most this many sockets that
// are not approved (from accept through the handshake to the user's decision), and this many in
// all. A socket past either is closed as soon as it is accepted.
inline constexpr int kMaxUnapprovedConnections = 16;
inline constexpr int kMaxConnections = 64;

// The time limits of a connection. Set before the first start; read-only afterwards.
struct BridgeLimits {
  // A connection not approved this long after its handshake is closed (1008), so that a client
  // cannot keep one of the few unapproved slots.
  std::chrono::milliseconds approval_timeout = std::chrono::minutes(5);
  // A relayed request the interface has not answered by then gets -32603 "Request timed out".
  std::chrono::milliseconds request_timeout = std::chrono::minutes(2);
};

// One message for a connection's writer, sent as one WebSocket frame.
struct Outgoing {
  enum class Kind { Text, Pong, Close };
  Kind kind = Kind::Text;
  std::string payload;     // Close: the reason
  std::uint16_t code = 0;  // Close: the status code; 0 sends a Close without code or reason
};

class ConnectionSlots;

// One accepted socket's place among the limits above, returned when the last owner lets go.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(ConnectionSlots& slots) : slots_(slots) {}
  ~ConnectionSlot();
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  // Moves the socket out of the unapproved count; once.
  void approve();
  bool approved() const { return approved_.load(); }

 private:
  ConnectionSlots& slots_;
  std::atomic<bool> approved_ = false;
};

class ConnectionSlots {
 public:
  // A slot for a socket just accepted, not approved; nothing when a limit is reached.
  std::shared_ptr<ConnectionSlot> take();

 private:
  friend class ConnectionSlot;
  std::mutex mu_;
  int open_ = 0;        // Guarded by mu_.
  int unapproved_ = 0;  // Guarded by mu_.
};

class Outbox;  // a connection's bounded queue, drained by its writer (mcp/outbox.hpp)
class RelayedRequests;  // a connection's requests waiting for the interface (mcp/relayed.hpp)

// The only sending end of a connection's outgoing queue. Queuing never waits; a client that lets
// more pile up than the queue holds is closed (1008). When the sender is destroyed the writer
// drains what is queued and ends.
class OutgoingSender {
 public:
  explicit OutgoingSender(std::shared_ptr<Outbox> box);
  OutgoingSender(OutgoingSender&& other) noexcept = default;
  OutgoingSender& operator=(OutgoingSender&& other) noexcept;
  OutgoingSender(const OutgoingSender&) = delete;
  OutgoingSender& operator=(const OutgoingSender&) = delete;
  ~OutgoingSender();

  // False, and nothing queued, once the writer is gone or the queue overflowed.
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
  std::shared_ptr<ConnectionSlot> slot;
  std::shared_ptr<RelayedRequests> relayed;
};

// Every approval goes through here, so that the socket leaves the unapproved count with it.
void approve(McpConnection& entry);

class ShutdownSender;  // the running accept loop's stop request (mcp/bridge.hpp)

struct McpBridge {
  BridgeLimits limits;
  ConnectionSlots slots;  // its own lock, taken alone
  std::shared_mutex connections_mu;
  std::unordered_map<std::string, McpConnection> connections;  // Guarded by connections_mu.
  std::shared_mutex running_mu;
  bool running = false;  // Guarded by running_mu.
  std::shared_mutex port_mu;
  std::optional<std::uint16_t> port;  // Guarded by port_mu.
  // Also held from the test of `running` to the end of a start, so that two starts never overlap.
  std::mutex shutdown_mu;
  std::shared_ptr<ShutdownSender> shutdown;  // Guarded by shutdown_mu. Its only owner.
  // The database of the trust tokens, set by each start; none for a bridge started without one,
  // which trusts no token and stores none.
  std::atomic<database::Pool*> pool = nullptr;
};

struct McpState {
  std::shared_ptr<McpBridge> bridge;
};

// A bridge that is not running, with no connections. Cannot fail.
McpState new_mcp_state();

}  // namespace kavex::mcp
