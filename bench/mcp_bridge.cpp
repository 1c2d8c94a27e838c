// The MCP bridge against a plain Node `ws` server on loopback answering the same messages: the
// pre-approval round trip (p50, p99 over 2,000 requests on one connection), 1,000 relayed requests
// answered through send_mcp_response, and the memory of the 16 idle connections that may wait for
// approval at once.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mcp/mcp.hpp"

extern char** environ;

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

std::FILE* report = stdout;  // the bridge's own lines go to /dev/null meanwhile

struct BenchError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A child with a pipe on stdin and one on stdout.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw BenchError("pipe2");
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (rc != 0) throw BenchError(fmt::format("cannot start {}", argv[0]));
  }
  ~Child() {
    ::close(in_);
    int status = 0;
    ::kill(pid_, SIGTERM);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(out_);
  }
  std::string read_line() {
    std::string line;
    char c;
    pollfd p{out_, POLLIN, 0};
    while (::poll(&p, 1, 20'000) > 0 && ::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};

double rss_mib(pid_t pid) {
  std::ifstream status(pid == 0 ? "/proc/self/status" : fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The interface's side for the benchmark: every relayed request is answered at once, from one
// thread, through the real command body.
class AnsweringApp : public kavex::core::AppHandle {
 public:
  explicit AnsweringApp(kavex::mcp::McpState& state) : state_(state), worker_([this] { answer_loop(); }) {}
  ~AnsweringApp() override {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    ready_.notify_all();
    worker_.join();
  }
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mu_);
    if (event == "mcp-connection-request") prompts_.push_back(nlohmann::json::parse(payload)["connection_id"]);
    if (event == "mcp-message") queue_.push_back(std::move(payload));
    ready_.notify_all();
  }
  kavex::core::Result<std::optional<std::string>> save_dialog(const kavex::core::SaveDialogRequest&) override {
    return std::nullopt;
  }
  kavex::core::Result<std::optional<std::string>> folder_dialog() override { return std::nullopt; }

  std::string next_prompt() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return !prompts_.empty(); });
    std::string id = prompts_.front();
    prompts_.pop_front();
    return id;
  }

 private:
  void answer_loop() {
    for (;;) {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [&] { return done_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::string payload = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      const auto message = nlohmann::json::parse(payload);
      const std::string reply = nlohmann::json{{"id", message["request"]["id"]}, {"jsonrpc", "2.0"}, {"result", 1}}.dump();
      (void)kavex::mcp::send_mcp_response(state_, message["connection_id"], reply);
    }
  }

  kavex::mcp::McpState& state_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  std::deque<std::string> prompts_;
  bool done_ = false;
  std::thread worker_;
};

class Client {
 public:
  explicit Client(int port) : ws_(io_) {
    tcp::resolver resolver(io_);
    net::connect(beast::get_lowest_layer(ws_), resolver.resolve("127.0.0.1", std::to_string(port)));
    ws_.handshake("127.0.0.1", "/");
  }
  void send(const std::string& text) { ws_.write(net::buffer(text)); }
  std::string receive() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }

 private:
  net::io_context io_;
  websocket::stream<tcp::socket> ws_;
};

struct Latency {
  double p50_us, p99_us;
};

Latency round_trips(int port) {
  Client client(port);
  const auto ask = [&](int id) {
    client.send(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"get_status"}})", id));
    return client.receive();
  };
  for (int i = 0; i < 200; ++i) ask(i);  // warm-up
  std::vector<double> p50s, p99s;
  for (int run = 0; run < 5; ++run) {
    std::vector<double> times;
    for (int i = 0; i < 2000; ++i) {
      const auto start = Clock::now();
      const std::string reply = ask(i);
      times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (reply.find("pending_approval") == std::string::npos) throw BenchError("unexpected reply: " + reply);
    }
    std::sort(times.begin(), times.end());
    p50s.push_back(times[times.size() / 2]);
    p99s.push_back(times[times.size() * 99 / 100]);
  }
  std::sort(p50s.begin(), p50s.end());
  std::sort(p99s.begin(), p99s.end());
  return {p50s[2], p99s[2]};
}

