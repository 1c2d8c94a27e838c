// One connection from handshake to end, before approval: the handshake's refusals, the replies the
// bridge makes itself, the prompt, pings, and the limits on unauthenticated input.

#include <poll.h>
#include <unistd.h>

#include <thread>

#include "harness.hpp"

namespace kavex::testing {
namespace {

// Each test starts its own bridge and drives one or more connections against it, from the HTTP
// upgrade to the clean-up. Three kinds of client are used: curl where the raw HTTP answer matters,
// WsClient for ordinary traffic, and plain sockets for bytes a proper client would not send. What
// a client sees is then matched with the bridge's log lines and events, tied together by the
// connection id from the "pending" line. That id has to be read before another client opens, or it
// may belong to the wrong one.
const std::string kUpgrade =
    " -H 'Connection: Upgrade' -H 'Upgrade: websocket' -H 'Sec-WebSocket-Version: 13'"
    " -H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=='";

// The -i option puts the status line and headers into the returned text. An accepted upgrade
// leaves the connection open, so curl would wait on it without the limit of 2 seconds. The extra
// text goes into the shell command as it is and must bring its own leading space and quotes.
std::string curl_handshake(int port, const std::string& extra) {
  return run_output("curl -s -i --http1.1 --max-time 2" + kUpgrade + extra + " http://127.0.0.1:" +
                    std::to_string(port) + "/ 2>/dev/null");
}

// The mere presence of an Origin header is refused, whatever its value or the case of its name: a
// web address, null and an empty value all get 403.
TEST(BridgeHandshake, RefusesAnyOriginAndUpgradesWithout) {
  Driver driver;
  const int port = driver.start();
  static const char* kOrigins[] = {
      " -H 'Origin: https://example.org'",
      " -H 'oRiGiN: null'",
      " -H 'ORIGIN;'",  // curl's form of an empty header
  };
  for (const char* origin : kOrigins) {
    SCOPED_TRACE(origin);
    const std::string response = curl_handshake(port, origin);
    EXPECT_TRUE(response.starts_with("HTTP/1.1 403 Forbidden\r\n")) << response;
    EXPECT_TRUE(response.ends_with("\r\n\r\nBrowser connections are not allowed")) << response;
    // The body "Browser connections are not allowed" is 35 bytes long.
    EXPECT_NE(response.find("Content-Length: 35\r\n"), std::string::npos) << response;
  }
  // The same request without the header is upgraded, so the refusals above come from the Origin
  // alone.
  EXPECT_TRUE(curl_handshake(port, "").starts_with("HTTP/1.1 101 Switching Protocols\r\n"));

  // The Node client offers permessage-deflate; it is declined, and no subprotocol is chosen.
  WsClient client(port);
  EXPECT_EQ(client.open(), (Json{{"open", true}, {"extensions", ""}, {"protocol", ""}}));
  // An origin on the local machine is no exception.
  WsClient browser(port, "http://localhost");
  EXPECT_EQ(browser.next_with("status"), (Json{{"status", 403}, {"body", "Browser connections are not allowed"}}));

  // The driver is finished first, so that the error output is complete before the lines are
  // counted.
  const std::string err = driver.finish();
  std::size_t refused = 0;
  for (auto at = err.find("[MCP] Connection error: HTTP error: 403 Forbidden\n"); at != std::string::npos;
       at = err.find("[MCP] Connection error: HTTP error: 403 Forbidden\n", at + 1)) {
    ++refused;
  }
  // Three refusals come from the curl loop and one from the client with the localhost origin.
  EXPECT_EQ(refused, 4u) << err;
  // These are the curl call without an Origin and the first WsClient.
  EXPECT_EQ(driver.count(" pending"), 2) << "only the two upgrades made entries";
}

// All rows go over one connection in turn, so each also shows that the row before it, even
// unreadable text, left the connection open. While approval is pending, get_status and an
// authenticate without a usable token both get pending_approval; other methods get error -32001.
// Method names are matched by case, so Get_Status counts as another method. A request that can't
// be read is answered with a null id, even if its text held one.
TEST(BridgePending, AnswersItsOwnRepliesExactly) {
  Driver driver;
  WsClient client(driver.start());
  client.open();
  // An id nested 100,000 levels deep has to be refused with an ordinary reply, and the connection
  // goes on.
  const std::string deep_id = std::string(100'000, '[') + std::string(100'000, ']');
  static const struct {
    std::string request, reply;
  } kCases[] = {
      {R"({"jsonrpc":"2.0","id":"s-1","method":"get_status"})",
       R"({"jsonrpc":"2.0","id":"s-1","result":{"status":"pending_approval"}})"},
      {R"({"jsonrpc":"1.0","id":42,"method":"get_status"})",
       R"({"jsonrpc":"2.0","id":42,"result":{"status":"pending_approval"}})"},
      {R"({"jsonrpc":"2.0","method":"get_status"})", R"({"jsonrpc":"2.0","id":null,"result":{"status":"pending_approval"}})"},
      {R"({"jsonrpc":"2.0","id":{"b":[1],"a":2.5},"method":"get_status"})",
       R"({"jsonrpc":"2.0","id":{"a":2.5,"b":[1]},"result":{"status":"pending_approval"}})"},
      {R"(["2.0",3,"get_status"])", R"({"jsonrpc":"2.0","id":3,"result":{"status":"pending_approval"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32001,"message":"Connection pending approval"}})"},
      {R"({"jsonrpc":"2.0","method":"notify"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32001,"message":"Connection pending approval"}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"Get_Status"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32001,"message":"Connection pending approval"}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"authenticate"})",
       R"({"jsonrpc":"2.0","id":5,"result":{"status":"pending_approval"}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"authenticate","params":{"token":7,"label":"x"}})",
       R"({"jsonrpc":"2.0","id":6,"result":{"status":"pending_approval"}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"authenticate","params":{"token":"","label":"x"}})",
       R"({"jsonrpc":"2.0","id":7,"result":{"status":"pending_approval"}})"},
      {"hello", ""},  // -32700, message checked below
      {R"({"jsonrpc":"2.0","id":9})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: missing field `method`"}})"},
      {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"get_status"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: duplicate field `id`"}})"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"get_status"}])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: invalid type: map, expected a string"}})"},
      {R"({"jsonrpc":"2.0","id":)" + deep_id + R"(,"method":"get_status"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: nesting deeper than 64"}})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.request.substr(0, 80));
    const std::string reply = client.ask(c.request);
    // An empty expected reply marks the row whose error text comes from the JSON parser; just its
    // beginning is compared.
    if (c.reply.empty()) {
      EXPECT_TRUE(reply.starts_with(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: )"))
          << reply;
    } else {
      EXPECT_EQ(reply, c.reply);
    }
  }
  // One prompt for the connection, raised by the first request that needed it.
  auto line = driver.await(" pending");
  ASSERT_TRUE(line);
  const std::string id = pending_id(*line);
  auto prompt = driver.await("mcp-connection-request");
  ASSERT_TRUE(prompt);
  const Json event = Json::parse(*prompt);
  // The prompt names the connection by the id its log line gave, which is the id an approval has
  // to pass back.
  EXPECT_EQ(event["payload"]["connection_id"], id);
  EXPECT_TRUE(event["payload"]["peer_addr"].get<std::string>().starts_with("127.0.0.1:"));
  EXPECT_EQ(std::string(event["payload"].begin().key()), "connection_id");
  // The timer fires after 1.5 s, so a second prompt from it would have come by now.
  driver.settle(2'000ms);  // past the timer
  EXPECT_EQ(driver.count("mcp-connection-request"), 1);
  // Before approval nothing a client sends is passed on to the interface.
  EXPECT_EQ(driver.count("mcp-message"), 0);
}

