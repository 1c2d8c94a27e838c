// The user's decision, trust tokens and relayed answers: both walkthroughs of a client, through
// build/kavex-ipc with a real database.

#include <regex>

#include "core/checksum.hpp"
#include "harness.hpp"

namespace kavex::testing {
namespace {

// One token is followed through three connections: the user's approval creates it, a second client
// presents it, and a third presents it after the tokens were forgotten. The steps build on each
// other, since the row, the token and the log lines of each part are checked again in the next.
TEST(BridgeApproval, ClientWithoutTokenIsApprovedByTheUserThenReconnectsSilently) {
  Driver driver;
  const int port = driver.start();
  std::string token;
  {
    WsClient client(port);
    client.open();
    // await marks the line it returns as taken, so the same search for a later client finds that
    // client's own line and not this one.
    const std::string id = pending_id(*driver.await(" pending"));
    EXPECT_EQ(respond(driver, id, "x"), R"({"err":"Connection not approved"})");
    // A second authenticate replaces the label of the first.
    EXPECT_EQ(client.ask(R"({"jsonrpc":"2.0","id":0,"method":"authenticate","params":{"label":"First"}})"),
              R"({"jsonrpc":"2.0","id":0,"result":{"status":"pending_approval"}})");
    EXPECT_EQ(client.ask(R"({"jsonrpc":"2.0","id":1,"method":"authenticate","params":{"label":"Editor"}})"),
              R"({"jsonrpc":"2.0","id":1,"result":{"status":"pending_approval"}})");
    // The text searched for stops after the address because the client's port is picked by the
    // system and differs from run to run.
    ASSERT_TRUE(driver.await(R"({"event":"mcp-connection-request","payload":{"connection_id":")" + id +
                             R"(","peer_addr":"127.0.0.1:)"));
    EXPECT_EQ(approve(driver, id, true), R"({"ok":null})");
    // The bridge sends this on its own once the user has decided, so it answers no request and its
    // id is null.
    const std::string reply = client.next_with("text")["text"];
    // The raw string needs the delimiter re: the pattern itself contains a parenthesis followed by
    // a quote, which would end a plain raw string early.
    const std::regex shape(
        R"re(\{"jsonrpc":"2\.0","id":null,"result":\{"message":"Connection approved by user","status":"approved","token":"([0-9a-f]{64})"\}\})re");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(reply, m, shape)) << reply;
    token = m[1];
    // The table holds the checksum of the token, not the token. The comparison of the two times
    // prints 1 when they are equal, as they must be for a row that has just been made.
    EXPECT_EQ(sqlite_query(driver.db_path(), "SELECT token_hash, label, created_at = last_used_at FROM mcp_trusted_clients"),
              core::content_checksum(token) + "|Editor|1\n");
    // A decision is final for the user: neither the same answer nor the opposite one is taken a
    // second time.
    EXPECT_EQ(approve(driver, id, true), R"({"err":"Connection already processed"})");
    EXPECT_EQ(approve(driver, id, false), R"({"err":"Connection already processed"})");

