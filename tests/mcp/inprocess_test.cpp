// The bridge inside the test process, with no database published: what happens without one, the
// pending count, and overlapping starts.

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "harness.hpp"
#include "mcp/mcp.hpp"

namespace kavex::testing {
namespace {

// The shell's handle as the bridge sees it: events kept in the order emitted.
class RecordingApp : public core::AppHandle {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mu_);
    events_.push_back(std::string(event) + " " + payload_json);
    changed_.notify_all();
  }
  core::Result<std::optional<std::string>> save_dialog(const core::SaveDialogRequest&) override {
    return std::nullopt;
  }
  core::Result<std::optional<std::string>> folder_dialog() override { return std::nullopt; }

  // The first event at or after `from` that starts with `prefix`; nothing after 10 s.
  std::optional<std::string> await(std::string_view prefix, std::size_t from = 0) {
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    changed_.wait_for(lock, 10s, [&] {
      for (std::size_t i = from; i < events_.size(); ++i) {
        if (events_[i].starts_with(prefix)) {
          found = events_[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::size_t size() {
    std::lock_guard lock(mu_);
    return events_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// The bridge keeps the handle for the life of the process, as the shell's is; connection tasks
// still emit after a test has returned.
RecordingApp& lasting_app() { return *new RecordingApp; }

// The connection id of an "mcp-connection-request" event line.
std::string id_of(const std::string& event) {
  return Json::parse(event.substr(event.find(' ') + 1))["connection_id"].get<std::string>();
}

std::string status_json(mcp::McpState& state) {
  core::JsonWriter out;
  mcp::write_json(out, *mcp::get_mcp_status(state));
  return out.take();
}

TEST(BridgeWithoutDatabase, ApprovesWithoutATokenAndTrustsNoToken) {
  RecordingApp& app = lasting_app();
  mcp::McpState state = mcp::new_mcp_state();
  const auto port = mcp::start_mcp_server(state, app);
  ASSERT_TRUE(port.has_value()) << port.error().text;
  WsClient client{int(*port)};
  client.open();
  // Without a database no token matches: the user is asked at once.
  EXPECT_EQ(client.ask(R"({"jsonrpc":"2.0","id":1,"method":"authenticate","params":{"token":"00"}})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"status":"pending_approval"}})");
  auto prompt = app.await("mcp-connection-request ");
  ASSERT_TRUE(prompt);
  const std::string id = id_of(*prompt);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(mcp::approve_mcp_connection(state, id, true).has_value());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[MCP] No database for trust token: Migration error: Database not initialized\n");
  EXPECT_EQ(client.next_with("text")["text"],
            R"({"jsonrpc":"2.0","id":null,"result":{"message":"Connection approved by user","status":"approved"}})");
  const std::size_t before = app.size();
  client.text(R"({"jsonrpc":"2.0","id":2,"method":"m"})");
  EXPECT_TRUE(app.await("mcp-message ", before));
  EXPECT_TRUE(mcp::stop_mcp_server(state).has_value());
}

TEST(BridgeStatus, CountsOnlyPendingEntriesPromptedOrNot) {
  RecordingApp& app = lasting_app();
  mcp::McpState state = mcp::new_mcp_state();
  const int port = int(*mcp::start_mcp_server(state, app));
  std::vector<std::unique_ptr<WsClient>> clients;
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {  // each raises its prompt at once
    clients.push_back(std::make_unique<WsClient>(port));
    clients.back()->open();
    const std::size_t before = app.size();
    clients.back()->ask(R"({"jsonrpc":"2.0","id":1,"method":"x"})");
    ids.push_back(id_of(*app.await("mcp-connection-request ", before)));
  }
  clients.push_back(std::make_unique<WsClient>(port));  // pending, not prompted yet
  clients.back()->open();
  ASSERT_TRUE(mcp::approve_mcp_connection(state, ids[0], true).has_value());
  ASSERT_TRUE(mcp::approve_mcp_connection(state, ids[1], false).has_value());
  for (int tries = 0; tries < 500 && mcp::get_mcp_status(state)->pending_connections < 2; ++tries) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(status_json(state), R"({"pending_connections":2,"port":)" + std::to_string(port) + R"(,"running":true})");
  EXPECT_TRUE(mcp::stop_mcp_server(state).has_value());
}

TEST(BridgeLifecycleRace, OverlappingStartsRunOneListener) {
  std::set<int> free_before;
  for (int p = kFirstPort; p <= kLastPort; ++p) {
    if (const int fd = hold_port(p); fd >= 0) {
      ::close(fd);
      free_before.insert(p);
    }
  }
  RecordingApp& app = lasting_app();
  mcp::McpState state = mcp::new_mcp_state();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::thread> starters;
    std::mutex mu;
    std::vector<std::string> answers;
    for (int i = 0; i < 4; ++i) {
      starters.emplace_back([&] {
        auto r = mcp::start_mcp_server(state, app);
        std::lock_guard lock(mu);
        answers.push_back(r ? "port" : r.error().text);
      });
    }
    for (auto& t : starters) t.join();
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{"Server already running", "Server already running",
                                                 "Server already running", "port"}));
    EXPECT_TRUE(mcp::stop_mcp_server(state).has_value());
  }
  // Every listener closes soon after its stop: no start left one behind.
  std::set<int> free_after;
  for (int tries = 0; tries < 200; ++tries) {
    free_after.clear();
    for (int p : free_before) {
      if (const int fd = hold_port(p); fd >= 0) {
        ::close(fd);
        free_after.insert(p);
      }
    }
    if (free_after == free_before) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(free_after, free_before);
  EXPECT_EQ(status_json(state), R"({"pending_connections":0,"port":null,"running":false})");
}

}  // namespace
}  // namespace kavex::testing