// 1,000 requests sent at once, their answers read back in order; the median of five, in ms.
double pipelined(Client& client) {
  std::vector<double> times;
  for (int run = 0; run < 6; ++run) {
    const auto start = Clock::now();
    for (int i = 0; i < 1000; ++i) client.send(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/list"}})", i));
    for (int i = 0; i < 1000; ++i) {
      const auto reply = nlohmann::json::parse(client.receive());
      if (reply["id"] != i) throw BenchError("answers out of order");
    }
    if (run > 0) times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[2];
}

void run() {
  kavex::mcp::McpState state = kavex::mcp::new_mcp_state();
  static AnsweringApp* app = new AnsweringApp(state);  // the bridge keeps it for the process's life
  const int ours = int(*kavex::mcp::start_mcp_server(state, *app));
  Child echo({"node", std::string(KAVEX_SOURCE_DIR) + "/bench/mcp_echo_server.mjs"});
  const int floor_port = std::stoi(echo.read_line());

  const Latency ours_rt = round_trips(ours);
  const Latency floor_rt = round_trips(floor_port);
  fmt::print(report, "mcp get_status round trip p50: ours {:.1f} us, floor {:.1f} us, ratio {:.2f} (goal <= 2)\n",
             ours_rt.p50_us, floor_rt.p50_us, ours_rt.p50_us / floor_rt.p50_us);
  fmt::print(report, "mcp get_status round trip p99: ours {:.1f} us, floor {:.1f} us, ratio {:.2f}\n", ours_rt.p99_us,
             floor_rt.p99_us, ours_rt.p99_us / floor_rt.p99_us);

  {
    Client relayed(ours);
    relayed.send(R"({"jsonrpc":"2.0","id":0,"method":"hello"})");
    relayed.receive();
    const std::string id = app->next_prompt();
    (void)kavex::mcp::approve_mcp_connection(state, id, true);
    relayed.receive();  // the approval reply
    Client plain(floor_port);
    const double ours_ms = pipelined(relayed);
    const double floor_ms = pipelined(plain);
    fmt::print(report,
               "mcp 1000 relayed requests in order: ours {:.0f} req/s, floor {:.0f} req/s (same requests echoed), "
               "ratio {:.2f}\n",
               1000.0 / (ours_ms / 1000.0), 1000.0 / (floor_ms / 1000.0), ours_ms / floor_ms);
  }

  {
    // The earlier clients' slots come back once their connections have ended.
    for (int i = 0; i < 500 && kavex::mcp::get_mcp_status(state)->pending_connections > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double before = rss_mib(0);
    const double floor_before = rss_mib(echo.pid());
    const std::string idle_count = std::to_string(kavex::mcp::kMaxUnapprovedConnections);
    Child idle({"node", std::string(KAVEX_SOURCE_DIR) + "/bench/mcp_idle_clients.mjs", std::to_string(ours), idle_count});
    if (idle.read_line() != "ready") throw BenchError("idle clients did not open");
    Child idle_floor(
        {"node", std::string(KAVEX_SOURCE_DIR) + "/bench/mcp_idle_clients.mjs", std::to_string(floor_port), idle_count});
    if (idle_floor.read_line() != "ready") throw BenchError("idle floor clients did not open");
    std::this_thread::sleep_for(std::chrono::seconds(2));  // past the prompt timers
    const double delta = rss_mib(0) - before;
    const double floor_delta = rss_mib(echo.pid()) - floor_before;
    fmt::print(report, "mcp {} idle connections RSS delta: ours {:.1f} MiB, floor {:.1f} MiB, ratio {:.2f}\n", idle_count,
               delta, floor_delta, floor_delta > 0 ? delta / floor_delta : 0.0);
  }
  (void)kavex::mcp::stop_mcp_server(state);
  std::fflush(report);
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  // The bridge writes a line per connection; the figures go to the real standard output.
  report = ::fdopen(::dup(1), "w");
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(devnull, 1);
  ::dup2(devnull, 2);
  try {
    run();
  } catch (const std::exception& e) {
    fmt::print(report, "mcp_bridge: {}\n", e.what());
    std::fflush(report);
    return 1;
  }
  return 0;
}
