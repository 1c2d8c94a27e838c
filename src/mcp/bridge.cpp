// The bridge's tasks, on its own io_context: the accept loop of a start, and per connection the
// handler (the read loop), the writer, the 1.5-second prompt timer and the timers of its limits
// (approval, relayed requests, closing). A connection's handler, writer and limit timers share the
// connection's strand, as Beast requires of the two halves of one stream.

#include "mcp/bridge.hpp"

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "core/log_line.hpp"
#include "core/uuid.hpp"
#include "database/pool.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/outbox.hpp"
#include "mcp/relayed.hpp"
#include "mcp/trust_store.hpp"
#include "platform/socket_owner.hpp"

namespace kavex::mcp {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// Unauthenticated input: a larger message ends the connection with close code 1009.
constexpr std::size_t kMaxMessageBytes = 4 * 1024 * 1024;
// A read buffer that held a large message is not kept for an idle connection.
constexpr std::size_t kKeptBufferBytes = 64 * 1024;
// Beast's suggested server time-out for the handshake; there is no idle time-out after it, since
// clients may stay quiet for hours.
constexpr auto kHandshakeTimeout = std::chrono::seconds(30);
// A client with a known token has this long to authenticate before the user is asked.
constexpr auto kPromptDelay = std::chrono::milliseconds(1500);
constexpr int kIoThreads = 2;

// A socket that was asked to close and has not within this time is closed without the client:
// one that does not read never takes the Close.
constexpr auto kCloseGrace = std::chrono::seconds(10);
// When accepting fails for want of descriptors or memory, the next try waits this long: the
// waiting connection would fail the same way at once, and the loop would spin.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

constexpr std::int32_t kParseError = -32700;
constexpr std::int32_t kNotApproved = -32001;
constexpr std::int32_t kInternalError = -32603;
constexpr std::uint16_t kPolicyViolation = 1008;


auto redirect(beast::error_code& ec) { return net::redirect_error(net::use_awaitable, ec); }

// One open connection, shared by its handler, its writer and its timers.
struct Session {
  Session(beast::tcp_stream stream, std::string id_, std::optional<std::string> peer_, McpState state_,
          core::AppHandle& app_, std::shared_ptr<ConnectionSlot> slot_)
      : ws(std::move(stream)),
        id(std::move(id_)),
        peer(std::move(peer_)),
        state(std::move(state_)),
        app(app_),
        slot(std::move(slot_)),
        relayed(std::make_shared<RelayedRequests>(state.bridge->limits.request_timeout)),
        approval_timer(ws.get_executor()),
        relay_timer(ws.get_executor()),
        close_timer(ws.get_executor()) {}

