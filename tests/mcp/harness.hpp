#pragma once
// The bridge's test harness: build/kavex-ipc held open with the bridge inside it, Node clients on
// npm `ws`, raw TCP clients and curl. Every wait has a deadline, so a hang fails instead of blocking.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/ipc_driver.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {

using namespace std::chrono_literals;
using Json = nlohmann::json;

inline constexpr int kFirstPort = 9742;
inline constexpr int kLastPort = 9841;

// A process with its stdin and stdout as pipes; stdout read one line at a time with a deadline.
class LineChild {
 public:
  explicit LineChild(std::vector<std::string> argv);
  ~LineChild();
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;

  bool send(std::string_view line);
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
  bool eof_ = false;
};

// One Node `ws` client. Its events are JSON lines: {"open":…}, {"text":…}, {"pong":…}, {"closed":…},
// {"error":…}, {"status":…,"body":…}.
class WsClient {
 public:
  // `prefix` runs the client through another program (setpriv as another user).
  explicit WsClient(int port, std::optional<std::string> origin = std::nullopt, std::vector<std::string> prefix = {});

  void text(std::string_view message) { child_.send(Json{{"text", message}}.dump()); }
  void binary(std::string_view message) { child_.send(Json{{"binary", message}}.dump()); }
  void ping(std::string_view payload) { child_.send(Json{{"ping", payload}}.dump()); }
  void close() { child_.send(R"({"close":true})"); }
  void drop() { child_.send(R"({"drop":true})"); }

  // The next event; null when none comes in time.
  Json next(std::chrono::milliseconds timeout = 10s);
  // The next event with `key`, skipping others; null when none comes in time.
  Json next_with(std::string_view key, std::chrono::milliseconds timeout = 10s);
  // Waits for the handshake; fails the test when it does not succeed.
  Json open();
  // Sends `message` and answers the text that comes back ("<none>" when nothing does).
  std::string ask(std::string_view message, std::chrono::milliseconds timeout = 10s);

 private:
  LineChild child_;
};

// A WebSocket client on a bare socket, so that the test decides whether and when it reads.
class RawWsClient {
 public:
  // Connects and sends the upgrade request; -1 as `fd()` when the connection fails.
  explicit RawWsClient(int port);
  ~RawWsClient();
  RawWsClient(const RawWsClient&) = delete;
  RawWsClient& operator=(const RawWsClient&) = delete;

  // Reads the answer to the upgrade: true for 101.
  bool upgraded(std::chrono::milliseconds timeout = 10s);
  // One masked text frame, of any length; false when the socket fails.
  bool send_text(std::string_view payload);
  struct Frame {
    int opcode = 0;  // 1 text, 8 close, ...
    std::string payload;
  };
  // The next whole frame; nothing at the end of the stream or after `timeout`.
  std::optional<Frame> next_frame(std::chrono::milliseconds timeout = 10s);
  // Closes the socket without a Close of its own.
  void close();

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  std::string in_;
};

// build/kavex-ipc with a private data home, its output lines kept for searching.
class Driver {
 public:
  // `args`: the driver's options; `env` and `wrapper` as for IpcDriver.
  explicit Driver(std::vector<std::string> args = {}, std::vector<std::string> env = {},
                  std::vector<std::string> wrapper = {})
      : driver_(home_.path(), std::move(args), std::move(env), std::move(wrapper)) {}
  pid_t pid() const { return driver_.pid(); }
  std::string call(std::string_view request);
  std::string call(std::string_view cmd, const Json& args) {
    return call(Json{{"cmd", cmd}, {"args", args}}.dump());
  }
  // Starts the bridge and answers its port; fails the test when it does not start.
  int start();
  // The first line not yet taken that contains `needle`; taken. Nothing after `timeout`.
  std::optional<std::string> await(std::string_view needle, std::chrono::milliseconds timeout = 10s);
  // How many lines seen so far contain `needle` (taken or not).
  int count(std::string_view needle) const;
  // Reads what arrives within `window` (to look for lines that must not come).
  void settle(std::chrono::milliseconds window);
  // Ends the driver; its whole standard error.
  std::string finish();
  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path db_path() const { return home_.path() / "app.kavex.desktop/kavex.db"; }

 private:
  void take_others();
  TempDir home_;
  IpcDriver driver_;
  std::size_t others_taken_ = 0;
  std::vector<std::string> lines_;
  std::vector<bool> used_;
};

// The user's decision on a connection, and the interface's answer to one: the driver's answer.
std::string approve(Driver& driver, const std::string& id, bool approved);
std::string respond(Driver& driver, const std::string& id, const std::string& response);

// The connection id in a line "[MCP] New connection {id} pending".
std::string pending_id(const std::string& line);
// The first port of the range that a listener of ours can take now, or -1.
int first_free_port(int from = kFirstPort);
// A listener on 127.0.0.1:port held by the test; -1 when it cannot bind.
int hold_port(int port);
// A raw TCP connection to 127.0.0.1:port, or -1.
int connect_raw(int port);
// A WebSocket upgrade request, as a client sends it.
inline constexpr std::string_view kUpgradeRequest =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
// Runs a command line through the shell and answers its standard output.
std::string run_output(const std::string& command);
// One query on the driver's database through the sqlite3 tool.
std::string sqlite_query(const std::filesystem::path& db, const std::string& sql);

}  // namespace kavex::testing
