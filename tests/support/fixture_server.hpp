/*
 * Starts the Python server with pipes on its stdin and stdout, then waits in the constructor for
 * the line that names its two ports. The object keeps the write end of stdin, and closing it is
 * the signal to stop. The get calls open a fresh connection each time and read until the server
 * closes it, so they share nothing but the port numbers.
 */
#pragma once
// The local HTTP fixture server (tests/documents/data/http_fixture_server.py) as a child process
// on two ephemeral ports of 127.0.0.1. It ends when its stdin closes; the destructor closes it and
// kills the child by its pid if it has not gone within two seconds.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

extern char** environ;

namespace kavex::testing {

class FixtureServer {
 public:
  explicit FixtureServer(int lifetime_seconds = 180) {
    // Named from the child's side: it reads `in` and writes `out`.
    int in[2], out[2];
    // The adddup2 copies on 0 and 1 lose the close-on-exec flag, while the original descriptors
    // keep it. Without the flag the child would inherit in[1], the write end of its own stdin, and
    // would not see end of file when the parent closes its copy.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string python = "python3", script = KAVEX_HTTP_FIXTURE, lifetime = std::to_string(lifetime_seconds);
    char* argv[] = {python.data(), script.data(), lifetime.data(), nullptr};
    // Returns an error number rather than setting errno, and 0 on success.
    const int rc = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("posix_spawnp python3");
    }
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polling in 200 ms slices lets the deadline be checked even when the child stays silent. A
    // line may arrive in several reads, so the text is gathered until a line feed, end of file or
    // the deadline.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, std::size_t(n));
    }
    ::close(out[0]);
    if (std::sscanf(line.c_str(), "PORTS %d %d", &port_, &second_port_) != 2) {
      throw std::runtime_error("fixture server did not start: " + line);
    }
  }

  ~FixtureServer() {
    // Must come before the wait, since the closed pipe is what tells the child to end.
    if (in_ >= 0) ::close(in_);
    if (pid_ <= 0) return;
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }

  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  int port() const { return port_; }
  int second_port() const { return second_port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string second_url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(second_port_) + path;
  }

  // A plain GET of `path` on the first port; the whole response, head included.
  std::string get(const std::string& path, int port = 0) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 stands for the first port; a test passes second_port() to reach the other.
    addr.sin_port = htons(std::uint16_t(port ? port : port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
      (void)!::write(fd, request.data(), request.size());
      char buf[4096];
      pollfd p{fd, POLLIN, 0};
      // The five seconds limit each wait for more data, not the whole response.
      while (::poll(&p, 1, 5000) > 0) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, std::size_t(n));
      }
    }
    ::close(fd);
    return out;
  }

  // The body of a GET (after the blank line).
  std::string get_body(const std::string& path, int port = 0) const {
    const std::string all = get(path, port);
    const auto at = all.find("\r\n\r\n");
    // A response without a blank line, such as the empty string after a refused connection, gives
    // an empty body.
    return at == std::string::npos ? "" : all.substr(at + 4);
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int port_ = 0, second_port_ = 0;
};

}  // namespace kavex::testing
