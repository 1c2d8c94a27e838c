// The MCP bridge under the attacks that once starved the program, in their long form:
//  - 50 rounds of 1,000 handshakes against build/kavex-ipc held to 1,024 descriptors (soft and
//    hard), while an approved client keeps asking: its round trip against the same client with no
//    flood, and what the flood got;
//  - a client that sends 4 MiB requests whose ids are echoed and never reads, for 30 s: the
//    growth of the bridge's memory against a client that reads the same answers;
//  - 1,000 relayed requests the interface never answers, with a 1 s limit: when the last has its
//    "Request timed out", against the limit.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mcp/mcp.hpp"

// Puts the bridge under three loads in turn and prints what each one cost. The flood runs against
// a separate program: Driver starts it, sends it commands as JSON lines and picks replies and
// events out of its output, while an attacker thread opens raw sockets and a Client keeps
// measuring. The other two host the bridge in this process, with SilentApp or ApprovingApp as its
// interface, so its memory can be read as this process's own. `report` is shared by them and must
// be set up by main before descriptors 1 and 2 are silenced.
extern char** environ;

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

std::FILE* report = stdout;

struct BenchError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// pid 0 means this process. The status line is in kB, so "VmRSS:  51200 kB" gives 51200 / 1024 =
// 50.0. When the file cannot be read the result is 0.
double rss_mib(pid_t pid) {
  std::ifstream status(pid == 0 ? "/proc/self/status" : fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// One directory entry stands for one open descriptor; a process that is gone makes the iterator
// throw.
int descriptors_of(pid_t pid) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid))) ++n;
  return n;
}