  websocket::stream<beast::tcp_stream> ws;
  const std::string id;
  const std::optional<std::string> peer;
  const McpState state;
  core::AppHandle& app;
  const std::shared_ptr<ConnectionSlot> slot;
  const std::shared_ptr<RelayedRequests> relayed;
  std::shared_ptr<Outbox> outbox;
  net::steady_timer approval_timer;  // strand only, as are the fields below
  net::steady_timer relay_timer;
  net::steady_timer close_timer;
  bool writer_aborted = false;
  bool closing = false;  // a Close of ours is queued: what the client sends now is not handled
  bool ended = false;    // the read loop has ended
};

// On the strand. Sends the client a Close with `code` after whatever is being written, and closes
// the socket itself if that has not ended the connection in time.
void close_soon(const std::shared_ptr<Session>& s, std::uint16_t code, std::string_view reason) {
  if (s->closing || s->ended) return;
  s->closing = true;
  core::print_line(stdout, "[MCP] Closing connection {}: {}", s->id, reason);
  s->outbox->close_with(Outgoing{Outgoing::Kind::Close, std::string(reason), code});
  s->close_timer.expires_after(kCloseGrace);
  s->close_timer.async_wait([weak = std::weak_ptr<Session>(s)](beast::error_code ec) {
    if (ec) return;
    if (auto session = weak.lock(); session && !session->ended) beast::get_lowest_layer(session->ws).close();
  });
}

// The reply procedure: queued while the entry exists, dropped silently otherwise.
void reply(McpBridge& bridge, const std::string& id, std::string text) {
  std::shared_lock lock(bridge.connections_mu);
  if (auto it = bridge.connections.find(id); it != bridge.connections.end()) {
    it->second.sender.send(Outgoing{Outgoing::Kind::Text, std::move(text)});
  }
}

// Asks the user at most once per connection, whoever comes first: a request or the timer.
void emit_connection_request(core::AppHandle& app, McpBridge& bridge, const std::string& id,
                             const std::optional<std::string>& peer) {
  {
    std::unique_lock lock(bridge.connections_mu);
    auto it = bridge.connections.find(id);
    if (it == bridge.connections.end() || it->second.approval != ApprovalState::Pending || it->second.prompted) return;
    it->second.prompted = true;
  }
  app.emit("mcp-connection-request", connection_request_payload(id, peer));
}

bool is_approved(McpBridge& bridge, const std::string& id) {
  std::shared_lock lock(bridge.connections_mu);
  auto it = bridge.connections.find(id);
  return it != bridge.connections.end() && it->second.approval == ApprovalState::Approved;
}

// Without a database, or when the statement fails, the token simply does not match.
bool token_is_trusted(McpBridge& bridge, const std::string& token) {
  database::Pool* pool = bridge.pool.load();
  if (!pool) return false;
  auto touched = touch_trusted_client(*pool, token_hash(token));
  return touched && *touched;
}

void authenticate(Session& s, const JsonRpcRequest& request) {
  McpBridge& bridge = *s.state.bridge;
  std::optional<std::string> token;
  std::string label = "MCP client";
  if (request.params.is_object()) {
    if (auto t = request.params.find("token"); t != request.params.end() && t->is_string()) token = t->get<std::string>();
    if (auto l = request.params.find("label"); l != request.params.end() && l->is_string()) label = l->get<std::string>();
  }
  const bool trusted = token && token_is_trusted(bridge, *token);
  {
    std::unique_lock lock(bridge.connections_mu);
    if (auto it = bridge.connections.find(s.id); it != bridge.connections.end()) {
      it->second.label = std::move(label);
      if (trusted) approve(it->second);
    }
  }
  if (trusted) {
    core::print_line(stdout, "[MCP] Connection {} trusted via token", s.id);
    reply(bridge, s.id, result_response(request.id, R"({"message":"Trusted client","status":"approved"})"));
    return;
  }
  emit_connection_request(s.app, bridge, s.id, s.peer);
  reply(bridge, s.id, result_response(request.id, R"({"status":"pending_approval"})"));
}

void handle_text(const std::shared_ptr<Session>& session, std::string_view text) {
  Session& s = *session;
  McpBridge& bridge = *s.state.bridge;
  auto request = read_request(text);
  if (!request) {
    reply(bridge, s.id, error_response(nullptr, kParseError, "Parse error: " + request.error().text));
    return;
  }
  // Once approved the bridge answers nothing itself: the interface owns every method.
  if (is_approved(bridge, s.id)) {
    // Noted before it is relayed, so that an answer however quick finds it waiting.
    if (!request->id.is_null()) {
      switch (s.relayed->add(request->id, text.size(), RelayedRequests::Clock::now())) {
        case RelayedRequests::Added::Full: close_soon(session, kPolicyViolation, "too many requests waiting"); return;
        case RelayedRequests::Added::First: s.relay_timer.cancel(); break;
        case RelayedRequests::Added::More: break;
      }
    }
    s.app.emit("mcp-message", message_payload(s.id, *request));
    return;
  }
  if (request->method == "get_status") {
    reply(bridge, s.id, result_response(request->id, R"({"status":"pending_approval"})"));
  } else if (request->method == "authenticate") {
    authenticate(s, *request);
  } else {
    emit_connection_request(s.app, bridge, s.id, s.peer);
    reply(bridge, s.id, error_response(request->id, kNotApproved, "Connection pending approval"));
  }
}

// The only task that writes to the socket: one queued message, one frame, in queue order.
net::awaitable<void> mcp_outgoing_writer(std::shared_ptr<Session> s) {
  Outbox& box = *s->outbox;
  for (;;) {
    auto next = box.pop();
    if (!next) {
      if (box.drained()) break;
      beast::error_code ec;
      box.timer().expires_at(net::steady_timer::time_point::max());
      co_await box.timer().async_wait(redirect(ec));
      if (s->writer_aborted) break;
      continue;
    }
    if (s->writer_aborted) break;
    beast::error_code ec;
    switch (next->kind) {
      case Outgoing::Kind::Text:
        s->ws.text(true);
        co_await s->ws.async_write(net::buffer(next->payload), redirect(ec));
        break;
      case Outgoing::Kind::Pong:
        co_await s->ws.async_pong(websocket::ping_data(next->payload.data(), next->payload.size()), redirect(ec));
        break;
      case Outgoing::Kind::Close:
        // Beast completes a close once the peer has answered it (or the socket ended): the Close
        // has been sent either way, so the writer ends with its line even when the handler has
        // already given up on it.
        co_await s->ws.async_close(next->code == 0 ? websocket::close_reason{}
                                                   : websocket::close_reason(websocket::close_code(next->code), next->payload),
                                   redirect(ec));
        box.close();
        core::print_line(stdout, "[MCP] Outgoing handler closed for {}", s->id);
        co_return;
    }
    if (ec || s->writer_aborted) break;
  }
  box.close();
  // An aborted writer ends without a line.
  if (!s->writer_aborted) core::print_line(stdout, "[MCP] Outgoing handler closed for {}", s->id);
}

net::awaitable<void> delayed_approval_prompt(core::AppHandle* app, std::string id, std::optional<std::string> peer,
                                             McpState state) {
  net::steady_timer timer(co_await net::this_coro::executor, kPromptDelay);
  beast::error_code ec;
  co_await timer.async_wait(redirect(ec));  // never cancelled
  emit_connection_request(*app, *state.bridge, id, peer);
}

// A connection that is still not approved when its time is up gives its slot back.
net::awaitable<void> approval_deadline(std::shared_ptr<Session> s) {
  s->approval_timer.expires_after(s->state.bridge->limits.approval_timeout);
  beast::error_code ec;
  co_await s->approval_timer.async_wait(redirect(ec));
  if (ec || s->ended || s->slot->approved()) co_return;
  close_soon(s, kPolicyViolation, "not approved in time");
}

// Answers the relayed requests whose time is up, for the interface.
net::awaitable<void> relayed_deadlines(std::shared_ptr<Session> s) {
  McpBridge& bridge = *s->state.bridge;
  for (;;) {
    const auto next = s->relayed->next_deadline();
    s->relay_timer.expires_at(next ? *next : net::steady_timer::time_point::max());
    beast::error_code ec;
    co_await s->relay_timer.async_wait(redirect(ec));  // cancelled: a first request came, or the end
    if (s->ended) co_return;
    for (const auto& id : s->relayed->take_expired(RelayedRequests::Clock::now())) {
      reply(bridge, s->id, error_response(id, kInternalError, "Request timed out"));
    }
  }
}

// Only this user's own processes may talk to the bridge: on a shared machine another user could
// otherwise raise prompts that look like ours, and drive the graph once a token is known.
core::Result<void> check_peer_is_this_user(const tcp::socket& socket) {
  beast::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  if (ec) return core::fail("cannot read the peer's address: " + ec.message());
  const auto local = socket.local_endpoint(ec);
  if (ec) return core::fail("cannot read the peer's address: " + ec.message());
  if (!remote.address().is_v4() || !local.address().is_v4()) return core::fail("peer belongs to another user");
  const platform::Ipv4Endpoint peer{remote.address().to_v4().to_bytes(), remote.port()};
  const platform::Ipv4Endpoint own{local.address().to_v4().to_bytes(), local.port()};
  // A table that cannot be read says so: it is not taken for another user's socket.
  auto owner = platform::tcp_peer_owner(peer, own);
  if (!owner) return core::fail("cannot tell who owns the peer: " + owner.error().text);
  if (!*owner || **owner != platform::effective_user()) return core::fail("peer belongs to another user");
  return {};
}

net::awaitable<core::Result<void>> handle_mcp_connection(tcp::socket socket, std::string id, McpState state,
                                                         core::AppHandle& app, std::shared_ptr<ConnectionSlot> slot) {
  beast::error_code ec;
  std::optional<std::string> peer;
  if (const auto remote = socket.remote_endpoint(ec); !ec) {
    peer = fmt::format("{}:{}", remote.address().to_string(), remote.port());
  }
  if (auto own = check_peer_is_this_user(socket); !own) co_return std::unexpected(own.error());

  // The upgrade request is read here rather than inside the WebSocket accept, so that a browser's
  // Origin can be refused with a status and a body of our own.
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  stream.expires_after(kHandshakeTimeout);
  co_await http::async_read(stream, buffer, parser, redirect(ec));
  if (ec) co_return core::fail(ec.message());
  http::request<http::empty_body> request = parser.release();
  // Every browser sends Origin with a WebSocket handshake, so no web page can connect.
  if (request.count(http::field::origin) > 0) {
    http::response<http::string_body> refusal{http::status::forbidden, 11};
    refusal.body() = "Browser connections are not allowed";
    refusal.prepare_payload();
    co_await http::async_write(stream, refusal, redirect(ec));
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    co_return core::fail("HTTP error: 403 Forbidden");
  }
  stream.expires_never();

  auto session = std::make_shared<Session>(std::move(stream), id, peer, state, app, std::move(slot));
  auto& ws = session->ws;
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws.read_message_max(kMaxMessageBytes);
  ws.auto_fragment(false);  // one queued message, one frame
  co_await ws.async_accept(request, redirect(ec));
  if (ec) co_return core::fail(ec.message());

  McpBridge& bridge = *state.bridge;
  session->outbox = std::make_shared<Outbox>(ws.get_executor(), [weak = std::weak_ptr<Session>(session)] {
    if (auto s = weak.lock()) close_soon(s, kPolicyViolation, "the client does not read its answers");
  });
  core::print_line(stdout, "[MCP] New connection {} pending", id);
  {
    std::unique_lock lock(bridge.connections_mu);
    bridge.connections.insert_or_assign(id, McpConnection{id, "", OutgoingSender(session->outbox), false,
                                                          ApprovalState::Pending, session->slot, session->relayed});
  }
  net::co_spawn(bridge_io(), delayed_approval_prompt(&app, id, peer, state), net::detached);
  net::co_spawn(ws.get_executor(), mcp_outgoing_writer(session), net::detached);
  net::co_spawn(ws.get_executor(), approval_deadline(session), net::detached);
  net::co_spawn(ws.get_executor(), relayed_deadlines(session), net::detached);
  // Beast answers a ping itself as well; the second pong is allowed, and unsolicited pongs are.
  ws.control_callback([&bridge, id](websocket::frame_type kind, beast::string_view payload) {
    if (kind != websocket::frame_type::ping) return;
    std::shared_lock lock(bridge.connections_mu);
    if (auto it = bridge.connections.find(id); it != bridge.connections.end()) {
      it->second.sender.send(Outgoing{Outgoing::Kind::Pong, std::string(payload)});
    }
  });

  beast::flat_buffer message;
  for (;;) {
    co_await ws.async_read(message, redirect(ec));
    if (ec == websocket::error::closed) {
      // A client answering a Close of ours did not close on its own.
      if (!session->closing) core::print_line(stdout, "[MCP] Connection {} closed by client", id);
      break;
    }
    if (ec == net::error::eof) break;
    if (ec) {
      core::print_line(stderr, "[MCP] WebSocket error for {}: {}", id, ec.message());
      break;
    }
    if (ws.got_text() && !session->closing) handle_text(session, beast::buffers_to_string(message.data()));
    message.consume(message.size());
    if (message.capacity() > kKeptBufferBytes) message = beast::flat_buffer();
  }

  session->ended = true;
  session->approval_timer.cancel();
  session->relay_timer.cancel();
  session->close_timer.cancel();
  session->writer_aborted = true;
  session->outbox->interrupt();
  {
    std::unique_lock lock(bridge.connections_mu);
    bridge.connections.erase(id);
  }
  app.emit("mcp-connection-closed", connection_closed_payload(id));
  core::print_line(stdout, "[MCP] Connection {} cleaned up", id);
  beast::get_lowest_layer(ws).close();  // ends a write still waiting on a client that does not read
  co_return core::Result<void>{};
}

net::awaitable<void> mcp_connection_task(tcp::socket socket, std::string id, McpState state, core::AppHandle* app,
                                         std::shared_ptr<ConnectionSlot> slot) {
  auto done = co_await handle_mcp_connection(std::move(socket), id, std::move(state), *app, std::move(slot));
  if (!done) core::print_line(stderr, "[MCP] Connection error: {}", done.error().text);
}

}  // namespace