TEST(BridgePending, TheTimerAsksOnceWhenOnlyStatusWasAsked) {
  Driver driver;
  WsClient client(driver.start());
  client.open();
  EXPECT_EQ(client.ask(R"({"jsonrpc":"2.0","id":1,"method":"get_status"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"status":"pending_approval"}})");
  // This is checked straight after the reply, well before the timer is due.
  EXPECT_EQ(driver.count("mcp-connection-request"), 0) << "get_status does not ask the user";
  auto prompt = driver.await("mcp-connection-request", 5'000ms);
  ASSERT_TRUE(prompt) << "the 1.5 s timer asks";
  // The prompt is out already, so this request gets the usual error and must not raise another.
  EXPECT_EQ(client.ask(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"),
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32001,"message":"Connection pending approval"}})");
  // A wrongly repeated prompt gets a moment to arrive before the count.
  driver.settle(300ms);
  EXPECT_EQ(driver.count("mcp-connection-request"), 1);
  // Being prompted does not end the pending state; the entry still counts until the user decides.
  EXPECT_EQ(driver.call(R"({"cmd":"get_mcp_status"})").find(R"("pending_connections":1)") != std::string::npos, true);
}

// Two ways to end are compared: a client that sends a Close and one whose socket just goes away.
// Both must give the closed event and the clean-up line, but the first alone is logged as closed
// by the client.
TEST(BridgeConnection, PingsPongsAndTheEndsOfAConnection) {
  Driver driver;
  const int port = driver.start();
  WsClient client(port);
  client.open();
  const std::string id = pending_id(*driver.await(" pending"));
  client.ping("payload-1");
  EXPECT_EQ(client.next_with("pong"), (Json{{"pong", "payload-1"}}));
  // A binary message holding a valid request is neither answered nor relayed.
  client.binary(R"({"jsonrpc":"2.0","id":1,"method":"get_status"})");
  // Had the binary message been answered, the reply with id 1 would come first and this comparison
  // would fail.
  EXPECT_EQ(client.ask(R"({"jsonrpc":"2.0","id":2,"method":"get_status"})"),
            R"({"jsonrpc":"2.0","id":2,"result":{"status":"pending_approval"}})");
  client.close();
  EXPECT_TRUE(client.next_with("closed").contains("closed"));
  EXPECT_TRUE(driver.await("[MCP] Connection " + id + " closed by client"));
  EXPECT_TRUE(driver.await(R"({"event":"mcp-connection-closed","payload":{"connection_id":")" + id + "\"}}"));
  EXPECT_TRUE(driver.await("[MCP] Connection " + id + " cleaned up"));

  // A client that just drops: no "closed by client" line, the same clean-up.
  WsClient dropper(port);
  dropper.open();
  const std::string gone = pending_id(*driver.await(" pending"));
  dropper.drop();
  EXPECT_TRUE(driver.await("[MCP] Connection " + gone + " cleaned up"));
  // The clean-up line has already arrived, so a "closed by client" line would have been logged by
  // now.
  EXPECT_EQ(driver.count("[MCP] Connection " + gone + " closed by client"), 0);
  // One event for each of the two connections, however it ended.
  EXPECT_EQ(driver.count("mcp-connection-closed"), 2);
  EXPECT_EQ(driver.call(R"({"cmd":"get_mcp_status"})").find(R"("pending_connections":0)") != std::string::npos, true);
}