// build/kavex-ipc beside this benchmark, under `wrapper`, with a private data home.
class Driver {
 public:
  // The wrapper's words come first and the program's path last, so {"prlimit",
  // "--nofile=1024:1024", "--"} runs kavex-ipc under that limit. prlimit replaces itself with the
  // program, so pid_ is the bridge's own process id.
  explicit Driver(std::vector<std::string> wrapper) : home_(std::filesystem::temp_directory_path() / fmt::format("kavex-flood-{}", ::getpid())) {
    std::filesystem::create_directories(home_);
    const auto ipc = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kavex-ipc";
    std::vector<std::string> argv = std::move(wrapper);
    argv.push_back(ipc.string());
    std::vector<std::string> env_text{"XDG_DATA_HOME=" + home_.string(), "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
    for (char** e = environ; *e; ++e) {
      std::string_view v = *e;
      // The two variables set above are left out of the inherited ones. Otherwise the program
      // would get each name twice, and which one counts would depend on how it looks them up.
      if (!v.starts_with("XDG_DATA_HOME=") && !v.starts_with("DBUS_SESSION_BUS_ADDRESS=")) env_text.emplace_back(v);
    }
    // These arrays hold pointers into argv and env_text, so neither vector may change until
    // posix_spawnp has returned. Both lists must end in a null pointer.
    std::vector<char*> args, env;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    int in[2], out[2];
    // Close-on-exec keeps the original pipe ends out of the child; it gets only the copies made on
    // 0 and 1. If it kept a copy of its own input's write end, it would never see end of file.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw BenchError("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child's standard error is dropped, so only its standard output reaches read_line.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) throw BenchError("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  // End of file on stdin and SIGTERM both tell the program to stop. The data directory is removed
  // only after waitpid, when the program can no longer write to it.
  ~Driver() {
    ::close(in_);
    int status = 0;
    ::kill(pid_, SIGTERM);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(out_);
    std::filesystem::remove_all(home_);
  }
  pid_t pid() const { return pid_; }

  // The next line containing `needle`, others dropped.
  std::string await(std::string_view needle) {
    // Lines without the needle are lost, replies included, so await the event a request causes
    // before issuing the next call.
    for (;;) {
      std::string line = read_line();
      if (line.find(needle) != std::string::npos) return line;
    }
  }
  // Returns the first line that looks like a reply, an "err" one included, and drops events that
  // come before it. A dead driver shows up as a failed write because main ignores SIGPIPE.
  std::string call(const Json& request) {
    const std::string text = request.dump() + "\n";
    if (::write(in_, text.data(), text.size()) != ssize_t(text.size())) throw BenchError("driver gone");
    for (;;) {
      std::string line = read_line();
      if (line.starts_with("{\"ok\":") || line.starts_with("{\"err\":")) return line;
    }
  }

 private:
  std::string read_line() {
    for (;;) {
      // Whole lines already buffered are served before polling, since one read may bring several.
      // What follows the last newline stays for the next call.
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      pollfd p{out_, POLLIN, 0};
      // Bounds the silence between two chunks, not the time for a line.
      if (::poll(&p, 1, 30'000) <= 0) throw BenchError("driver silent for 30 s");
      char chunk[65536];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) throw BenchError("driver ended");
      buf_.append(chunk, std::size_t(n));
    }
  }
  std::filesystem::path home_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
};

// A blocking client that needs no io_context::run. io_ comes before ws_ so that it outlives the
// stream built on it. Failed reads and writes throw, which echoes uses to notice a closed
// connection.
class Client {
 public:
  explicit Client(int port) : ws_(io_) {
    tcp::resolver resolver(io_);
    net::connect(beast::get_lowest_layer(ws_), resolver.resolve("127.0.0.1", std::to_string(port)));
    // Leaves ample room for the answers of about 4 MiB that echoes reads back; a message over the
    // limit would fail the read.
    ws_.read_message_max(64 * 1024 * 1024);
    ws_.handshake("127.0.0.1", "/");
  }
  void send(const std::string& text) { ws_.write(net::buffer(text)); }
  std::string receive() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }
  tcp::socket& socket() { return beast::get_lowest_layer(ws_); }

 private:
  net::io_context io_;
  websocket::stream<tcp::socket> ws_;
};

// Returns a connected descriptor that the caller must close, or -1 with nothing left open. Only
// the TCP connection is made here; the handshake is the caller's to send.
int connect_raw(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(std::uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A complete handshake as raw text, ended by the blank line HTTP needs. Sending it takes one write
// and no wait for the answer, so many can be open at once.
constexpr std::string_view kUpgrade =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

// Median round trip of `n` relayed requests answered through the driver, in ms.
double round_trip_ms(Driver& driver, Client& client, const std::string& id, int n) {
  // A sample runs from the client's send, through the event line and the answer command, to the
  // client's receive. The event is awaited before the call, because call would drop it. n must be
  // at least 1 for the median to exist.
  std::vector<double> times;
  for (int i = 0; i < n; ++i) {
    const auto start = Clock::now();
    client.send(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"ping"}})", i));
    driver.await("\"mcp-message\"");
    driver.call({{"cmd", "send_mcp_response"}, {"args", {{"connectionId", id}, {"response", fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":1}})", i)}}}});
    client.receive();
    times.push_back(ms_since(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void flood() {
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  // The attacker holds up to 1,000 sockets in this process, so the soft limit is raised to the
  // hard one. The driver's limit comes from its wrapper.
  own.rlim_cur = own.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &own);
  Driver driver({"prlimit", "--nofile=1024:1024", "--"});
  const int port = Json::parse(driver.call({{"cmd", "start_mcp_server"}}))["ok"].get<int>();
  Client client(port);
  const std::string line = driver.await(" pending");
  // "New connection " has 15 characters and the id after it 36, the text length of a UUID.
  const std::string id = line.substr(line.find("New connection ") + 15, 36);
  client.send(R"({"jsonrpc":"2.0","id":0,"method":"hello"})");
  client.receive();
  driver.call({{"cmd", "approve_mcp_connection"}, {"args", {{"connectionId", id}, {"approved", true}}}});
  // The pending reply and this approval notice must both be read before measuring, or
  // round_trip_ms would take them for answers.
  client.receive();
  const int idle_descriptors = descriptors_of(driver.pid());
  round_trip_ms(driver, client, id, 200);  // warm-up
  // The reference for the flood, taken with the same client over the same path.
  const double quiet = round_trip_ms(driver, client, id, 200);

  constexpr int kRounds = 50, kPerRound = 1000;
  std::atomic<bool> done = false;
  // Written by the attacker thread and read here after join. peak has a single writer, so max
  // followed by a store loses nothing.
  std::atomic<int> upgraded = 0, refused = 0, peak = 0;
  std::thread attacker([&] {
    for (int round = 0; round < kRounds; ++round) {
      std::vector<int> fds;
      for (int i = 0; i < kPerRound; ++i) {
        const int fd = connect_raw(port);
        // A connection that fails is in neither count, so upgraded and refused can add up to less
        // than 50,000.
        if (fd < 0) continue;
        (void)!::write(fd, kUpgrade.data(), kUpgrade.size());
        fds.push_back(fd);
      }
      // Counted while the round's sockets are still open here, before the answers are read.
      peak = std::max(peak.load(), descriptors_of(driver.pid()));
      for (int fd : fds) {
        pollfd p{fd, POLLIN, 0};
        char buf[256];
        // n is 0 after 5 s of silence or an orderly close and -1 after a reset, which count as
        // refused. Only an answer that begins with the 12 characters "HTTP/1.1 101" counts as
        // upgraded.
        const ssize_t n = ::poll(&p, 1, 5'000) > 0 ? ::read(fd, buf, sizeof buf) : 0;
        (n > 12 && std::string_view(buf, 12) == "HTTP/1.1 101" ? upgraded : refused)++;
      }
      // Ends the round, so at most 1,000 attacking sockets are open here at a time.
      for (int fd : fds) ::close(fd);
    }
    done = true;
  });
  // One entry is the median of 20 round trips; the figure reported is the middle entry, or 0 if no
  // batch ran.
  std::vector<double> during;
  const auto start = Clock::now();
  while (!done) during.push_back(round_trip_ms(driver, client, id, 20));
  attacker.join();
  const double flood_s = ms_since(start) / 1000;
  const auto secret_start = Clock::now();
  // Shows that the driver still carries out an ordinary command. The reply is printed whole, so an
  // "err" shows in the report.
  const std::string secret = driver.call({{"cmd", "secret_set"}, {"args", {{"name", "kavex_bench"}, {"value", "v"}}}});
  const double secret_ms = ms_since(secret_start);
  std::sort(during.begin(), during.end());
  const double under = during.empty() ? 0 : during[during.size() / 2];
  fmt::print(report,
             "mcp {} handshakes in {:.1f} s against 1024 descriptors: {} upgraded, {} closed at accept; driver "
             "descriptors {} idle, {} at most\n",
             kRounds * kPerRound, flood_s, upgraded.load(), refused.load(), idle_descriptors, peak.load());
  fmt::print(report, "mcp approved round trip during the flood: ours {:.2f} ms, floor (no flood) {:.2f} ms, ratio {:.2f}\n",
             under, quiet, quiet > 0 ? under / quiet : 0.0);
  fmt::print(report, "mcp secret_set after the flood: {} in {:.1f} ms\n", secret, secret_ms);
}

// The interface's side: answers nothing, keeps nothing.
class SilentApp : public kavex::core::AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  kavex::core::Result<std::optional<std::string>> save_dialog(const kavex::core::SaveDialogRequest&) override {
    return std::nullopt;
  }
  kavex::core::Result<std::optional<std::string>> folder_dialog() override { return std::nullopt; }
};

// 4 MiB get_status requests for `seconds`, their echoed answers read or not; the largest growth
// of this process's memory, in MiB, and how many connections the bridge closed.
std::pair<double, int> echoes(int port, bool reads, int seconds) {
  // The text around the id adds 47 characters to 4194240, so a request is 4194287 bytes, just
  // under 4 MiB.
  const std::string request =
      R"({"jsonrpc":"2.0","id":")" + std::string(4 * 1024 * 1024 - 64, 'i') + R"(","method":"get_status"})";
  // The baseline already includes the request string. Client and bridge are in the same process,
  // so what either of them buffers counts as growth.
  const double before = rss_mib(0);
  double peak = 0;
  int closed = 0;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    try {
      Client client(port);
      // The deadline is looked at between messages, so a send that blocks on full socket buffers
      // can run past it until the bridge reads or closes.
      while (Clock::now() < end) {
        client.send(request);
        if (reads) client.receive();
        peak = std::max(peak, rss_mib(0) - before);
      }
    } catch (const std::exception&) {
      ++closed;  // the bridge closed it: the attack starts over
      // Sampled here too, because the exception jumped over the sample in the loop.
      peak = std::max(peak, rss_mib(0) - before);
    }
  }
  return {peak, closed};
}

void never_reads() {
  kavex::mcp::McpState state = kavex::mcp::new_mcp_state();
  static SilentApp* app = new SilentApp;
  const int port = int(*kavex::mcp::start_mcp_server(state, *app));
  constexpr int kSeconds = 30;
  // Same bridge and same requests, with reading as the only difference besides the duration. Each
  // call measures from a fresh baseline.
  const auto [floor, floor_closed] = echoes(port, true, 5);
  const auto [ours, closed] = echoes(port, false, kSeconds);
  fmt::print(report,
             "mcp 4 MiB echoes never read for {} s: memory +{:.0f} MiB at most, {} connections closed; floor (a client "
             "that reads, 5 s) +{:.0f} MiB; ratio {:.2f} (was +3 GB in 49 s)\n",
             kSeconds, ours, closed, floor, floor > 0 ? ours / floor : 0.0);
  (void)floor_closed;
  (void)kavex::mcp::stop_mcp_server(state);
}

// The interface's side: approves every connection it is asked about and answers nothing.
class ApprovingApp : public kavex::core::AppHandle {
 public:
  explicit ApprovingApp(kavex::mcp::McpState& state) : state_(state) {}
  void emit(std::string_view event, std::string payload) override {
    if (event != "mcp-connection-request") return;
    const std::string id = Json::parse(payload)["connection_id"];
    // The approval runs on its own thread, so the bridge is not called from inside its own emit.
    // Being detached, the thread needs this object and state_ to stay alive, which unanswered
    // ensures by making both static.
    std::thread([this, id] { (void)kavex::mcp::approve_mcp_connection(state_, id, true); }).detach();
  }
  kavex::core::Result<std::optional<std::string>> save_dialog(const kavex::core::SaveDialogRequest&) override {
    return std::nullopt;
  }
  kavex::core::Result<std::optional<std::string>> folder_dialog() override { return std::nullopt; }

 private:
  kavex::mcp::McpState& state_;
};

void unanswered() {
  static kavex::mcp::McpState state = kavex::mcp::new_mcp_state();
  // Has to be in place before the requests are sent; it is the limit the last answer is measured
  // against.
  state.bridge->limits.request_timeout = std::chrono::seconds(1);
  static ApprovingApp* app = new ApprovingApp(state);
  const int port = int(*kavex::mcp::start_mcp_server(state, *app));
  Client client(port);
  client.send(R"({"jsonrpc":"2.0","id":0,"method":"hello"})");
  client.receive();  // pending
  // The two notices come before the timed part, so the 1,000 reads below line up with the 1,000
  // requests.
  client.receive();  // approved
  // Started before the first send, so the result includes the time to send the requests as well as
  // the limit itself.
  const auto start = Clock::now();
  for (int i = 0; i < 1000; ++i) client.send(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"never"}})", i));
  int timed_out = 0;
  // A true comparison adds 1, so an answer with other text lowers the count but is still read.
  for (int i = 0; i < 1000; ++i) timed_out += client.receive().find("Request timed out") != std::string::npos;
  const double last_s = ms_since(start) / 1000;
  fmt::print(report, "mcp 1000 requests never answered: {} answered \"Request timed out\", the last after {:.2f} s, "
             "floor (the limit) 1.00 s, ratio {:.2f}\n", timed_out, last_s, last_s);
  (void)kavex::mcp::stop_mcp_server(state);
}

}  // namespace

// Sets up signals and output before any part runs. The parts go from the separate program to the
// bridges in this process, and the first exception caught here ends the run with status 1.
int main() {
  ::signal(SIGPIPE, SIG_IGN);
  // A copy of the real standard output, made before descriptor 1 is pointed at /dev/null. The
  // error message below uses it as well, since standard error is silenced too.
  report = ::fdopen(::dup(1), "w");
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(devnull, 1);
  ::dup2(devnull, 2);
  try {
    flood();
    // Gets the finished figures out before the next part starts, which may run for a long time or
    // fail.
    std::fflush(report);
    never_reads();
    std::fflush(report);
    unanswered();
  } catch (const std::exception& e) {
    fmt::print(report, "mcp_flood: {}\n", e.what());
    std::fflush(report);
    return 1;
  }
  std::fflush(report);
  return 0;
}
