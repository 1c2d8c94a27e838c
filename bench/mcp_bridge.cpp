// The MCP bridge against a plain Node `ws` server on loopback answering the same messages: the
// pre-approval round trip (p50, p99 over 2,000 requests on one connection), 1,000 relayed requests
// answered through send_mcp_response, and the memory of the 16 idle connections that may wait for
// approval at once.
//
// Then the attacks that once starved the program, in their long form:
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
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mcp/mcp.hpp"

// Runs four benchmarks in turn and prints their figures as text lines. The first hosts the bridge
// inside this process, with AnsweringApp as its interface, and sets it beside a Node child that
// gives the floor. The flood drives a bridge in a separate program through Driver, which exchanges
// lines over the pipes of a Child; the last two return to a bridge in this process, with
// interfaces that stay silent or only approve. Client is the blocking WebSocket peer. The figures
// share `report`, which main must point at a copy of standard output before it silences
// descriptors 1 and 2.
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
  // Takes argv by value because the char pointers handed to posix_spawnp point into these strings,
  // which must stay put until the call returns. name_ is filled first, so errors can name the
  // program.
  explicit Child(std::vector<std::string> argv) : name_(program_name(argv)) {
    int in[2], out[2];
    // O_CLOEXEC keeps the four pipe ends out of this and later children. Without it another child
    // could hold a copy of a write end, and end of file would never be seen. The copies that
    // adddup2 makes on 0 and 1 do not carry the flag, so those two survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw BenchError("pipe2");
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The p variant searches PATH, which is how "node" and "env" are found. It returns the error
    // number itself, so rc is kept and tested once the child's pipe ends are closed here.
    const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (rc != 0) throw BenchError(fmt::format("cannot start {}", argv[0]));
  }
  // Closing stdin gives end of file to a child that reads it, and SIGTERM stops one that does not.
  // waitpid then reaps it, repeated when a signal interrupts the wait; out_ stays open until then,
  // so a late line still has a reading end.
  ~Child() {
    ::close(in_);
    int status = 0;
    ::kill(pid_, SIGTERM);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(out_);
  }
  // The next line of its standard output; an error when it ends or is silent for 30 s.
  std::string read_line() {
    for (;;) {
      // One read can bring several lines, so the buffer is searched before waiting. With "a\nb\nc"
      // buffered, two calls return "a" and "b" at once, and the third waits for the newline after
      // "c".
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      pollfd p{out_, POLLIN, 0};
      // The 30 s start again with each chunk, so they bound the silence and not the time a whole
      // line takes.
      if (::poll(&p, 1, 30'000) <= 0) throw BenchError(fmt::format("{} silent for 30 s", name_));
      char chunk[65536];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      // Zero means the child has closed its output. An unfinished line still in the buffer is
      // dropped with the error.
      if (n <= 0) throw BenchError(fmt::format("{} ended", name_));
      buffer_.append(chunk, std::size_t(n));
    }
  }
  // Relies on main ignoring SIGPIPE: a write to a child that has ended then returns -1 and becomes
  // a BenchError instead of killing the benchmark. A short write counts as a failure too.
  void write_line(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(in_, text.data(), text.size()) != ssize_t(text.size())) throw BenchError(fmt::format("{} gone", name_));
  }
  pid_t pid() const { return pid_; }

 private:
  // The script or program that runs, for errors: the last argument that is a path.
  static std::string program_name(const std::vector<std::string>& argv) {
    // Going backwards skips plain arguments behind the script: for {"node", "/src/bench/x.mjs",
    // "5000", "16"} it passes "16" and "5000" and returns "x.mjs". With no slash anywhere the
    // first argument is the name.
    for (auto a = argv.rbegin(); a != argv.rend(); ++a) {
      if (a->find('/') != std::string::npos) return std::filesystem::path(*a).filename().string();
    }
    return argv.front();
  }

  std::string name_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

// Resident memory of a process, where pid 0 stands for this one. The kernel gives the value in kB,
// so "VmRSS:  20480 kB" yields 20480 / 1024 = 20.0; stod skips the leading blanks and stops before
// the unit. A process whose status cannot be read gives 0.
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
  // The thread starts here and uses the mutex, the condition and the queues at once, which is why
  // worker_ is the last member declared. state is kept by reference and must outlive this object.
  explicit AnsweringApp(kavex::mcp::McpState& state) : state_(state), worker_([this] { answer_loop(); }) {}
  // done_ is set under the lock so that the worker cannot test it, miss the change and then sleep
  // through the notification. The worker empties the queue before it returns, and join waits for
  // that.
  ~AnsweringApp() override {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    ready_.notify_all();
    worker_.join();
  }
  // Only queues the event and returns, so the bridge's thread is not held while an answer is made.
  // notify_all is needed because the worker and next_prompt wait on the same condition: waking
  // just one could pick the thread whose queue is still empty.
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mu_);
    if (event == "mcp-connection-request") prompts_.push_back(nlohmann::json::parse(payload)["connection_id"]);
    if (event == "mcp-message") queue_.push_back(std::move(payload));
    ready_.notify_all();
  }
  // Neither dialog is shown; both report a successful call in which nothing was chosen.
  kavex::core::Result<std::optional<std::string>> save_dialog(const kavex::core::SaveDialogRequest&) override {
    return std::nullopt;
  }
  kavex::core::Result<std::optional<std::string>> folder_dialog() override { return std::nullopt; }

  // Blocks with no time limit until a connection has asked for approval, then hands out the ids in
  // order of arrival, each once.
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
      // The wait ends with an empty queue only when done_ is set, so this is the one way out and
      // it comes after the last queued request.
      if (queue_.empty()) return;
      std::string payload = std::move(queue_.front());
      queue_.pop_front();
      // Parsing and answering run without the lock; holding it would stall any thread that is
      // inside emit.
      lock.unlock();
      const auto message = nlohmann::json::parse(payload);
      // The id is copied as it came, whatever its JSON type, because pipelined matches the answers
      // to its requests by it.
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

