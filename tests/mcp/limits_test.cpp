// Local clients that try to starve the program through the bridge: a flood of handshakes under the
// usual descriptor limit, connections nobody approves, clients that never read, and requests the
// interface never answers. Through build/kavex-ipc, with real sockets.

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <map>
#include <set>

#include "harness.hpp"
#include "support/fixture_server.hpp"

namespace kavex::testing {
namespace {

// A client the user has approved; its connection id.
std::string approved_client(Driver& driver, WsClient& client) {
  client.open();
  const std::string id = pending_id(*driver.await(" pending"));
  client.ask(R"({"jsonrpc":"2.0","id":0,"method":"hello"})");  // asks the user
  EXPECT_EQ(approve(driver, id, true), R"({"ok":null})");
  client.next_with("text");  // the approval reply
  return id;
}

int pending_count(Driver& driver) {
  return Json::parse(driver.call(R"({"cmd":"get_mcp_status"})"))["ok"]["pending_connections"].get<int>();
}

// Waits until the bridge counts `n` pending connections (the handshake's 101 goes out just before
// its entry is made).
int await_pending(Driver& driver, int n) {
  int seen = -1;
  for (int tries = 0; tries < 500 && (seen = pending_count(driver)) != n; ++tries) {
    std::this_thread::sleep_for(10ms);
  }
  return seen;
}

// This process's own soft limit raised to its hard one: the flood needs over a thousand sockets.
rlim_t raise_own_descriptor_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

// The answer each socket got to its upgrade within `timeout`, all read at once: 101, or closed.
struct Answers {
  int upgraded = 0, closed = 0, silent = 0;
};
Answers read_upgrade_answers(const std::vector<int>& fds, std::chrono::milliseconds timeout) {
  std::map<int, std::string> got;
  std::set<int> open(fds.begin(), fds.end());
  Answers answers;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!open.empty() && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> polls;
    for (int fd : open) polls.push_back({fd, POLLIN, 0});
    if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
    for (const auto& p : polls) {
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char chunk[512];
      const ssize_t n = ::read(p.fd, chunk, sizeof chunk);
      if (n <= 0) {
        ++answers.closed;  // an end or a reset: closed without an answer
        open.erase(p.fd);
        continue;
      }
      std::string& text = got[p.fd];
      text.append(chunk, std::size_t(n));
      if (text.find("\r\n\r\n") != std::string::npos) {
        answers.upgraded += text.starts_with("HTTP/1.1 101 ");
        open.erase(p.fd);
      }
    }
  }
  answers.silent = int(open.size());
  return answers;
}

TEST(BridgeUnderFlood, AThousandHandshakesLeaveTheProgramServing) {
  if (raise_own_descriptor_limit() < 1200) GTEST_SKIP() << "this process may not hold 1,000 sockets";
  FixtureServer web;
  // The usual limit of a desktop session: 1,024 descriptors, soft and hard.
  Driver driver({}, {}, {"prlimit", "--nofile=1024:1024", "--"});
  const int port = driver.start();
  WsClient approved(port);
  const std::string id = approved_client(driver, approved);

  std::vector<int> flood;
  for (int i = 0; i < 1000; ++i) {
    const int fd = connect_raw(port);
    ASSERT_GE(fd, 0) << "connection " << i;
    ASSERT_EQ(::write(fd, kUpgradeRequest.data(), kUpgradeRequest.size()), ssize_t(kUpgradeRequest.size()));
    flood.push_back(fd);
  }
  const Answers answers = read_upgrade_answers(flood, 20s);
  EXPECT_EQ(answers.upgraded, 16) << "as many as may wait for approval";
  EXPECT_EQ(answers.closed, 984);
  EXPECT_EQ(answers.silent, 0);
  EXPECT_EQ(await_pending(driver, 16), 16);

  // The approved client, the secret store and the relay still have what they need.
  approved.text(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_TRUE(driver.await(R"("id":1,"method":"tools/list")"));
  EXPECT_EQ(respond(driver, id, R"({"jsonrpc":"2.0","id":1,"result":[]})"), R"({"ok":null})");
  EXPECT_EQ(approved.next_with("text")["text"], R"({"jsonrpc":"2.0","id":1,"result":[]})");
  EXPECT_EQ(driver.call("secret_set", Json{{"name", "kavex_search_api_key"}, {"value", "k"}}), R"({"ok":null})");
  EXPECT_EQ(driver.call("http_request", Json{{"input", {{"url", web.url("/ok")}, {"method", "GET"}, {"headers", Json::object()},
                                                        {"body", nullptr}, {"timeout_ms", nullptr}}}}),
            R"({"ok":{"status":200,"body":"hello"}})");

  // Once the flood ends its slots come back.
  for (int fd : flood) ::close(fd);
  EXPECT_EQ(await_pending(driver, 0), 0);
  WsClient later(port);
  later.open();
  EXPECT_EQ(later.ask(R"({"jsonrpc":"2.0","id":1,"method":"get_status"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"status":"pending_approval"}})");
  const std::string err = driver.finish();
  EXPECT_NE(err.find("[MCP] Too many connections: new ones are closed until some end\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("Accept error"), std::string::npos) << err;
}

TEST(BridgeUnderFlood, ConnectionsNotApprovedInTimeAreClosed) {
  Driver driver({"--mcp-approval-timeout-ms", "1500"});
  const int port = driver.start();
  WsClient waiting(port);
  waiting.open();
  const std::string waiting_id = pending_id(*driver.await(" pending"));
  WsClient rejected(port);
  rejected.open();
  const std::string rejected_id = pending_id(*driver.await(" pending"));
  rejected.ask(R"({"jsonrpc":"2.0","id":1,"method":"x"})");
  ASSERT_TRUE(driver.await(R"("connection_id":")" + rejected_id + R"(","peer_addr")"));
  EXPECT_EQ(approve(driver, rejected_id, false), R"({"ok":null})");
  WsClient approved(port);
  const std::string approved_id = approved_client(driver, approved);

  const Json closed = {{"closed", 1008}, {"reason", "not approved in time"}};
  EXPECT_EQ(waiting.next_with("closed"), closed);
  EXPECT_EQ(rejected.next_with("closed"), closed);
  for (const auto& id : {waiting_id, rejected_id}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(driver.await("[MCP] Closing connection " + id + ": not approved in time"));
    EXPECT_TRUE(driver.await(R"({"event":"mcp-connection-closed","payload":{"connection_id":")" + id + "\"}}"));
    EXPECT_TRUE(driver.await("[MCP] Connection " + id + " cleaned up"));
  }
  // The approved client outlives its own time limit.
  driver.settle(2'000ms);
  approved.text(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_TRUE(driver.await(R"("id":1,"method":"tools/list")"));
  EXPECT_EQ(respond(driver, approved_id, "answer"), R"({"ok":null})");
  EXPECT_EQ(approved.next_with("text")["text"], "answer");
  EXPECT_EQ(driver.count("[MCP] Closing connection " + approved_id), 0);
  EXPECT_EQ(pending_count(driver), 0);
}

// Frames up to the Close, read once the client finally reads; the Close's code, or -1.
int close_code_after_reading(RawWsClient& client) {
  for (;;) {
    auto frame = client.next_frame();
    if (!frame) return -1;
    if (frame->opcode == 8) {
      return frame->payload.size() >= 2 ? (unsigned char)frame->payload[0] << 8 | (unsigned char)frame->payload[1] : 0;
    }
  }
}

TEST(BridgeUnderFlood, ClientsThatNeverReadAreClosedWith1008) {
  Driver driver;
  const int port = driver.start();

  // Before approval the bridge echoes each id itself: 1 MiB ids asked for and never read.
  RawWsClient asker(port);
  ASSERT_TRUE(asker.upgraded());
  const std::string asker_id = pending_id(*driver.await(" pending"));
  const std::string request =
      R"({"jsonrpc":"2.0","id":")" + std::string(1024 * 1024, 'i') + R"(","method":"get_status"})";
  const std::string closing = "[MCP] Closing connection " + asker_id + ": the client does not read its answers";
  int sent = 0;
  for (; sent < 200 && !driver.await(closing, 20ms); ++sent) ASSERT_TRUE(asker.send_text(request));
  EXPECT_LT(sent, 200) << "200 MiB of answers held for a client that does not read";
  EXPECT_EQ(close_code_after_reading(asker), 1008);
  asker.close();
  EXPECT_TRUE(driver.await("[MCP] Connection " + asker_id + " cleaned up"));

  // After approval: the interface's answers to a client that does not read.
  RawWsClient reader(port);
  ASSERT_TRUE(reader.upgraded());
  const std::string reader_id = pending_id(*driver.await(" pending"));
  ASSERT_TRUE(reader.send_text(R"({"jsonrpc":"2.0","id":1,"method":"x"})"));
  ASSERT_TRUE(driver.await(R"("connection_id":")" + reader_id + R"(","peer_addr")"));
  EXPECT_EQ(approve(driver, reader_id, true), R"({"ok":null})");
  const std::string answer(1024 * 1024, 'a');
  std::string last;
  for (int i = 0; i < 200 && (last = respond(driver, reader_id, answer)) == R"({"ok":null})"; ++i) {
  }
  EXPECT_EQ(last, R"({"err":"channel closed"})");
  EXPECT_TRUE(driver.await("[MCP] Closing connection " + reader_id + ": the client does not read its answers"));
  EXPECT_EQ(close_code_after_reading(reader), 1008);

  // Other clients are served all along.
  WsClient other(port);
  other.open();
  EXPECT_EQ(other.ask(R"({"jsonrpc":"2.0","id":1,"method":"get_status"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"status":"pending_approval"}})");
}

TEST(BridgeRelay, RequestsTheInterfaceNeverAnswersTimeOut) {
  Driver driver({"--mcp-request-timeout-ms", "1000"});
  const int port = driver.start();
  WsClient client(port);
  const std::string id = approved_client(driver, client);

  client.text(R"({"jsonrpc":"2.0","id":7,"method":"never"})");
  client.text(R"({"jsonrpc":"2.0","id":{"b":1,"a":[2]},"method":"answered"})");
  client.text(R"({"jsonrpc":"2.0","method":"notification"})");
  ASSERT_TRUE(driver.await(R"("method":"notification")"));
  // The interface writes the id back in its own form: the same value.
  const std::string answer = R"({"jsonrpc":"2.0","result":true,"id":{"a":[2.0],"b":1}})";
  EXPECT_EQ(respond(driver, id, answer), R"({"ok":null})");
  std::set<std::string> texts;
  for (int i = 0; i < 2; ++i) texts.insert(client.next_with("text")["text"].get<std::string>());
  EXPECT_EQ(texts, (std::set<std::string>{
                       answer, R"({"jsonrpc":"2.0","id":7,"error":{"code":-32603,"message":"Request timed out"}})"}));
  // The answer that comes after all is dropped: the client may already use the id again.
  EXPECT_EQ(respond(driver, id, R"({"jsonrpc":"2.0","id":7,"result":"late"})"), R"({"ok":null})");
  EXPECT_TRUE(driver.await("[MCP] Late answer for connection " + id + " dropped: the request had timed out"));
  // Nothing else comes: no second answer for 7, none for the answered request or the notification.
  EXPECT_TRUE(client.next_with("text", 2'500ms).is_null());

  // The id used again is a request like any other.
  client.text(R"({"jsonrpc":"2.0","id":7,"method":"again"})");
  ASSERT_TRUE(driver.await(R"("method":"again")"));
  EXPECT_EQ(respond(driver, id, R"({"jsonrpc":"2.0","id":7,"result":"again"})"), R"({"ok":null})");
  EXPECT_EQ(client.next_with("text")["text"], R"({"jsonrpc":"2.0","id":7,"result":"again"})");
}

}  // namespace
}  // namespace kavex::testing
