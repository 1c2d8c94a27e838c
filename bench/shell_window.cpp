// The window: launch to first paint of the embedded page against the same WebKitGTK window
// loading an empty page; the IPC round trip of a no-op built-in (p50, p99) against a bare
// evaluate-and-return round trip in the same page; the PSS of the three processes at idle.
//
// Each launch is a child process of this program: "--child=ours" runs the application's own
// start-up, "--child=floor" a bare window. Both report the same moment: two animation frames after
// the page's load event. Without a display the benchmark starts an Xvfb of its own.

#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/startup.hpp"
#include "bench_util.hpp"

namespace {

using namespace kavex;
using Clock = std::chrono::steady_clock;

// Round trips are timed in batches of kBatch sequential calls: the page's clock counts whole
// milliseconds, a batch is long enough for it. Figures are per call.
constexpr int kBatch = 50;
constexpr int kBatches = 60;
constexpr int kWarmupBatches = 10;
constexpr const char* kPaintedScript =
    "addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() => "
    "window.webkit.messageHandlers.kavexPainted.postMessage(1))));";

[[noreturn]] void report_painted() {
  std::fputs("painted\n", stdout);
  std::fflush(stdout);
  std::_Exit(0);
}

// The floor: the same toolkit window and web view, an empty page, no scheme and no bridge.
[[noreturn]] void run_floor_child() {
  if (!gtk_init_check(nullptr, nullptr)) throw bench::BenchError("no display");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kPaintedScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  g_signal_connect(content, "script-message-received::kavexPainted",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) { report_painted(); }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "kavexPainted");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body></body></html>", "about:blank");
  gtk_main();
  std::_Exit(1);
}

[[noreturn]] void run_ours_child() {
  shell::ShellOptions options;
  options.on_first_paint = [](WebKitWebView*) { report_painted(); };
  char* argv[] = {const_cast<char*>("kavex"), nullptr};
  app::run(options, argv);
}

// Proportional set size of `pid`, in KiB.
long pss_kib(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 12, '\n');
  }
  return -1;
}

std::vector<std::pair<pid_t, std::string>> children_of(pid_t parent) {
  std::vector<std::pair<pid_t, std::string>> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    const auto open = line.find('(');
    found.emplace_back(pid_t(std::stol(name)), line.substr(open + 1, close - open - 1));
  }
  return found;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// In the application's own window, once painted: idle memory, then the two round trips.
[[noreturn]] void run_ipc_child() {
  shell::ShellOptions options;
  options.on_first_paint = [](WebKitWebView* view) {
    // Let start-up work settle before memory is read as "idle".
    g_timeout_add(3000, +[](gpointer data) -> gboolean {
      auto* web_view = static_cast<WebKitWebView*>(data);
      long total = pss_kib(getpid());
      std::string parts = fmt::format("kavex {:.1f} MiB", double(total) / 1024);
      for (const auto& [pid, name] : children_of(getpid())) {
        const long kib = pss_kib(pid);
        if (kib < 0) continue;
        total += kib;
        parts += fmt::format(", {} {:.1f} MiB", name, double(kib) / 1024);
      }
      fmt::print("memory at idle (PSS): {:.1f} MiB total ({})\n", double(total) / 1024, parts);
      std::fflush(stdout);

      // Ours: the page's own calls, page to native and back, timed in the page. The floor: the
      // bare round trip the other way, native to page and back, timed here.
      static WebKitWebView* view = web_view;
      static std::vector<double> ours, floor;
      static Clock::time_point start;
      static int done = 0;  // calls of the floor so far
      static void (*next_floor)() = nullptr;
      next_floor = [] {
        if (done == kBatch * kBatches) {
          const double o50 = percentile(ours, 0.5), o99 = percentile(ours, 0.99);
          const double f50 = percentile(floor, 0.5), f99 = percentile(floor, 0.99);
          for (auto [label, o, f] : {std::tuple{"p50", o50, f50}, std::tuple{"p99", o99, f99}}) {
            fmt::print("ipc no-op round trip (plugin:app|version, per call in batches of {}) {}: ours {:.3f} ms, floor {:.3f} ms, ratio {:.2f} "
                       "(goal <= 1.5)\n",
                       kBatch, label, o, f, o / f);
          }
          std::fflush(stdout);
          std::_Exit(0);
        }
        if (done % kBatch == 0) start = Clock::now();
        webkit_web_view_call_async_javascript_function(
            view, "return 1;", -1, nullptr, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer) {
              GError* error = nullptr;
              JSCValue* value =
                  webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
              if (error != nullptr) {
                fmt::print(stderr, "benchmark failed: {}\n", error->message);
                std::_Exit(1);
              }
              g_object_unref(value);
              if (++done % kBatch == 0 && done > kBatch * kWarmupBatches) {
                floor.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kBatch);
              }
              next_floor();
            },
            nullptr);
      };
      const std::string body = fmt::format(
          "const t = []; for (let b = 0; b < {}; b++) {{ const s = performance.now(); "
          "for (let i = 0; i < {}; i++) await window.__KAVEX__.invoke('plugin:app|version', {{}}); "
          "t.push((performance.now() - s) / {}); }} return JSON.stringify(t.slice({}));",
          kBatches, kBatch, kBatch, kWarmupBatches);
      webkit_web_view_call_async_javascript_function(
          view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
          +[](GObject* source, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (error != nullptr) {
              fmt::print(stderr, "benchmark failed: {}\n", error->message);
              std::_Exit(1);
            }
            gchar* text = jsc_value_to_string(value);
            for (const auto& t : nlohmann::json::parse(text)) ours.push_back(t.get<double>());
            g_free(text);
            g_object_unref(value);
            next_floor();
          },
          nullptr);
      return G_SOURCE_REMOVE;
    }, view);
  };
  char* argv[] = {const_cast<char*>("kavex"), nullptr};
  app::run(options, argv);
}