// Its calls block on the calling thread, so no io_context::run is needed. io_ is declared before
// ws_ because the stream is built on it and has to be destroyed first. Destroying a Client closes
// the TCP socket without a WebSocket closing handshake.
class Client {
 public:
  explicit Client(int port) : ws_(io_) {
    tcp::resolver resolver(io_);
    net::connect(beast::get_lowest_layer(ws_), resolver.resolve("127.0.0.1", std::to_string(port)));
    ws_.handshake("127.0.0.1", "/");
  }
  void send(const std::string& text) { ws_.write(net::buffer(text)); }
  // Returns one whole message, however many frames it came in. A connection that has been closed
  // makes read throw, as a failed write does in send; echoes counts on that.
  std::string receive() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }

 private:
  net::io_context io_;
  websocket::stream<tcp::socket> ws_;
};

// The two values are medians taken separately over the runs of round_trips, so they may come from
// different runs.
struct Latency {
  double p50_us, p99_us;
};

// Sends a request only after the previous answer is in, so this is latency with one request in
// flight. The same code runs against the bridge and the Node server, which makes the two results
// comparable.
Latency round_trips(int port) {
  Client client(port);
  const auto ask = [&](int id) {
    // In a format string doubled braces print as single ones: ask(7) sends
    // {"jsonrpc":"2.0","id":7,"method":"get_status"}.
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
      // Checked after the clock has been read, so the search is not part of the time. Both servers
      // must answer this way, or the two would not be doing the same job.
      if (reply.find("pending_approval") == std::string::npos) throw BenchError("unexpected reply: " + reply);
    }
    std::sort(times.begin(), times.end());
    p50s.push_back(times[times.size() / 2]);
    // With 2,000 sorted times the median is index 1000 and the p99 index 2000 * 99 / 100 = 1980,
    // which leaves 19 slower samples above it.
    p99s.push_back(times[times.size() * 99 / 100]);
  }
  std::sort(p50s.begin(), p50s.end());
  std::sort(p99s.begin(), p99s.end());
  // Index 2 is the middle of five runs, so one or two disturbed runs do not move the result.
  return {p50s[2], p99s[2]};
}