    // Every request is relayed now, get_status included, with params keyed in byte order.
    client.text(R"({"params":{"z":1,"a":{"d":[],"c":null}},"method":"tools/call","id":"r-1","jsonrpc":"2.0"})");
    // The client sent z before a, and d before c inside a; the event must show a before z and c
    // before d.
    EXPECT_TRUE(driver.await(R"({"event":"mcp-message","payload":{"connection_id":")" + id +
                             R"(","request":{"jsonrpc":"2.0","id":"r-1","method":"tools/call","params":{"a":{"c":null,"d":[]},"z":1}}}})"));
    client.text(R"({"jsonrpc":"2.0","method":"get_status"})");
    // The request had neither id nor params, and both must appear in the event as null instead of
    // being left out.
    EXPECT_TRUE(driver.await(R"({"event":"mcp-message","payload":{"connection_id":")" + id +
                             R"(","request":{"jsonrpc":"2.0","id":null,"method":"get_status","params":null}}})"));
    // The answer goes back byte for byte, JSON or not, in the order given.
    const std::string answers[] = {R"({"jsonrpc":"2.0","id":"r-1","result":{"z":1,"a":2}})", "not json \u00e9 \t{",
                                   ""};
    // All answers are sent before the first is read, so the second loop checks their order as well
    // as their bytes.
    for (const auto& a : answers) EXPECT_EQ(respond(driver, id, a), R"({"ok":null})");
    for (const auto& a : answers) EXPECT_EQ(client.next_with("text")["text"], a);
    EXPECT_EQ(respond(driver, "no-such-id", "x"), R"({"err":"Connection not found"})");
    EXPECT_EQ(driver.call(R"({"cmd":"get_mcp_status"})").find(R"("pending_connections":0)") != std::string::npos, true);
    client.close();
    // Closing is noticed by the bridge in its own time. Without this wait the late answer could
    // still find the connection and the next check would depend on timing.
    ASSERT_TRUE(driver.await("[MCP] Connection " + id + " cleaned up"));
    EXPECT_EQ(respond(driver, id, "late"), R"({"err":"Connection not found"})");
  }
  // The count stays at 1 although the client has gone, because trust belongs to the stored row and
  // not to the connection.
  EXPECT_EQ(driver.call(R"({"cmd":"get_mcp_trusted_count"})"), R"({"ok":1})");

  // A known token within 1.5 s: approved without a prompt, and the next request is relayed.
  WsClient again(port);
  again.open();
  const std::string id = pending_id(*driver.await(" pending"));
  // Before approval the bridge answers get_status itself; after it, as with the first client
  // above, the same method is relayed.
  EXPECT_EQ(again.ask(R"({"jsonrpc":"2.0","id":1,"method":"get_status"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"status":"pending_approval"}})");
  EXPECT_EQ(again.ask(R"({"jsonrpc":"2.0","id":2,"method":"authenticate","params":{"token":")" + token + R"("}})"),
            R"({"jsonrpc":"2.0","id":2,"result":{"message":"Trusted client","status":"approved"}})");
  EXPECT_TRUE(driver.await("[MCP] Connection " + id + " trusted via token"));
  // The window outlasts the 1.5 s, so a prompt that was merely delayed would have arrived by the
  // time it is counted.
  driver.settle(1'800ms);
  // Relayed messages carry the connection id too, but followed by "request"; only the prompt has
  // "peer_addr" next, so only prompts are counted.
  EXPECT_EQ(driver.count(R"("connection_id":")" + id + R"(","peer_addr")"), 0) << "no prompt for a trusted client";
  EXPECT_EQ(approve(driver, id, true), R"({"err":"Connection already processed"})");
  again.text(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})");
  EXPECT_TRUE(driver.await(R"("method":"tools/list")"));
  EXPECT_EQ(sqlite_query(driver.db_path(), "SELECT label FROM mcp_trusted_clients"), "Editor\n")
      << "the row keeps its label; the entry took the default";
  EXPECT_EQ(driver.call(R"({"cmd":"get_mcp_status"})").find(R"("pending_connections":0)") != std::string::npos, true);

  // Forgetting the tokens leaves open connections as they are; an old token no longer matches.
  EXPECT_EQ(driver.call(R"({"cmd":"forget_mcp_trusted_clients"})"), R"({"ok":1})");
  EXPECT_EQ(driver.call(R"({"cmd":"forget_mcp_trusted_clients"})"), R"({"ok":0})");
  EXPECT_EQ(respond(driver, id, "still approved"), R"({"ok":null})");
  EXPECT_EQ(again.next_with("text")["text"], "still approved");
  WsClient third(port);
  third.open();
  // A token that matches nothing brings no error: the client gets the same answer as one that sent
  // no token.
  EXPECT_EQ(third.ask(R"({"jsonrpc":"2.0","id":1,"method":"authenticate","params":{"token":")" + token + R"("}})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"status":"pending_approval"}})");

  // finish must run before the count below, since it adds the remaining output to the lines that
  // count searches.
  const std::string err = driver.finish();
  EXPECT_EQ(err.find(token), std::string::npos) << "the token is never logged";
  EXPECT_EQ(driver.count(token), 0) << "the token is in no log line or event";
}

// Four connections share one driver: the first earns a token, the second is rejected and then uses
// it, the third uses it while its prompt is open, and the last earns a token of its own.
TEST(BridgeApproval, RejectedClientStaysOpenAndATokenCanStillApproveIt) {
  Driver driver;
  const int port = driver.start();
  // A first client is approved so that a token exists.
  WsClient first(port);
  first.open();
  const std::string first_id = pending_id(*driver.await(" pending"));
  first.text(R"({"jsonrpc":"2.0","id":1,"method":"x"})");
  ASSERT_TRUE(driver.await("mcp-connection-request"));
  // This takes the reply to the request, so that the next text read is the approval with the
  // token.
  first.next_with("text");
  EXPECT_EQ(approve(driver, first_id, true), R"({"ok":null})");
  // Two layers are unpacked: the client's event holds the message as a string, and that string is
  // JSON again.
  const std::string token = Json::parse(first.next_with("text")["text"].get<std::string>())["result"]["token"];

  WsClient client(port);
  client.open();
  const std::string id = pending_id(*driver.await(" pending"));
  EXPECT_EQ(client.ask(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32001,"message":"Connection pending approval"}})");
  // The prompt is awaited before the rejection, so it is certain to be among the lines counted at
  // the end of this part.
  ASSERT_TRUE(driver.await(R"("connection_id":")" + id + R"(","peer_addr")"));
  EXPECT_EQ(approve(driver, id, false), R"({"ok":null})");
  EXPECT_EQ(client.next_with("text")["text"],
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32001,"message":"Connection rejected by user"}})");
  EXPECT_TRUE(driver.await("[MCP] Connection " + id + " rejected"));
  EXPECT_EQ(approve(driver, id, true), R"({"err":"Connection already processed"})");
  EXPECT_EQ(driver.call(R"({"cmd":"get_mcp_status"})").find(R"("pending_connections":0)") != std::string::npos, true)
      << "a rejected connection is not pending";
  // After the rejection the client gets the same answers as before any decision, which also shows
  // that its socket is still open.
  EXPECT_EQ(client.ask(R"({"jsonrpc":"2.0","id":2,"method":"get_status"})"),
            R"({"jsonrpc":"2.0","id":2,"result":{"status":"pending_approval"}})");
  EXPECT_EQ(client.ask(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})"),
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32001,"message":"Connection pending approval"}})");
  EXPECT_EQ(respond(driver, id, "x"), R"({"err":"Connection not approved"})");
  // The token does what the user's second decision could not: it turns a rejected connection into
  // an approved one.
  EXPECT_EQ(client.ask(R"({"jsonrpc":"2.0","id":4,"method":"authenticate","params":{"token":")" + token + R"("}})"),
            R"({"jsonrpc":"2.0","id":4,"result":{"message":"Trusted client","status":"approved"}})");
  client.text(R"({"jsonrpc":"2.0","id":5,"method":"get_status"})");
  EXPECT_TRUE(driver.await(R"("id":5,"method":"get_status")"));
  driver.settle(200ms);
  // count includes lines that await has taken, so the prompt seen earlier makes this 1, and a
  // second prompt would make it 2.
  EXPECT_EQ(driver.count(R"("connection_id":")" + id + R"(","peer_addr")"), 1) << "asked once only";
  EXPECT_EQ(driver.count("[MCP] Connection " + id + " rejected"), 1);

  // A known token after the user has been asked still approves; the user's decision then fails.
  WsClient late(port);
  late.open();
  const std::string late_id = pending_id(*driver.await(" pending"));
  late.ask(R"({"jsonrpc":"2.0","id":1,"method":"x"})");
  ASSERT_TRUE(driver.await(R"("connection_id":")" + late_id + R"(","peer_addr")"));
  EXPECT_EQ(late.ask(R"({"jsonrpc":"2.0","id":2,"method":"authenticate","params":{"token":")" + token + R"("}})"),
            R"({"jsonrpc":"2.0","id":2,"result":{"message":"Trusted client","status":"approved"}})");
  EXPECT_EQ(approve(driver, late_id, true), R"({"err":"Connection already processed"})");
  // Three connections have been approved by now, but the two that used the token added no row.
  EXPECT_EQ(driver.call(R"({"cmd":"get_mcp_trusted_count"})"), R"({"ok":1})");

  // A second approval by the user: a second token and a second row.
  WsClient second(port);
  second.open();
  const std::string second_id = pending_id(*driver.await(" pending"));
  second.ask(R"({"jsonrpc":"2.0","id":1,"method":"x"})");
  EXPECT_EQ(approve(driver, second_id, true), R"({"ok":null})");
  const std::string other = Json::parse(second.next_with("text")["text"].get<std::string>())["result"]["token"];
  EXPECT_NE(other, token);
  EXPECT_EQ(driver.call(R"({"cmd":"get_mcp_trusted_count"})"), R"({"ok":2})");
  EXPECT_EQ(driver.call(R"({"cmd":"forget_mcp_trusted_clients"})"), R"({"ok":2})");
  EXPECT_EQ(driver.call(R"({"cmd":"forget_mcp_trusted_clients"})"), R"({"ok":0})");
}

}  // namespace
}  // namespace kavex::testing
