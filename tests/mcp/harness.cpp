/*
 * Runs the bridge and its Node clients as child processes, opens bare sockets to it, and turns
 * what comes back into lines, JSON events and WebSocket frames that a test can wait for. A Node
 * client is driven by JSON lines written to its stdin, and its events return through the line
 * buffer of its child process. The driver's output goes into one list with a parallel list of
 * taken flags, which waiting, counting and settling share. Waits turn their timeout into one
 * deadline at the start, so retries and skipped input do not extend it.
 */
#include "harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/line_pipe.hpp"

namespace kavex::testing {

// SIGPIPE is ignored for the whole process, so that writing to a child that has exited fails with
// an error instead of ending the test program.
LineChild::LineChild(std::vector<std::string> argv) {
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  // Close-on-exec keeps these descriptors out of other children, where a stray copy would hold a
  // pipe open and hide its end. The copies that dup2 makes as 0 and 1 lose the flag and reach this
  // child.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  // The child's ends are closed here whether or not the spawn worked. If the parent kept the write
  // end of the child's stdout, reading would never meet the end of the stream.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error(std::string("posix_spawnp ") + argv[0] + ": " + std::strerror(rc));
  }
}

// SIGKILL comes before waitpid, so the wait does not depend on the child reacting to its closed
// stdin. The wait also reaps the process, and is repeated when a signal interrupts it.
LineChild::~LineChild() {
  if (in_ >= 0) ::close(in_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (out_ >= 0) ::close(out_);
}

bool LineChild::send(std::string_view line) { return write_line(in_, line); }

// Buffered lines are handed out before the deadline or the end of the stream is looked at. If one
// read brings "a\nb\nc", two calls return "a" and "b" without polling, and "c" stays until its
// newline comes.
std::optional<std::string> LineChild::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto nl = buf_.find('\n'); nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    if (eof_) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // A timeout and an interrupted poll both go round again, where the time left is worked out
    // anew and decides whether to stop.
    if (::poll(&p, 1, int(left.count())) <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n > 0) buf_.append(chunk, std::size_t(n));
    else if (n == 0 || errno != EINTR) eof_ = true;
  }
}

namespace {

// The prefix goes first, so its program is the one started and receives the node command as its
// arguments.
std::vector<std::string> client_argv(int port, const std::optional<std::string>& origin, std::vector<std::string> prefix) {
  std::vector<std::string> argv = std::move(prefix);
  argv.insert(argv.end(), {"node", std::string(KAVEX_SOURCE_DIR) + "/tests/mcp/ws_client.mjs",
                           "ws://127.0.0.1:" + std::to_string(port) + "/"});
  if (origin) argv.push_back(*origin);
  return argv;
}

}  // namespace

WsClient::WsClient(int port, std::optional<std::string> origin, std::vector<std::string> prefix)
    : child_(client_argv(port, origin, std::move(prefix))) {}

Json WsClient::next(std::chrono::milliseconds timeout) {
  auto line = child_.read_line(timeout);
  if (!line) return nullptr;
  // Parsing does not throw: a line that is not JSON gives a discarded value, which differs from
  // the null of a timeout, so next_with skips it and reads on.
  return Json::parse(*line, nullptr, false);
}

Json WsClient::next_with(std::string_view key, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return nullptr;
    Json event = next(left);
    if (event.is_null()) return nullptr;
    if (event.contains(key)) return event;
  }
}

Json WsClient::open() {
  Json event = next();
  EXPECT_TRUE(event.contains("open")) << event.dump();
  return event;
}

// The next text counts as the answer, whatever it replies to. A message the bridge sent earlier on
// its own must therefore be read first.
std::string WsClient::ask(std::string_view message, std::chrono::milliseconds timeout) {
  text(message);
  Json event = next_with("text", timeout);
  return event.is_null() ? "<none>" : event["text"].get<std::string>();
}

// others_taken_ remembers how far the copy has come. With 3 lines copied and 5 there now, only
// those at index 3 and 4 are added, so no line is counted twice.
void Driver::take_others() {
  const auto& others = driver_.others();
  for (; others_taken_ < others.size(); ++others_taken_) {
    lines_.push_back(others[others_taken_]);
    used_.push_back(false);
  }
}

std::string Driver::call(std::string_view request) {
  auto answer = driver_.call(request);
  take_others();
  return answer;
}

int Driver::start() {
  auto answer = Json::parse(call(R"({"cmd":"start_mcp_server"})"), nullptr, false);
  EXPECT_TRUE(answer.contains("ok") && answer["ok"].is_number_integer()) << answer.dump();
  return answer.contains("ok") && answer["ok"].is_number_integer() ? answer["ok"].get<int>() : -1;
}