// 1,000 requests sent at once, their answers read back in order; the median of five, in ms.
double pipelined(Client& client) {
  std::vector<double> times;
  for (int run = 0; run < 6; ++run) {
    const auto start = Clock::now();
    // Nothing is read until the last request is out, so requests and answers queue up in the
    // socket buffers and the server meanwhile. The messages are small enough for that.
    for (int i = 0; i < 1000; ++i) client.send(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/list"}})", i));
    for (int i = 0; i < 1000; ++i) {
      const auto reply = nlohmann::json::parse(client.receive());
      if (reply["id"] != i) throw BenchError("answers out of order");
    }
    // The first of the six runs is a warm-up and is left out, which leaves five times with the
    // median at index 2.
    if (run > 0) times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[2];
}

// The order matters: latency first, then throughput on an approved connection, then memory, which
// needs the earlier connections gone. echo lives to the end because it is the floor for the three
// of them.
void run() {
  kavex::mcp::McpState state = kavex::mcp::new_mcp_state();
  static AnsweringApp* app = new AnsweringApp(state);  // the bridge keeps it for the process's life
  const int ours = int(*kavex::mcp::start_mcp_server(state, *app));
  Child echo({"node", std::string(KAVEX_SOURCE_DIR) + "/bench/mcp_echo_server.mjs"});
  // The first line the Node server prints is its port. Reading it also waits until the script is
  // up.
  const int floor_port = std::stoi(echo.read_line());

  const Latency ours_rt = round_trips(ours);
  const Latency floor_rt = round_trips(floor_port);
  fmt::print(report, "mcp get_status round trip p50: ours {:.1f} us, floor {:.1f} us, ratio {:.2f} (goal <= 2)\n",
             ours_rt.p50_us, floor_rt.p50_us, ours_rt.p50_us / floor_rt.p50_us);
  fmt::print(report, "mcp get_status round trip p99: ours {:.1f} us, floor {:.1f} us, ratio {:.2f}\n", ours_rt.p99_us,
             floor_rt.p99_us, ours_rt.p99_us / floor_rt.p99_us);

  {
    Client relayed(ours);
    // A first message goes out before approval and is answered while the connection is still
    // pending. That reply has to be read here, or pipelined would take it for one of its own.
    relayed.send(R"({"jsonrpc":"2.0","id":0,"method":"hello"})");
    relayed.receive();
    // The id comes from the prompt the bridge raised through emit, and it names the connection to
    // approve.
    const std::string id = app->next_prompt();
    (void)kavex::mcp::approve_mcp_connection(state, id, true);
    relayed.receive();  // the approval reply
    Client plain(floor_port);
    const double ours_ms = pipelined(relayed);
    const double floor_ms = pipelined(plain);
    // Times become rates, but the ratio stays one of times: 50 ms against 25 ms prints 20000 and
    // 40000 req/s and a ratio of 2.00, so above 1 the bridge is the slower one.
    fmt::print(report,
               "mcp 1000 relayed requests in order: ours {:.0f} req/s, floor {:.0f} req/s (same requests echoed), "
               "ratio {:.2f}\n",
               1000.0 / (ours_ms / 1000.0), 1000.0 / (floor_ms / 1000.0), ours_ms / floor_ms);
  }

  {
    // The earlier clients' slots come back once their connections have ended.
    for (int i = 0; i < 500 && kavex::mcp::get_mcp_status(state)->pending_connections > 0; ++i) {
      // Gives up after 500 waits of 10 ms, about 5 s. The idle clients below ask for as many
      // unapproved slots as the bridge allows, so one still taken would leave them short.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Both baselines are read before any idle client opens. The bridge lives in this process,
    // hence pid 0; the idle clients run in processes of their own and do not add to either figure.
    const double before = rss_mib(0);
    const double floor_before = rss_mib(echo.pid());
    const std::string idle_count = std::to_string(kavex::mcp::kMaxUnapprovedConnections);
    Child idle({"node", std::string(KAVEX_SOURCE_DIR) + "/bench/mcp_idle_clients.mjs", std::to_string(ours), idle_count});
    // The script's "ready" is the signal that its connections are open; measuring earlier would
    // miss some of them.
    if (idle.read_line() != "ready") throw BenchError("idle clients did not open");
    Child idle_floor(
        {"node", std::string(KAVEX_SOURCE_DIR) + "/bench/mcp_idle_clients.mjs", std::to_string(floor_port), idle_count});
    if (idle_floor.read_line() != "ready") throw BenchError("idle floor clients did not open");
    std::this_thread::sleep_for(std::chrono::seconds(2));  // past the prompt timers
    // idle and idle_floor are still in scope, so their connections are open while memory is read.
    const double delta = rss_mib(0) - before;
    const double floor_delta = rss_mib(echo.pid()) - floor_before;
    fmt::print(report, "mcp {} idle connections RSS delta: ours {:.1f} MiB, floor {:.1f} MiB, ratio {:.2f}\n", idle_count,
               delta, floor_delta, floor_delta > 0 ? delta / floor_delta : 0.0);
  }
  (void)kavex::mcp::stop_mcp_server(state);
  std::fflush(report);
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// build/kavex-ipc beside this benchmark, held to 1,024 descriptors (soft and hard), with a data
// home of its own; its standard error goes where this benchmark's does (nowhere).
class Driver {
 public:
  // env sets the two variables and then becomes prlimit, which becomes kavex-ipc. Each step
  // replaces the program in the same process, so pid() is the bridge's own and descriptors_of
  // counts the right one. The path comes from /proc/self/exe, so the working directory does not
  // matter. The bus address names a socket that does not exist, which keeps the desktop session
  // out of the test.
  Driver()
      : home_(std::filesystem::temp_directory_path() / fmt::format("kavex-bench-flood-{}", ::getpid())),
        child_({"env", "XDG_DATA_HOME=" + home_.path.string(), "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
                "prlimit", "--nofile=1024:1024", "--",
                (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kavex-ipc").string()}) {}
  pid_t pid() const { return child_.pid(); }

  // The next line containing `needle`; the others are dropped.
  std::string await(std::string_view needle) {
    for (;;) {
      // Replies are dropped like other lines, so an event has to be awaited before the next call,
      // not after it.
      std::string line = child_.read_line();
      if (line.find(needle) != std::string::npos) return line;
    }
  }
  // Sends one JSON command on a line and returns the first line shaped like a reply. Events that
  // arrive before it are lost, so only one exchange may be open at a time. An "err" reply is
  // returned, not thrown.
  std::string call(const nlohmann::json& request) {
    child_.write_line(request.dump());
    for (;;) {
      std::string line = child_.read_line();
      if (line.starts_with("{\"ok\":") || line.starts_with("{\"err\":")) return line;
    }
  }

 private:
  // A type of its own, so that the directory is removed even when starting the child throws and
  // ~Driver does not run.
  struct Home {
    explicit Home(std::filesystem::path p) : path(std::move(p)) { std::filesystem::create_directories(path); }
    ~Home() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
  };
  // Declared before child_: the directory exists before the program starts and is removed only
  // after ~Child has reaped it.
  Home home_;
  Child child_;
};

// The kernel keeps one entry in /proc/<pid>/fd per open descriptor. The iterator throws if the
// process is gone.
int descriptors_of(pid_t pid) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid))) ++n;
  return n;
}

// The whole upgrade request as raw text, up to the blank line that ends the headers. It lets flood
// send a handshake and move on, where the constructor of Client would wait for the answer.
constexpr std::string_view kUpgrade =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

// Median round trip of `n` relayed requests answered through the driver, in ms.
double round_trip_ms(Driver& driver, Client& client, const std::string& id, int n) {
  // Each sample covers the full path: client to bridge, event line to this process, answer command
  // back, reply to the client. n must be at least 1, since the median is read from the vector; 20
  // samples give index 10.
  std::vector<double> times;
  for (int i = 0; i < n; ++i) {
    const auto start = Clock::now();
    client.send(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"ping"}})", i));
    // The quotes are part of the search, so the text matches the event name as a JSON string.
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
  // This process holds up to 1,000 attacking sockets at once besides its own descriptors, so its
  // soft limit goes up to the hard one. The driver is not affected, as prlimit sets its own.
  own.rlim_cur = own.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &own);
  Driver driver;
  // An "err" reply has no "ok" number, so get<int> throws and main reports it.
  const int port = nlohmann::json::parse(driver.call({{"cmd", "start_mcp_server"}}))["ok"].get<int>();
  Client client(port);
  const std::string line = driver.await(" pending");
  // The id is cut from the log line: "New connection " is 15 characters long and the id that
  // follows takes 36, the length of a UUID in text form.
  const std::string id = line.substr(line.find("New connection ") + 15, 36);
  client.send(R"({"jsonrpc":"2.0","id":0,"method":"hello"})");
  client.receive();
  driver.call({{"cmd", "approve_mcp_connection"}, {"args", {{"connectionId", id}, {"approved", true}}}});
  // Reads the approval notice. Left unread, it would be taken for the first answer in
  // round_trip_ms, and later ones would be off by one.
  client.receive();
  const int idle_descriptors = descriptors_of(driver.pid());
  round_trip_ms(driver, client, id, 200);  // warm-up
  // The floor: same client, same path, measured before the first attacking connection.
  const double quiet = round_trip_ms(driver, client, id, 200);

  constexpr int kRounds = 50, kPerRound = 1000;
  std::atomic<bool> done = false;
  // Shared with the attacker thread. Only that thread writes peak, so its separate load and store
  // cannot lose an update.
  std::atomic<int> upgraded = 0, refused = 0, peak = 0;
  // A round opens its connections and sends the handshakes, counts the driver's descriptors, and
  // only then reads the answers and closes.
  std::thread attacker([&] {
    net::io_context raw_io;
    for (int round = 0; round < kRounds; ++round) {
      std::vector<int> fds;
      for (int i = 0; i < kPerRound; ++i) {
        tcp::socket socket(raw_io);
        beast::error_code ec;
        socket.connect(tcp::endpoint(net::ip::address_v4::loopback(), std::uint16_t(port)), ec);
        // A failed connect counts neither as upgraded nor as refused, so the two may add up to
        // less than 50,000.
        if (ec) continue;
        net::write(socket, net::buffer(kUpgrade), ec);
        // release takes the descriptor out of the socket object, whose destructor would otherwise
        // close it at the end of this pass. The loop at the end of the round closes it instead.
        fds.push_back(socket.release());
      }
      // Taken while the round's connections are still open on this side, before any answer is
      // read.
      peak = std::max(peak.load(), descriptors_of(driver.pid()));
      for (int fd : fds) {
        pollfd p{fd, POLLIN, 0};
        char buf[256];
        // Silence for 5 s gives 0, and a closed or reset connection 0 or -1; these count as
        // refused. An upgrade must start with "HTTP/1.1 101", which is 12 characters.
        const ssize_t n = ::poll(&p, 1, 5'000) > 0 ? ::read(fd, buf, sizeof buf) : 0;
        (n > 12 && std::string_view(buf, 12) == "HTTP/1.1 101" ? upgraded : refused)++;
      }
      for (int fd : fds) ::close(fd);
    }
    done = true;
  });
  // Holds medians of 20 round trips each, so the figure printed is a median of medians. The last
  // batch may run on a little after the flood has ended.
  std::vector<double> during;
  const auto start = Clock::now();
  while (!done) during.push_back(round_trip_ms(driver, client, id, 20));
  attacker.join();
  const double flood_s = ms_since(start) / 1000;
  const auto secret_start = Clock::now();
  // A command that has nothing to do with connections shows whether the driver still works. Its
  // reply is printed as it came, "ok" or "err".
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
  // The fixed text around the id is 47 characters, so the message is 4194240 + 47 = 4194287 bytes,
  // 17 short of 4 MiB.
  const std::string request =
      R"({"jsonrpc":"2.0","id":")" + std::string(4 * 1024 * 1024 - 64, 'i') + R"(","method":"get_status"})";
  // Read after the request has been built, so its 4 MiB are not counted as growth. Client and
  // bridge share this process, so the figure covers both.
  const double before = rss_mib(0);
  double peak = 0;
  int closed = 0;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    try {
      Client client(port);
      // The time is tested between messages only. A send to a bridge that has stopped reading
      // blocks once the socket buffers are full, until the bridge reads again or closes.
      while (Clock::now() < end) {
        client.send(request);
        if (reads) client.receive();
        peak = std::max(peak, rss_mib(0) - before);
      }
    } catch (const std::exception&) {
      ++closed;  // the bridge closed it: the attack starts over
      // The exception skipped the sample after the send, so the memory is read once more here.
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
  // The reading client goes first. Each call takes a baseline of its own, so growth left by the
  // first is not charged to the second.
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
    const std::string id = nlohmann::json::parse(payload)["connection_id"];
    // Approves from another thread, so emit returns to the bridge before the bridge is called
    // again. The thread is detached and uses this object and state_, so both must live as long as
    // the process.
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
  // Static, like app, because detached approval threads may still refer to it when this function
  // returns.
  static kavex::mcp::McpState state = kavex::mcp::new_mcp_state();
  // Set before the server starts, so it holds for the requests sent below.
  state.bridge->limits.request_timeout = std::chrono::seconds(1);
  static ApprovingApp* app = new ApprovingApp(state);
  const int port = int(*kavex::mcp::start_mcp_server(state, *app));
  Client client(port);
  client.send(R"({"jsonrpc":"2.0","id":0,"method":"hello"})");
  client.receive();  // pending
  // Both notices are read before the clock starts, so the loop below sees only answers to its own
  // requests.
  client.receive();  // approved
  const auto start = Clock::now();
  for (int i = 0; i < 1000; ++i) client.send(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"never"}})", i));
  int timed_out = 0;
  // Adds 1 for each answer that contains the text. Answers are counted, not matched by id.
  for (int i = 0; i < 1000; ++i) timed_out += client.receive().find("Request timed out") != std::string::npos;
  const double last_s = ms_since(start) / 1000;
  // last_s is printed twice because the limit is 1 s: 1.05 s after the first send is also a ratio
  // of 1.05.
  fmt::print(report, "mcp 1000 requests never answered: {} answered \"Request timed out\", the last after {:.2f} s, "
             "floor (the limit) 1.00 s, ratio {:.2f}\n", timed_out, last_s, last_s);
  (void)kavex::mcp::stop_mcp_server(state);
}

}  // namespace

// Ignoring SIGPIPE comes first, since the pipes and sockets used below can lose their other end; a
// write then fails with an error instead of ending the process.
int main() {
  ::signal(SIGPIPE, SIG_IGN);
  // The bridge writes a line per connection; the figures go to the real standard output.
  report = ::fdopen(::dup(1), "w");
  // Must follow the copy of descriptor 1 into `report`, or the figures would be lost too. Children
  // started later inherit the silenced descriptor 2.
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(devnull, 1);
  ::dup2(devnull, 2);
  try {
    run();
    flood();
    // Flushed after each part, so finished figures are out even if a later part dies.
    std::fflush(report);
    never_reads();
    std::fflush(report);
    unanswered();
    std::fflush(report);
  } catch (const std::exception& e) {
    // Goes to `report` because standard error now leads to /dev/null.
    fmt::print(report, "mcp_bridge: {}\n", e.what());
    std::fflush(report);
    return 1;
  }
  return 0;
}
