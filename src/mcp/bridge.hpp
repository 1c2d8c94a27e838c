#pragma once
// The bridge's sockets: its io_context, the accept loop of one start, and the connections.

#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/app_handle.hpp"
#include "mcp/state.hpp"

namespace kavex::mcp {

// The process's one io_context for the bridge. Started with its threads on first use and kept for
// the life of the process; never stopped, never destroyed.
boost::asio::io_context& bridge_io();

class AcceptLoop;

// The stop request of one running accept loop. A sender released without having sent stops its
// loop too, as a closed queue would.
class ShutdownSender {
 public:
  explicit ShutdownSender(std::shared_ptr<AcceptLoop> loop) : loop_(std::move(loop)) {}
  ~ShutdownSender();
  ShutdownSender(const ShutdownSender&) = delete;
  ShutdownSender& operator=(const ShutdownSender&) = delete;
  // Never waits: the loop takes the request on its own strand.
  void send();

 private:
  std::shared_ptr<AcceptLoop> loop_;
};

// Starts accepting on `listener` (bound to a strand of `bridge_io()`). The loop holds copies of
// the state and of `app`'s address; `app` must outlive it.
std::shared_ptr<ShutdownSender> run_mcp_accept_loop(boost::asio::ip::tcp::acceptor listener, McpState state,
                                                    core::AppHandle& app);

}  // namespace kavex::mcp