TEST(BridgeLimits, AMessageOverFourMebibytesEndsTheConnectionWith1009) {
  Driver driver;
  const int port = driver.start();
  WsClient big(port);
  big.open();
  // The id is read before the second client opens, so it belongs to the one that will break the
  // limit.
  const std::string id = pending_id(*driver.await(" pending"));
  WsClient other(port);
  other.open();
  big.text(std::string(5 * 1024 * 1024, 'x'));
  // The bridge sends a 1009 Close; a client whose own send is still in flight may only see the
  // socket end (1006).
  const Json closed = big.next_with("closed");
  EXPECT_TRUE(closed["closed"] == 1009 || closed["closed"] == 1006) << closed.dump();
  EXPECT_TRUE(driver.await("[MCP] Connection " + id + " cleaned up"));
  // The second connection was open all the while and must not suffer from the first one's end.
  EXPECT_EQ(other.ask(R"({"jsonrpc":"2.0","id":1,"method":"get_status"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"status":"pending_approval"}})");
  // What the bridge sends, seen from a raw socket: a Close with code 1009 and no reason.
  const int raw = connect_raw(port);
  ASSERT_GE(raw, 0);
  const std::string upgrade =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  ASSERT_EQ(::write(raw, upgrade.data(), upgrade.size()), ssize_t(upgrade.size()));
  ASSERT_TRUE(driver.await(" pending"));
  char response[512];
  // Takes the upgrade answer off the socket, so that the next read starts at the bridge's Close.
  ASSERT_GT(::read(raw, response, sizeof response), 0);
  // A masked text frame announcing 5 MiB, and its first 64 KiB.
  std::string big_frame = {'\x81', '\xff', 0, 0, 0, 0, 0, '\x50', 0, 0, 'k', 'e', 'y', '!'};
  // The header's length byte 0xff means masked, with an eight-byte length to follow; here that is
  // 0x500000, or 5,242,880 bytes. Just 64 KiB are sent, far below the limit, so the bridge has to
  // refuse on the announced length without waiting for the data.
  big_frame += std::string(64 * 1024, 'x');
  ASSERT_EQ(::write(raw, big_frame.data(), big_frame.size()), ssize_t(big_frame.size()));
  char close[16];
  // The four bytes are a final Close frame (0x88), a payload length of 2 and the code 0x03f1,
  // which is 1009. The max turns a failed read's -1 into an empty string instead of a huge length.
  EXPECT_EQ(std::string(close, std::size_t(std::max<ssize_t>(0, ::read(raw, close, sizeof close)))),
            std::string("\x88\x02\x03\xf1", 4));
  ::close(raw);

  const std::string err = driver.finish();
  EXPECT_NE(err.find("[MCP] WebSocket error for " + id + ": The WebSocket message exceeded the locally configured limit\n"),
            std::string::npos)
      << err;
}

TEST(BridgeLimits, OnlyTheUsersOwnProcessesMayConnect) {
  // Switching to another user takes root, and without setpriv there is no way to do it here.
  if (::geteuid() != 0 || run_output("command -v setpriv").empty()) GTEST_SKIP() << "needs root and setpriv";
  Driver driver;
  const int port = driver.start();
  // curl rather than the Node client: nobody may not be able to read this checkout.
  const std::string stranger = run_output(
      "setpriv --reuid=nobody --regid=nogroup --clear-groups curl -s -i --http1.1 --max-time 5" + kUpgrade +
      " http://127.0.0.1:" + std::to_string(port) + "/ 2>/dev/null; echo \"exit $?\"");
  // Closed without a reply: curl's empty reply (52), or a reset since the request was left unread (56).
  EXPECT_TRUE(stranger == "exit 52\n" || stranger == "exit 56\n") << stranger;
  WsClient own(port);
  own.open();
  EXPECT_EQ(own.ask(R"({"jsonrpc":"2.0","id":1,"method":"get_status"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"status":"pending_approval"}})");
  // The one entry is the test's own client: the stranger was closed before an entry was made.
  EXPECT_EQ(driver.call(R"({"cmd":"get_mcp_status"})").find(R"("pending_connections":1)") != std::string::npos, true);
  const std::string err = driver.finish();
  EXPECT_NE(err.find("[MCP] Connection error: peer belongs to another user\n"), std::string::npos) << err;
  EXPECT_EQ(driver.count("mcp-connection-request"), 0);
}

TEST(BridgeLimits, BadPeersLeaveTheBridgeServingOthers) {
  Driver driver;
  const int port = driver.start();
  // A TCP connection that never sends a handshake, one that sends garbage, and one that opens a
  // WebSocket and vanishes halfway through a frame.
  const int silent = connect_raw(port);
  const int garbage = connect_raw(port);
  ASSERT_GE(silent, 0);
  ASSERT_GE(garbage, 0);
  const std::string junk = "\x16\x03\x01 not http at all\r\n\r\n";
  ASSERT_EQ(::write(garbage, junk.data(), junk.size()), ssize_t(junk.size()));
  const int half = connect_raw(port);
  const std::string upgrade =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  ASSERT_EQ(::write(half, upgrade.data(), upgrade.size()), ssize_t(upgrade.size()));
  // The silent and the garbage connection never complete an upgrade, so the entry awaited here is
  // that of the third.
  const std::string id = pending_id(*driver.await(" pending"));
  const std::string frame_start = "\x81\xfe\x01\x00mask";  // a masked 256-byte text frame, 0 bytes sent
  ASSERT_EQ(::write(half, frame_start.data(), frame_start.size()), ssize_t(frame_start.size()));
  ::close(half);
  ::close(garbage);
  // The clean-up has to run even though the client vanished without a Close.
  EXPECT_TRUE(driver.await("[MCP] Connection " + id + " cleaned up"));

  WsClient client(port);
  client.open();
  // The text after the second colon is the JSON library's own message, so a change in its wording
  // would fail this comparison.
  EXPECT_EQ(client.ask("garbage text"),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: 'g'"}})");
  client.binary("\x01\x02");
  EXPECT_EQ(client.ask(R"({"jsonrpc":"2.0","id":1,"method":"get_status"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"status":"pending_approval"}})");
  // The silent connection is still open at this point, yet is not counted: an entry needs a
  // completed upgrade.
  EXPECT_EQ(driver.call(R"({"cmd":"get_mcp_status"})"),
            R"({"ok":{"pending_connections":1,"port":)" + std::to_string(port) + R"(,"running":true}})");
  ::close(silent);
  EXPECT_EQ(driver.call(R"({"cmd":"stop_mcp_server"})"), R"({"ok":null})");
}

}  // namespace
}  // namespace kavex::testing

namespace kavex::testing {
namespace {

// A masked client text frame of fewer than 126 bytes.
std::string text_frame(std::string_view payload) {
  // The first byte marks a final text frame. The second joins the mask bit to the length, so a
  // 46-byte payload gives 0xae; from 126 on, the length would need extra bytes. The four mask
  // bytes follow.
  std::string frame = {'\x81', char(0x80 | payload.size()), 'k', 'e', 'y', '!'};
  // Clients must mask their frames: each byte is XORed with the mask byte at its position modulo
  // 4. A leading '{' (0x7b) with 'k' (0x6b) goes out as 0x10.
  for (std::size_t i = 0; i < payload.size(); ++i) frame += char(payload[i] ^ "key!"[i % 4]);
  return frame;
}

// Reads what the peer sends within `timeout`.
std::string read_some(int fd, std::chrono::milliseconds timeout) {
  std::string got;
  pollfd p{fd, POLLIN, 0};
  // The timeout starts anew after each chunk, so it limits the silence and not the whole time.
  // With 500 ms, and data at 0 and at 400 ms, the call returns after about 900 ms.
  while (::poll(&p, 1, int(timeout.count())) > 0) {
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // An end or an error stops the reading but keeps what came before. An empty result can
    // therefore mean silence or a closed socket.
    if (n <= 0) break;
    got.append(chunk, std::size_t(n));
  }
  return got;
}

// A raw client that does not answer the Close, so that it can still send after a stop.
TEST(BridgeConnection, AfterAStopRequestsAreNeitherAnsweredNorRelayed) {
  Driver driver;
  const int port = driver.start();
  const int fd = connect_raw(port);
  ASSERT_GE(fd, 0);
  const std::string upgrade =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  ASSERT_EQ(::write(fd, upgrade.data(), upgrade.size()), ssize_t(upgrade.size()));
  // Reading the upgrade answer on its own keeps it out of the reply checked further down.
  EXPECT_TRUE(read_some(fd, 1'000ms).starts_with("HTTP/1.1 101 "));
  const std::string id = pending_id(*driver.await(" pending"));
  const std::string request = text_frame(R"({"jsonrpc":"2.0","id":1,"method":"get_status"})");
  ASSERT_EQ(::write(fd, request.data(), request.size()), ssize_t(request.size()));
  const std::string reply = read_some(fd, 500ms);
  // The request is answered before the stop, so the silence to the same bytes afterwards can be
  // put down to the stop.
  EXPECT_NE(reply.find("pending_approval"), std::string::npos) << reply;

  EXPECT_EQ(driver.call(R"({"cmd":"stop_mcp_server"})"), R"({"ok":null})");
  // The whole output is compared, so nothing may come before or after the Close.
  EXPECT_EQ(read_some(fd, 500ms), std::string("\x88\x00", 2)) << "a Close with an empty payload";
  // These are the same bytes that were answered earlier; a second request adds a method that would
  // normally get an error.
  ASSERT_EQ(::write(fd, request.data(), request.size()), ssize_t(request.size()));
  const std::string tools = text_frame(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  ASSERT_EQ(::write(fd, tools.data(), tools.size()), ssize_t(tools.size()));
  EXPECT_EQ(read_some(fd, 500ms), "") << "neither answered";
  ::close(fd);
  // The client never answered the Close, so its connection ends with the socket, and the event and
  // clean-up must still follow.
  EXPECT_TRUE(driver.await(R"({"event":"mcp-connection-closed","payload":{"connection_id":")" + id + "\"}}"));
  EXPECT_TRUE(driver.await("[MCP] Connection " + id + " cleaned up"));
  EXPECT_EQ(driver.count("mcp-message"), 0) << "nor relayed";
}

}  // namespace
}  // namespace kavex::testing
