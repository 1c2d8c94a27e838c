// Start, stop and status of the bridge, through build/kavex-ipc.

#include <unistd.h>

#include "harness.hpp"

namespace kavex::testing {
namespace {

// Each test makes its own Driver, sends it commands as JSON lines and compares the whole ok or err
// reply. Log lines and events are awaited separately. Ports are held or probed before the start,
// because a running bridge takes one itself. WebSocket clients join in where a test needs live
// connections.
TEST(BridgeLifecycle, StartsOnTheFirstFreePortAndStopsOnce) {
  Driver driver;
  EXPECT_EQ(driver.call(R"({"cmd":"get_mcp_status"})"), R"({"ok":{"pending_connections":0,"port":null,"running":false}})");
  EXPECT_EQ(driver.call(R"({"cmd":"stop_mcp_server"})"), R"({"err":"Server not running"})");
  const int expected = first_free_port();
  const int port = driver.start();
  EXPECT_EQ(port, expected);
  // The refused second start leaves the first running, as the unchanged port in the next status
  // shows.
  EXPECT_EQ(driver.call(R"({"cmd":"start_mcp_server"})"), R"({"err":"Server already running"})");
  EXPECT_EQ(driver.call(R"({"cmd":"get_mcp_status"})"),
            R"({"ok":{"pending_connections":0,"port":)" + std::to_string(port) + R"(,"running":true}})");
  EXPECT_EQ(driver.call(R"({"cmd":"stop_mcp_server"})"), R"({"ok":null})");
  EXPECT_EQ(driver.call(R"({"cmd":"stop_mcp_server"})"), R"({"err":"Server not running"})");
  // A refused stop changes nothing: the status equals the one before the first start.
  EXPECT_EQ(driver.call(R"({"cmd":"get_mcp_status"})"), R"({"ok":{"pending_connections":0,"port":null,"running":false}})");
  EXPECT_TRUE(driver.await("[MCP] Server shutdown requested"));
  EXPECT_TRUE(driver.await("[MCP] Server stopped"));
  // Start and stop follow each other any number of times on the same record.
  const int again = driver.start();
  // No probe is made before this second start, so just the range is checked.
  EXPECT_GE(again, kFirstPort);
  EXPECT_LE(again, kLastPort);
  WsClient client(again);
  client.open();
  EXPECT_EQ(client.ask(R"({"jsonrpc":"2.0","id":1,"method":"get_status"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"status":"pending_approval"}})");
  EXPECT_EQ(driver.finish(), "");
}

// With 9742 and 9743 taken, the bridge has to settle on the first free port from 9744 up.
TEST(BridgeLifecycle, SkipsPortsHeldByOtherListeners) {
  const int a = hold_port(9742), b = hold_port(9743);  // -1: someone else holds it, which serves too
  Driver driver;
  const int expected = first_free_port(9744);
  EXPECT_EQ(driver.start(), expected);
  // A result of -1 is no descriptor, so there is nothing to close.
  if (a >= 0) ::close(a);
  if (b >= 0) ::close(b);
}

// Every port in the range is taken before the start, by this test or by someone else. The failed
// start must leave the status as if it had never been tried.
TEST(BridgeLifecycle, AllPortsHeldFailsAndStaysStopped) {
  std::vector<int> held;
  for (int port = kFirstPort; port <= kLastPort; ++port) held.push_back(hold_port(port));
  Driver driver;
  EXPECT_EQ(driver.call(R"({"cmd":"start_mcp_server"})"), R"({"err":"No available port found"})");
  EXPECT_EQ(driver.call(R"({"cmd":"get_mcp_status"})"), R"({"ok":{"pending_connections":0,"port":null,"running":false}})");
  for (int fd : held) {
    if (fd >= 0) ::close(fd);
  }
  // Nothing was left half started: a start now works.
  EXPECT_GE(driver.start(), kFirstPort);
}

TEST(BridgeLifecycle, StopClosesEveryConnectionWithAnEmptyClose) {
  Driver driver;
  const int port = driver.start();
  std::vector<std::unique_ptr<WsClient>> clients;
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<WsClient>(port));
    clients.back()->open();
    // Waiting here, before the next client opens, ties this line's id to this client.
    auto line = driver.await(" pending");
    ASSERT_TRUE(line);
    ids.push_back(pending_id(*line));
  }
  EXPECT_EQ(driver.call(R"({"cmd":"get_mcp_status"})").find(R"("pending_connections":3)") != std::string::npos, true);
  EXPECT_EQ(driver.call(R"({"cmd":"stop_mcp_server"})"), R"({"ok":null})");
  for (auto& client : clients) {
    // 1005 is never sent on the wire: a WebSocket client reports it when the Close carried no
    // code.
    Json closed = client->next_with("closed");
    EXPECT_EQ(closed, (Json{{"closed", 1005}, {"reason", ""}})) << "a Close without status code or reason";
  }
  EXPECT_TRUE(driver.await("[MCP] Server shutdown requested"));
  EXPECT_TRUE(driver.await("[MCP] Server stopped"));
  // Each connection has to go through the whole clean-up, whatever order the three end in.
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(driver.await("[MCP] Outgoing handler closed for " + id));
    EXPECT_TRUE(driver.await(R"({"event":"mcp-connection-closed","payload":{"connection_id":")" + id + "\"}}"));
    EXPECT_TRUE(driver.await("[MCP] Connection " + id + " cleaned up"));
  }
  EXPECT_EQ(driver.call(R"({"cmd":"get_mcp_status"})"), R"({"ok":{"pending_connections":0,"port":null,"running":false}})");
  // Counted once all three clean-ups are logged, so a second event for one connection would show.
  EXPECT_EQ(driver.count("mcp-connection-closed"), 3);
}

}  // namespace
}  // namespace kavex::testing