// Lines that do not match stay untaken, so a test may await them later in another order than they
// arrived. The index i carries over between rounds, and only newly read lines are searched again.
std::optional<std::string> Driver::await(std::string_view needle, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t i = 0;
  for (;;) {
    for (; i < lines_.size(); ++i) {
      if (!used_[i] && lines_[i].find(needle) != std::string::npos) {
        used_[i] = true;
        return lines_[i];
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = driver_.read_line(left);
    if (!line) return std::nullopt;
    lines_.push_back(*line);
    used_.push_back(false);
  }
}

int Driver::count(std::string_view needle) const {
  int n = 0;
  // The comparison adds 0 or 1, so a line that contains the text twice still counts once.
  for (const auto& l : lines_) n += l.find(needle) != std::string::npos;
  return n;
}

void Driver::settle(std::chrono::milliseconds window) {
  const auto deadline = std::chrono::steady_clock::now() + window;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    if (auto line = driver_.read_line(left)) {
      lines_.push_back(*line);
      used_.push_back(false);
    }
  }
}

// The rest of the output is split so that a last line without a newline is kept too: "a\nb" gives
// "a" and "b".
std::string Driver::finish() {
  auto exit = driver_.finish();
  std::size_t start = 0;
  while (start < exit.out.size()) {
    auto nl = exit.out.find('\n', start);
    if (nl == std::string::npos) nl = exit.out.size();
    lines_.push_back(exit.out.substr(start, nl - start));
    used_.push_back(false);
    start = nl + 1;
  }
  return exit.err;
}

std::string approve(Driver& driver, const std::string& id, bool approved) {
  return driver.call("approve_mcp_connection", Json{{"connectionId", id}, {"approved", approved}});
}

// The response travels as a JSON string inside the request, so quotes, tabs or text that is not
// JSON are escaped and need not be valid by themselves.
std::string respond(Driver& driver, const std::string& id, const std::string& response) {
  return driver.call("send_mcp_response", Json{{"connectionId", id}, {"response", response}});
}

std::string pending_id(const std::string& line) {
  const std::string head = "[MCP] New connection ";
  const auto at = line.find(head);
  if (at == std::string::npos) return "";
  return line.substr(at + head.size(), 36);
}

// The caller owns the returned descriptor, and the port stays taken until it is closed.
int hold_port(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // As the bridge does: a closed connection's TIME_WAIT must not make the port look taken.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(std::uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Listening is part of the test: on Linux, sockets with SO_REUSEADDR may share a bound port as
  // long as none of them listens.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int first_free_port(int from) {
  for (int port = from; port <= kLastPort; ++port) {
    const int fd = hold_port(port);
    if (fd >= 0) {
      ::close(fd);
      return port;
    }
  }
  return -1;
}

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

namespace {

// send may accept only part of the data. If it takes 4 of 10 bytes, the view moves on and the next
// round sends the other 6.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

}  // namespace

RawWsClient::RawWsClient(int port) : fd_(connect_raw(port)) {
  if (fd_ >= 0 && !write_all(fd_, kUpgradeRequest)) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawWsClient::~RawWsClient() { close(); }

// Resetting fd_ makes a second call harmless, as when the destructor follows an explicit close;
// the number may by then belong to another descriptor.
void RawWsClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Returns after one successful read, not after a whole message, so callers loop and check in_ each
// time.
bool RawWsClient::fill(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in_.append(chunk, std::size_t(n));
    return true;
  }
}

bool RawWsClient::upgraded(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (in_.find("\r\n\r\n") == std::string::npos) {
    if (!fill(deadline)) return false;
  }
  const bool ok = in_.starts_with("HTTP/1.1 101 ");
  // Only the header is removed. Frames may arrive in the same read as the answer, and next_frame
  // must find them at the start of in_.
  in_.erase(0, in_.find("\r\n\r\n") + 4);
  return ok;
}

// The first byte marks a final text frame, and the length takes the shortest of three forms. A
// payload of 300 bytes (0x012C) gets 0xFE, 0x01, 0x2C: the mask bit with marker 126, then the
// length, high byte first.
bool RawWsClient::send_text(std::string_view payload) {
  std::string frame = {'\x81'};
  const std::size_t n = payload.size();
  if (n < 126) {
    frame += char(0x80 | n);
  } else if (n < 65536) {
    frame += char(0x80 | 126);
    frame += char(n >> 8);
    frame += char(n & 0xFF);
  } else {
    frame += char(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += char((std::uint64_t(n) >> shift) & 0xFF);
  }
  static constexpr char kMask[4] = {'k', 'e', 'y', '!'};
  frame.append(kMask, 4);
  frame.reserve(frame.size() + n);
  // WebSocket requires client frames to be masked; the receiver applies the same XOR with the key
  // sent in the frame to get the text back.
  for (std::size_t i = 0; i < n; ++i) frame += char(payload[i] ^ kMask[i % 4]);
  return fd_ >= 0 && write_all(fd_, frame);
}

std::optional<RawWsClient::Frame> RawWsClient::next_frame(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (in_.size() >= 2) {
      const auto byte = [&](std::size_t i) { return std::uint64_t((unsigned char)in_[i]); };
      std::uint64_t length = byte(1) & 0x7F;
      std::size_t head = 2;
      if (length == 126 && in_.size() >= 4) {
        length = byte(2) << 8 | byte(3);
        head = 4;
      } else if (length == 127 && in_.size() >= 10) {
        length = 0;
        for (std::size_t i = 2; i < 10; ++i) length = length << 8 | byte(i);
        head = 10;
      }
      // A head still at 2 with marker 126 or 127 means the extended length has not fully arrived.
      // With marker 126 and 3 bytes buffered, the loop reads more instead of taking 126 as the
      // length.
      if ((byte(1) & 0x7F) < 126 || head > 2) {
        if (in_.size() >= head + length) {
          Frame frame{int(byte(0) & 0x0F), in_.substr(head, std::size_t(length))};
          // Bytes after this frame stay in the buffer, so several frames from one read come out
          // one per call.
          in_.erase(0, head + std::size_t(length));
          return frame;
        }
      }
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    ::pclose(p);
  }
  return out;
}

// The tool prints one line per row with columns joined by "|", which is why expected values in the
// tests end in a newline.
std::string sqlite_query(const std::filesystem::path& db, const std::string& sql) {
  return run_output("sqlite3 '" + db.string() + "' \"" + sql + "\"");
}

}  // namespace kavex::testing