// A child of this program in `mode`; answers once it has painted, in milliseconds from the spawn.
double launch_to_paint(const std::string& self, const std::string& mode) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw bench::BenchError("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string flag = "--child=" + mode;
  char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(flag.c_str()), nullptr};
  pid_t pid = 0;
  const auto start = Clock::now();
  // A process group of its own: the web and network processes it starts go with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  const int rc = posix_spawn(&pid, self.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) throw bench::BenchError("spawn failed");
  std::string seen;
  char buf[64];
  ssize_t n = 0;
  while (seen.find("painted\n") == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0) seen.append(buf, std::size_t(n));
  const double ms = bench::elapsed_ms(start);
  close(out[0]);
  kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // Until the whole group is gone: a web process still ending would run into the next launch.
  for (int i = 0; i < 200 && kill(-pid, 0) == 0; ++i) usleep(10'000);
  if (seen.find("painted\n") == std::string::npos) throw bench::BenchError(mode + " child never painted");
  return ms;
}

// Starts Xvfb on a display it chooses; answers its pid (0 when a display is already set).
pid_t ensure_display() {
  if (getenv("DISPLAY") != nullptr && *getenv("DISPLAY") != '\0') return 0;
  int fds[2];
  if (pipe(fds) != 0) throw bench::BenchError("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const std::string fd = std::to_string(fds[1]);
  char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>(fd.c_str()),
                  const_cast<char*>("-screen"), const_cast<char*>("0"), const_cast<char*>("1400x1000x24"),
                  const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) throw bench::BenchError("no display and Xvfb cannot be started");
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) throw bench::BenchError("Xvfb did not report its display");
  setenv("DISPLAY", (":" + number).c_str(), 1);
  fmt::print("(no display: started Xvfb on :{})\n", number);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--child=floor") return bench::guarded_main([] { run_floor_child(); });
  if (mode == "--child=ours") run_ours_child();
  if (mode == "--child=ipc") run_ipc_child();
  pid_t xvfb = 0;
  const int rc = bench::guarded_main([&] {
    xvfb = ensure_display();
    // The benchmark's machine, as in the tests: no session bus, no DMA-BUF renderer.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    bench::ScratchDir scratch;  // a fresh XDG_DATA_HOME for every child
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    // The two launches alternate, a warm-up pair first: on a shared machine the load drifts over
    // a run, and five floors followed by five of ours would charge the drift to one side.
    std::vector<double> floors, ours_times;
    for (int i = 0; i < 6; ++i) {
      const double f = launch_to_paint(self, "floor");
      const double o = launch_to_paint(self, "ours");
      if (i == 0) continue;
      floors.push_back(f);
      ours_times.push_back(o);
    }
    std::ranges::sort(floors);
    std::ranges::sort(ours_times);
    const double floor = floors[floors.size() / 2];
    const double ours = ours_times[ours_times.size() / 2];
    bench::report_ratio("launch to first paint (embedded page vs empty page)", ours, floor, 1.3);
    const std::string flag = "--child=ipc";
    char* child_argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(flag.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, child_argv, environ) != 0) {
      throw bench::BenchError("spawn failed");
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw bench::BenchError("the IPC run failed");
  });
  if (xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
  return rc;
}