net::io_context& bridge_io() {
  static net::io_context* const io = [] {
    auto* context = new net::io_context(kIoThreads);
    // Keeps run() from returning while no socket is open.
    new net::executor_work_guard<net::io_context::executor_type>(context->get_executor());
    for (int i = 0; i < kIoThreads; ++i) {
      std::thread([context] {
        for (;;) {
          try {
            context->run();
            return;
          } catch (const std::exception& e) {  // a handler's exception must not end a bridge thread
            core::print_line(stderr, "[MCP] Internal error: {}", e.what());
          }
        }
      }).detach();
    }
    return context;
  }();
  return *io;
}

class AcceptLoop : public std::enable_shared_from_this<AcceptLoop> {
 public:
  AcceptLoop(tcp::acceptor listener, McpState state, core::AppHandle& app)
      : listener_(std::move(listener)), state_(std::move(state)), app_(&app) {}

  void start() {
    net::co_spawn(listener_.get_executor(), run(shared_from_this()), net::detached);
  }
  // Any thread; the second and later requests change nothing.
  void request_stop() {
    net::post(listener_.get_executor(), [self = shared_from_this()] { self->stop(); });
  }

 private:
  static net::awaitable<void> run(std::shared_ptr<AcceptLoop> self) {
    McpBridge& bridge = *self->state_.bridge;
    bool short_of_resources = false;  // said once until accepting works again
    bool refusing = false;            // said once until a connection is taken again
    for (;;) {
      beast::error_code ec;
      tcp::socket socket = co_await self->listener_.async_accept(net::make_strand(bridge_io()), redirect(ec));
      if (self->stopped_) co_return;
      if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space || ec == net::error::no_memory ||
          ec == boost::system::errc::too_many_files_open_in_system) {
        if (!short_of_resources) core::print_line(stderr, "[MCP] Accept error: {}", ec.message());
        short_of_resources = true;
        net::steady_timer pause(self->listener_.get_executor(), kAcceptRetryDelay);
        co_await pause.async_wait(redirect(ec));
        if (self->stopped_) co_return;
        continue;
      }
      if (ec) {
        core::print_line(stderr, "[MCP] Accept error: {}", ec.message());
        continue;
      }
      short_of_resources = false;
      auto slot = bridge.slots.take();
      if (!slot) {
        if (!refusing) {
          core::print_line(stderr, "[MCP] Too many connections: new ones are closed until some end");
        }
        refusing = true;
        socket.close(ec);
        continue;
      }
      refusing = false;
      const std::string id = core::new_uuid_v4();
      std::string from = "unknown";
      if (const auto remote = socket.remote_endpoint(ec); !ec) {
        from = fmt::format("{}:{}", remote.address().to_string(), remote.port());
      }
      core::print_line(stdout, "[MCP] New connection from {}: {}", from, id);
      auto executor = socket.get_executor();
      net::co_spawn(executor, mcp_connection_task(std::move(socket), id, self->state_, self->app_, std::move(slot)),
                    [](std::exception_ptr failure) {
                      if (!failure) return;
                      try {
                        std::rethrow_exception(failure);
                      } catch (const std::exception& e) {
                        core::print_line(stderr, "[MCP] Connection error: {}", e.what());
                      }
                    });
    }
  }

  // On the listener's strand. Closing every connection is this loop's work, not the command's.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    core::print_line(stdout, "[MCP] Server shutdown requested");
    {
      McpBridge& bridge = *state_.bridge;
      std::unique_lock lock(bridge.connections_mu);
      for (auto& [id, entry] : bridge.connections) entry.sender.send(Outgoing{Outgoing::Kind::Close, {}});
      bridge.connections.clear();  // each writer sends its Close, then ends
    }
    core::print_line(stdout, "[MCP] Server stopped");
    beast::error_code ec;
    listener_.close(ec);  // the port becomes free; the pending accept ends
  }

  tcp::acceptor listener_;
  const McpState state_;
  core::AppHandle* const app_;
  bool stopped_ = false;  // strand only
};

ShutdownSender::~ShutdownSender() {
  if (loop_) loop_->request_stop();
}

void ShutdownSender::send() {
  if (loop_) loop_->request_stop();
}

std::shared_ptr<ShutdownSender> run_mcp_accept_loop(tcp::acceptor listener, McpState state, core::AppHandle& app) {
  auto loop = std::make_shared<AcceptLoop>(std::move(listener), std::move(state), app);
  loop->start();
  return std::make_shared<ShutdownSender>(std::move(loop));
}

}  // namespace kavex::mcp
