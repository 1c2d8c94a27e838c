// Typst rendering through the real sandboxed engine: the math templates and cache, PDFs checked
// with qpdf and poppler's tools, and a closed world that reads no file, downloads no package and
// knows no system font.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "documents/documents.hpp"
#include "documents/typst_sidecar.hpp"
#include "platform/sandbox.hpp"
#include "support/outside_process.hpp"
#include "support/test_db.hpp"

namespace kavex::documents {
namespace {

using kavex::testing::TempDir;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KAVEX_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A tool's standard output and its exit status.
std::pair<std::string, int> run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {"popen failed", -1};
  std::array<char, 4096> chunk;
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
  const int status = ::pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string write_pdf(const TempDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = (dir.path() / name).string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// Kills an engine by its pid and waits until it has died, every thread of it (a zombie, or
// reaped already), so that the next request really comes after its end.
void kill_and_wait(pid_t pid) {
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  const std::string status = "/proc/" + std::to_string(pid) + "/status";
  for (int i = 0; i < 5000; ++i) {
    std::ifstream in(status);
    if (!in.is_open()) return;  // reaped already
    bool zombie = false;
    bool one_thread = false;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("State:")) zombie = line.find('Z') != std::string::npos;
      if (line.starts_with("Threads:")) one_thread = std::stoi(line.substr(8)) == 1;
    }
    if (zombie && one_thread) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FAIL() << "engine " << pid << " still runs";
}

// The width attribute of the root element, in points.
double svg_width_pt(const std::string& svg) {
  const auto root = svg.find("<svg");
  const auto at = svg.find(" width=\"", root);
  if (root == std::string::npos || at == std::string::npos) return -1;
  return std::stod(svg.substr(at + 8));
}

TEST(TypstMath, TemplatesAndKeysKeepTheExpressionVerbatim) {
  const std::string inline_head =
      "#set page(width: auto, height: auto, margin: (x: 0.2em, y: 0.3em), fill: none)\n#set text(size: 14pt)\n";
  const std::string display_head =
      "#set page(width: auto, height: auto, margin: (x: 0.3em, y: 0.5em), fill: none)\n#set text(size: 14pt)\n";
  struct Case {
    std::string math;
    bool display;
    std::string document;
    std::string key;
  };
  const Case cases[] = {
      {"x^2", false, inline_head + "$x^2$", "i:x^2"},
      {"x^2", true, display_head + "$ x^2 $", "d:x^2"},
      {"  a + b ", false, inline_head + "$  a + b $", "i:  a + b "},
      {"a$ #b $c", true, display_head + "$ a$ #b $c $", "d:a$ #b $c"},
      {"", false, inline_head + "$$", "i:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.math);
    EXPECT_EQ(math_document(c.math, c.display), c.document);
    EXPECT_EQ(math_cache_key(c.math, c.display), c.key);
  }
}

TEST(TypstMath, InlineSquareIsASmallSvgServedAgainFromTheCache) {
  auto first = render_typst_math("x^2", false);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_TRUE(first->starts_with("<svg")) << first->substr(0, 80);
  const double width = svg_width_pt(*first);
  EXPECT_GT(width, 5);
  EXPECT_LT(width, 40);

  // A repeat is answered from the cache: the same text, even with the engine gone.
  const pid_t engine = math_sidecar().pid();
  ASSERT_GT(engine, 0);
  kill_and_wait(engine);
  auto again = render_typst_math("x^2", false);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(*again, *first);

  auto display = render_typst_math("x^2", true);
  ASSERT_TRUE(display) << display.error().text;
  EXPECT_NE(*display, *first);
}

TEST(TypstMath, ErrorsAreJoinedAndNeverCached) {
  const std::size_t before = math_cache_size();
  auto failed = render_typst_math("x$ #let a = (1 + )\n#let b = (2 * ) $y", false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "expected expression; expected expression; expected semicolon or line break");
  EXPECT_EQ(math_cache_size(), before);
  // The hint the engine adds to a message is not part of the text.
  auto hinted = render_typst_math("#let let = 1", false);
  ASSERT_FALSE(hinted);
  EXPECT_EQ(hinted.error().text.find("hint"), std::string::npos) << hinted.error().text;
}

TEST(TypstMath, OnlyTheFirstPageIsShown) {
  auto one = render_typst_math("x", false);
  auto two = render_typst_math("x$ #pagebreak() $y^2 + z", false);
  ASSERT_TRUE(one && two) << (one ? two.error().text : one.error().text);
  auto height = [](const std::string& svg) { return std::stod(svg.substr(svg.find(" height=\"") + 9)); };
  EXPECT_DOUBLE_EQ(height(*two), height(*one));
  EXPECT_EQ(two->find("matrix(1 0 0 1 0 "), std::string::npos) << "a second page is still drawn";
}

TEST(TypstMath, CacheIsEmptiedWholesaleAboveFiveHundredEntries) {
  // Fill to exactly 501 entries with distinct expressions, then one more empties it.
  int n = 0;
  while (math_cache_size() < 501) {
    auto svg = render_typst_math("a_" + std::to_string(++n), false);
    ASSERT_TRUE(svg) << svg.error().text;
  }
  EXPECT_EQ(math_cache_size(), 501u);
  ASSERT_TRUE(render_typst_math("b_0", false));
  EXPECT_EQ(math_cache_size(), 1u);
}

TEST(TypstMath, AKilledEngineIsReplacedForTheNextRequest) {
  ASSERT_TRUE(render_typst_math("k_1", false));
  const pid_t engine = math_sidecar().pid();
  ASSERT_GT(engine, 0);
  kill_and_wait(engine);
  auto next = render_typst_math("k_2", false);
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_NE(math_sidecar().pid(), engine);
}

// A stand-in engine that ends on request: the failure says how the process ended and the last
// line it wrote to stderr, and the next request starts another process.
TEST(TypstEngineProcess, AnEngineThatDiesSaysHowAndTheNextRequestStartsAnother) {
  TypstSidecar engine(TypstSidecar::Kind::Svg, std::chrono::seconds(30),
                      {.script = std::string(KAVEX_TEST_DATA_DIR) + "/failing_engine.js"});
  static constexpr struct {
    std::string_view source;
    std::string_view outcome;  // the SVG, or the error text
  } kCases[] = {
      {"echo", "<svg/>"},
      {"exit", "Typst engine stopped: exited with status 3: engine broke on request 2"},
      {"echo", "<svg/>"},
      {"kill", "Typst engine stopped: killed by signal 9: killing myself"},
      {"echo", "<svg/>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.source);
    auto answer = engine.compile(std::string(c.source));
    EXPECT_EQ(answer ? answer->output : answer.error().text, c.outcome);
    EXPECT_EQ(engine.pid() > 0, answer.has_value());
  }
}

TEST(TypstPdf, CanvasPrintCompilesTwiceIdenticalWithNoDateAndOnlyLibertinus) {
  const std::string source = fixture("canvas_print.typ");
  auto first = compile_typst_pdf(source);
  ASSERT_TRUE(first) << first.error().text;
  auto second = compile_typst_pdf(source);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(*first, *second);
  ASSERT_GT(first->size(), 5u);
  EXPECT_EQ(std::string(first->begin(), first->begin() + 5), "%PDF-");

  TempDir dir;
  const std::string path = write_pdf(dir, "canvas.pdf", *first);
  auto [check, check_rc] = run("qpdf --check " + path);
  EXPECT_EQ(check_rc, 0) << check;
  auto [info, info_rc] = run("pdfinfo " + path);
  EXPECT_EQ(info_rc, 0) << info;
  EXPECT_EQ(info.find("CreationDate"), std::string::npos) << info;
  EXPECT_EQ(info.find("ModDate"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
  auto [fonts, fonts_rc] = run("pdffonts " + path);
  ASSERT_EQ(fonts_rc, 0) << fonts;
  std::istringstream lines(fonts);
  std::string line;
  int families = 0;
  for (int i = 0; std::getline(lines, line); ++i) {
    if (i < 2 || line.empty()) continue;  // the header and its rule
    ++families;
    EXPECT_NE(line.find("LibertinusSerif"), std::string::npos) << line;
  }
  EXPECT_GT(families, 0) << fonts;
}

TEST(TypstPdf, ExportDocumentKeepsEveryPageAndItsOwnDate) {
  auto pdf = compile_typst_pdf(fixture("export_document.typ"));
  ASSERT_TRUE(pdf) << pdf.error().text;
  TempDir dir;
  const std::string path = write_pdf(dir, "export.pdf", *pdf);
  EXPECT_EQ(run("qpdf --check " + path).second, 0);
  auto [info, rc] = run("pdfinfo " + path);
  EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
  auto [fonts, fonts_rc] = run("pdffonts " + path);
  EXPECT_NE(fonts.find("NewCM10"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("DejaVuSansMono"), std::string::npos) << fonts;

  auto dated = compile_typst_pdf("#set document(date: datetime(year: 2020, month: 5, day: 17))\nHello");
  ASSERT_TRUE(dated) << dated.error().text;
  const std::string dated_path = write_pdf(dir, "dated.pdf", *dated);
  auto [dated_info, dated_rc] = run("pdfinfo " + dated_path);
  EXPECT_NE(dated_info.find("2020"), std::string::npos) << dated_info;
}

TEST(TypstPdf, TwoErrorsComeBackAsOneText) {
  auto failed = compile_typst_pdf("#let x = (1 + )\n#let y = (2 * )");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "expected expression; expected expression");
}

// A listener that counts the connections it accepts: on 127.0.0.1, or a Unix socket by path or
// by abstract name.
class CountingListener {
 public:
  CountingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  // A leading NUL in `name` makes it abstract. bound() tells whether the name was free.
  explicit CountingListener(const std::string& name) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.data(), std::min(name.size(), sizeof addr.sun_path - 1));
    // Node connects to an abstract name padded with NULs to the whole sun_path: bound so, the
    // probe's connection is counted if it gets through.
    const auto len = name.starts_with('\0') ? socklen_t(sizeof addr)
                                            : socklen_t(offsetof(sockaddr_un, sun_path) + name.size() + 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd_, 8) == 0;
  }
  ~CountingListener() { ::close(fd_); }
  int port() const { return port_; }
  bool bound() const { return bound_; }
  // Connections waiting or accepted so far.
  int accepted() {
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) break;
      ::close(c);
      ++count_;
    }
    return count_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool bound_ = true;
  int count_ = 0;
};

TEST(TypstSandbox, TheDocumentReachesNoFileNoPackageAndNoSystemFont) {
  TempDir home;
  const std::string secret = (home.path() / "secret.txt").string();
  std::ofstream(secret) << "secret";
  std::ofstream(home.path() / "picture.svg") << "<svg xmlns='http://www.w3.org/2000/svg'/>";
  std::ofstream(home.path() / "other.typ") << "included";

  // Proxy variables point at our listener: were they passed on and a download tried, it would
  // see the connection.
  CountingListener proxy;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY"}) {
    ::setenv(name, proxy_url.c_str(), 1);
  }
  // A fresh engine, started with this environment.
  if (const pid_t engine = document_sidecar().pid(); engine > 0) kill_and_wait(engine);

  struct Case {
    std::string source;
    std::string error_start;
  };
  const Case cases[] = {
      {"#read(\"" + secret + "\")", "file not found (searched at "},
      {"#read(\"/etc/hostname\")", "file not found (searched at "},
      {"#image(\"" + (home.path() / "picture.svg").string() + "\")", "file not found (searched at "},
      {"#include \"" + (home.path() / "other.typ").string() + "\"", "file not found (searched at "},
      {"#import \"@preview/cetz:0.2.2\": canvas", "failed to download package ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto pdf = compile_typst_pdf(c.source);
    ASSERT_FALSE(pdf);
    EXPECT_TRUE(pdf.error().text.starts_with(c.error_start)) << pdf.error().text;
    EXPECT_EQ(pdf.error().text.find("secret\""), std::string::npos);
  }
  EXPECT_EQ(proxy.accepted(), 0);
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY"}) ::unsetenv(name);

  // A family only the system has is not found: nothing of it reaches the PDF (the engine only
  // warns, and warnings are ignored).
  auto system_font = compile_typst_pdf("#set text(font: \"DejaVu Sans\", fallback: false)\nHello");
  ASSERT_TRUE(system_font) << system_font.error().text;
  TempDir pdfs;
  auto [fonts, fonts_rc] = run("pdffonts " + write_pdf(pdfs, "system.pdf", *system_font));
  EXPECT_EQ(fonts_rc, 0) << fonts;
  EXPECT_EQ(fonts.find("DejaVuSans "), std::string::npos) << fonts;
  EXPECT_EQ(fonts.find("DejaVuSans-"), std::string::npos) << fonts;

  // The process itself: no new privileges, a seccomp filter, and nothing of our environment.
  const pid_t engine = document_sidecar().pid();
  ASSERT_GT(engine, 0);
  std::ifstream status("/proc/" + std::to_string(engine) + "/status");
  std::string status_text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
  EXPECT_NE(status_text.find("NoNewPrivs:\t1"), std::string::npos) << status_text;
  EXPECT_NE(status_text.find("Seccomp:\t2"), std::string::npos) << status_text;
  std::ifstream environ_file("/proc/" + std::to_string(engine) + "/environ");
  std::vector<std::string> environment;
  for (std::string entry; std::getline(environ_file, entry, '\0');) environment.push_back(entry.substr(0, entry.find('=')));
  EXPECT_EQ(environment, (std::vector<std::string>{"PATH", "HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                                    "LANG", "MALLOC_ARENA_MAX"}));

  // The embedded faces still work with fallback off.
  for (const char* family : {"Libertinus Serif", "New Computer Modern", "DejaVu Sans Mono"}) {
    SCOPED_TRACE(family);
    auto pdf = compile_typst_pdf(std::string("#set text(font: \"") + family + "\", fallback: false)\nHello");
    EXPECT_TRUE(pdf) << pdf.error().text;
  }
}

// Sets a variable for the life of the object, then puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The probe (data/sandbox_probe.js) runs where the engine would, started by the very launcher,
// and tries every way out a hostile engine took: the session bus by its path, an abstract socket,
// TCP, the X display, a signal to another of our processes, other programs, the desktop's
// variables and a file outside. Each used to succeed but TCP.
TEST(TypstSandbox, AProbeInTheEnginesPlaceReachesNothingButItsPipes) {
  // The engines' private folder is made first, under our own environment.
  ASSERT_TRUE(render_typst_math("p_0", false));

  TempDir dir;
  const std::string secret = (dir.path() / "secret.txt").string();
  std::ofstream(secret) << "secret";
  const std::string bus_path = (dir.path() / "bus").string();
  CountingListener bus(bus_path);
  const std::string abstract_name = "kavex-probe-" + std::to_string(::getpid());
  CountingListener abstract(std::string(1, '\0') + abstract_name);
  CountingListener tcp;
  // An X server listens on "@/tmp/.X11-unix/X{n}"; the first free display from 700 stands in.
  int display = 700;
  std::unique_ptr<CountingListener> x_server;
  for (; display < 800; ++display) {
    x_server = std::make_unique<CountingListener>(std::string(1, '\0') + "/tmp/.X11-unix/X" + std::to_string(display));
    if (x_server->bound()) break;
  }
  ASSERT_TRUE(bus.bound() && abstract.bound() && x_server->bound());
  kavex::testing::OutsideProcess outside;
  const auto loader = platform::elf_interpreter("/bin/true");
  ASSERT_TRUE(loader);

  // What a desktop session hands us; none of it may reach the engine.
  ScopedEnv display_env("DISPLAY", ":" + std::to_string(display));
  ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus_path);
  ScopedEnv runtime_env("XDG_RUNTIME_DIR", dir.path().string());

  TypstSidecar probe(TypstSidecar::Kind::Svg, std::chrono::seconds(60),
                     {.script = std::string(KAVEX_TEST_DATA_DIR) + "/sandbox_probe.js"});
  const nlohmann::json targets = {{"unix_path", bus_path},        {"abstract_name", abstract_name},
                                  {"tcp_port", tcp.port()},       {"display", display},
                                  {"outside_pid", outside.pid()}, {"loader", *loader},
                                  {"outside_file", secret}};
  auto answer = probe.compile(targets.dump());
  ASSERT_TRUE(answer) << answer.error().text;
  const auto report = nlohmann::json::parse(answer->output);

  const int landlock = platform::landlock_abi();
  if (landlock < 6) {
    std::printf("[ NOTE     ] Landlock ABI %d here: no scopes; the seccomp filter alone refuses the signals "
                "and the abstract sockets\n", landlock);
  }
  const std::pair<std::string, std::string> expected[] = {
      {"unix socket by path", "refused: EACCES"},
      {"abstract unix socket", "refused: EACCES"},
      {"tcp to 127.0.0.1", "refused: EACCES"},
      {"X display socket", "refused: EACCES"},
      {"SIGTERM to a process outside", "refused: EPERM"},
      {"signal 0 to the launcher", "refused: EPERM"},
      {"signal 0 to every process", "refused: EPERM"},
      {"signal 0 to itself", "reached"},  // Node's own signals still work
      {"signal 0 to its own group", "reached"},
      {"exec /bin/true", "refused: ENOSYS"},
      {"exec the loader under /usr/lib", "refused: ENOSYS"},  // which would run any program it reads
      {"exec node again", "refused: ENOSYS"},
      {"env DISPLAY", "absent"},
      {"env DBUS_SESSION_BUS_ADDRESS", "absent"},
      {"env XDG_RUNTIME_DIR", "absent"},
      {"read a file outside", landlock >= 1 ? "refused: EACCES" : "reached"},
  };
  for (const auto& [reach, outcome] : expected) {
    SCOPED_TRACE(reach);
    ASSERT_TRUE(report.contains(reach)) << report.dump();
    EXPECT_EQ(report[reach], outcome);
  }
  EXPECT_EQ(bus.accepted() + abstract.accepted() + tcp.accepted() + x_server->accepted(), 0);
  EXPECT_TRUE(outside.alive());

  // The engine itself still renders under the same sandbox.
  auto math = render_typst_math("sum_(i=1)^n i = (n(n+1))/2", true);
  ASSERT_TRUE(math) << math.error().text;
  EXPECT_TRUE(math->starts_with("<svg"));
  auto pdf = compile_typst_pdf("= Probe\n$ a^2 + b^2 = c^2 $");
  ASSERT_TRUE(pdf) << pdf.error().text;
  EXPECT_EQ(std::string(pdf->begin(), pdf->begin() + 5), "%PDF-");
}

// The address-space size of a process in bytes, from its status (VmPeak).
std::uint64_t peak_address_space(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmPeak:")) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

TEST(TypstMemory, ADocumentPastTheCapStopsWithOutOfMemoryAndTheNextIsServed) {
  // One allocation past the engine's own cap (it used to take all 4 GiB).
  ASSERT_TRUE(compile_typst_pdf("warm"));
  const pid_t first = document_sidecar().pid();
  auto bomb = compile_typst_pdf("#let s = \"a\" * 4294967296\n#s.len()");
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().text, "Typst engine stopped: out of memory");
  auto next = compile_typst_pdf("Hello");
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_NE(document_sidecar().pid(), first);

  // The doubling document, which grows slowly: in an engine whose cap is a quarter GiB above what
  // it takes to start, and whose deadline leaves memory the only limit (it used to reach 6 GB).
  TypstSidecar measure(TypstSidecar::Kind::Pdf, std::chrono::seconds(60));
  ASSERT_TRUE(measure.compile("Hello"));
  const std::uint64_t start = peak_address_space(measure.pid());
  ASSERT_GT(start, 0u);
  TypstSidecar engine(TypstSidecar::Kind::Pdf, std::chrono::minutes(10), {.address_space_bytes = start + (256ULL << 20)});
  auto doubled = engine.compile("#let s = \"a\"\n#for i in range(31) { s = s + s }");
  ASSERT_FALSE(doubled);
  EXPECT_EQ(doubled.error().text, "Typst engine stopped: out of memory");
  auto after = engine.compile("Hello");
  ASSERT_TRUE(after) << after.error().text;
}

TEST(TypstSidecarProcess, QueuedRequestsAreServedOneAtATimeInOrder) {
  // Eight threads at once on one engine: every answer is the one for its own request.
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i, &wrong] {
      auto pdf = compile_typst_pdf("#set document(title: \"doc " + std::to_string(i) + "\")\nPage " +
                                   std::to_string(i));
      const std::string text = pdf ? std::string(pdf->begin(), pdf->end()) : std::string();
      if (text.find("doc " + std::to_string(i)) == std::string::npos) ++wrong;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(TypstSidecarProcess, ARunawayIsKilledAtTheDeadlineAndTheQueueGoesToAFreshEngine) {
  ASSERT_TRUE(render_typst_math("w", false));
  const pid_t first = math_sidecar().pid();
  // Distinct arguments at every call, so no memo answers for another: 2^40 calls.
  const std::string runaway =
      "x$ #let f(n, s) = if n == 0 { 1 } else { f(n - 1, s + \"a\") + f(n - 1, s + \"b\") }\n#f(40, \"\") $y";
  core::Result<std::string> late = core::fail("not run");
  std::thread stuck([&] { late = render_typst_math(runaway, false); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto queued = render_typst_math("q^2", false);  // waits behind the runaway
  stuck.join();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "Typst rendering timed out after 10s");
  ASSERT_TRUE(queued) << queued.error().text;
  EXPECT_TRUE(queued->starts_with("<svg"));
  EXPECT_NE(math_sidecar().pid(), first);
  EXPECT_NE(::kill(first, 0), 0) << "the stuck engine still runs";
}

TEST(Base64, DecodesPaddedTextAndRefusesAnythingElse) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},
      {"TQ==", std::string("M")},
      {"TWE=", std::string("Ma")},
      {"TWFu", std::string("Man")},
      {"AP8=", std::string("\x00\xff", 2)},
      {"TWF", std::nullopt},    // not a multiple of four
      {"TQ=a", std::nullopt},   // data after padding
      {"T===", std::nullopt},   // too much padding
      {"TW-u", std::nullopt},   // another alphabet
      {"=TWF", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_base64(c.text), c.bytes);
  }
}

}  // namespace
}  // namespace kavex::documents
