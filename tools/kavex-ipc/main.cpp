// The headless driver: the application's start-up and command dispatch without a window, for
// tests and benchmarks. One JSON object a line on stdin, one answer line each on stdout; events
// and channel messages as their own lines whenever they come.
//
//   {"cmd": "get_nodes", "args": {...}}      -> {"ok": <result>} or {"err": "<text>"}
//   {"cmd": "name", "bytes": true}           a raw payload instead of arguments
//   {"dialog": "save", "request": {...}}     written when a command opens a native dialog, before
//                                            the next input line is read: "save" with
//                                            {"suggestedName", "filters": [{"name", "extensions"}]},
//                                            "folder" with {}
//   {"dialog": "save", "answer": "/path"}    answers the dialog; "answer": null, an answer of
//                                            another kind or any other line cancels it (that
//                                            line then runs next as a request); the end of input
//                                            while a dialog waits closes it without an answer
//
// On a start-up failure it prints the application's text and exits 101.
//
// Test seams, which the application has not: --search-endpoint URL and --reader-base URL point the
// web search and the page reader at local servers; --fetch-allow-loopback lets the page fetcher
// reach 127.0.0.1; --mcp-approval-timeout-ms N and --mcp-request-timeout-ms N shorten the MCP
// bridge's time limits. An unknown option exits 2.
//
// Telling protocol lines from log lines: every protocol line (an answer, an event, a channel
// message) is one JSON object and begins with "{". The commands' and the migrations' log
// lines share standard output, as in the application, but each begins with its own text (a
// bracketed tag such as "[ExportNodes]", or a word such as "Removed"), never with "{" and never
// with a value, and every value in it has its control characters escaped ("\n", "\r", "\t",
// "\u00XX"), so input cannot start a new line. A reader takes the lines that begin with "{" as
// the protocol and may print or drop the others.

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/incoming.hpp"
#include "commands/router.hpp"
#include "config/admission.hpp"
#include "core/json_writer.hpp"
#include "core/log_line.hpp"
#include "database/database.hpp"
#include "nodes/nodes.hpp"
#include "documents/web_research.hpp"
#include "mcp/state.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/secret_store.hpp"
#include "themes/themes.hpp"

namespace {

using kavex::commands::Answer;
using kavex::commands::error_answer;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

std::mutex g_out_mu;

// One line, written whole and flushed: answers, events and channel messages interleave from
// several threads.
void write_line(const std::string& line) {
  std::lock_guard lock(g_out_mu);
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::mutex g_in_mu;

bool read_line(std::string& line) {
  std::lock_guard lock(g_in_mu);
  return bool(std::getline(std::cin, line));
}

class DriverChannel : public kavex::core::Channel {
 public:
  explicit DriverChannel(std::string label) : label_(std::move(label)) {}
  bool send(std::string message_json) override {
    std::string line = "{\"channel\":";
    kavex::core::append_json_string(line, label_);
    line += ",\"message\":" + message_json + "}";
    write_line(line);
    return true;
  }

 private:
  std::string label_;
};

// The meeting point of the main thread, which owns stdin, and a worker that waits on a dialog.
// A dialog is answered by the next input line when that line is a dialog answer; any other line
// cancels the dialog and is kept to run as the next request, so no request is ever lost.
class Exchange {
 public:
  // Worker side: writes the dialog's request line, asks for the answer to a dialog of `kind` and
  // waits for it. An error when the input ended first.
  kavex::core::Result<std::optional<std::string>> ask(std::string_view kind, const OrderedJson& request) {
    const OrderedJson line{{"dialog", kind}, {"request", request}};
    write_line(line.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
    std::unique_lock lock(mu_);
    dialog_ = std::string(kind);
    reply_.reset();
    closed_ = false;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !dialog_; });
    if (closed_) return kavex::core::fail("the input ended while the dialog waited");
    return std::move(reply_);
  }

  // Main side: hands over the call's answer.
  void finish(Answer answer) {
    std::lock_guard lock(mu_);
    answer_ = std::move(answer);
    changed_.notify_all();
  }

  // Main side: waits for the answer, serving dialogs meanwhile from the input.
  Answer await(std::deque<std::string>& held_back) {
    std::unique_lock lock(mu_);
    for (;;) {
      changed_.wait(lock, [&] { return answer_ || dialog_; });
      if (answer_) {
        Answer done = std::move(*answer_);
        answer_.reset();
        return done;
      }
      const std::string kind = *dialog_;
      lock.unlock();
      std::string line;
      std::optional<std::string> reply;
      const bool got = read_line(line);
      if (got) {
        const Json parsed = kavex::commands::parse_incoming(line).value_or(Json());
        if (parsed.is_object() && parsed.contains("dialog")) {
          auto it = parsed.find("answer");
          if (parsed.value("dialog", "") == kind && it != parsed.end() && it->is_string()) {
            reply = it->get<std::string>();
          }
        } else {
          held_back.push_back(std::move(line));
        }
      }
      lock.lock();
      reply_ = std::move(reply);
      closed_ = !got;
      dialog_.reset();
      changed_.notify_all();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  // Guarded by mu_.
  std::optional<Answer> answer_;
  std::optional<std::string> dialog_;
  std::optional<std::string> reply_;
  bool closed_ = false;
};

class DriverApp : public kavex::core::AppHandle {
 public:
  explicit DriverApp(Exchange& exchange) : exchange_(exchange) {}

  void emit(std::string_view event, std::string payload_json) override {
    std::string line = "{\"event\":";
    kavex::core::append_json_string(line, event);
    line += ",\"payload\":" + payload_json + "}";
    write_line(line);
  }

  // The request as the window builds it: the proposed name and one filter named by the extension.
  kavex::core::Result<std::optional<std::string>> save_dialog(
      const kavex::core::SaveDialogRequest& request) override {
    OrderedJson filters = OrderedJson::array();
    if (!request.extension.empty()) {
      filters.push_back(
          OrderedJson{{"name", request.extension}, {"extensions", OrderedJson::array({request.extension})}});
    }
    return exchange_.ask("save", OrderedJson{{"suggestedName", request.suggested_name}, {"filters", filters}});
  }
  kavex::core::Result<std::optional<std::string>> folder_dialog() override {
    return exchange_.ask("folder", OrderedJson::object());
  }

 private:
  Exchange& exchange_;
};

std::string answer_line(const Answer& answer) {
  return answer.ok ? "{\"ok\":" + answer.json + "}" : "{\"err\":" + answer.json + "}";
}

}  // namespace

int main(int argc, char** argv) {
  // As the application starts: the hard descriptor limit, the secret store made ready.
  if (auto raised = kavex::platform::raise_descriptor_limit(); !raised) {
    kavex::core::print_line(stderr, "Cannot raise the limit of open files: {}", raised.error().text);
  }
  kavex::platform::prepare_secret_store();

  kavex::documents::ResearchOptions research;
  kavex::mcp::BridgeLimits bridge_limits;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--fetch-allow-loopback") {
      research.fetch_loopback = kavex::documents::LoopbackSeam::Allowed;
    } else if ((arg == "--search-endpoint" || arg == "--reader-base") && i + 1 < argc) {
      (arg == "--search-endpoint" ? research.search_endpoint : research.reader_base) = argv[++i];
    } else if ((arg == "--mcp-approval-timeout-ms" || arg == "--mcp-request-timeout-ms") && i + 1 < argc) {
      // Test seams: the bridge's time limits, shortened so that a test sees them pass.
      const std::chrono::milliseconds limit(std::strtoll(argv[++i], nullptr, 10));
      (arg == "--mcp-approval-timeout-ms" ? bridge_limits.approval_timeout : bridge_limits.request_timeout) = limit;
    } else {
      const std::string line = fmt::format("kavex-ipc: unknown option {}\n", arg);
      std::fwrite(line.data(), 1, line.size(), stderr);
      return 2;
    }
  }
  kavex::documents::set_research_options(std::move(research));

  // The start-up's steps after the migrations, as the application runs them.
  auto after_migrations = [](kavex::database::Pool& pool) -> kavex::database::DbResult<void> {
    if (auto seeded = kavex::themes::seed_builtin_themes(pool); !seeded) return seeded;
    return kavex::nodes::finish_interrupted_saves(pool);
  };
  if (auto opened = kavex::database::init_database({.after_migrations = after_migrations}); !opened) {
    kavex::core::print_line(stderr, "Failed to initialize database: {}", opened.error().display());
    return 101;
  }

  kavex::workspaces::WatcherState watcher;
  kavex::workspaces::LocksState locks;
  kavex::mcp::McpState mcp = kavex::mcp::new_mcp_state();
  mcp.bridge->limits = bridge_limits;
  Exchange exchange;
  DriverApp app(exchange);
  const kavex::commands::Supplied supplied{
      watcher, locks, mcp, app, [](const Json& reference) -> std::shared_ptr<kavex::core::Channel> {
        if (!reference.is_object()) return nullptr;
        auto it = reference.find("channel");
        if (it == reference.end() || !it->is_string()) return nullptr;
        return std::make_shared<DriverChannel>(it->get<std::string>());
      }};

  std::deque<std::string> held_back;  // requests that arrived while a dialog waited
  std::string line;
  while (!held_back.empty() ? (line = std::move(held_back.front()), held_back.pop_front(), true) : read_line(line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = kavex::commands::parse_incoming(line);
    if (!parsed && parsed.error() == kavex::core::JsonFault::TooDeep) {
      write_line(answer_line(error_answer(kavex::commands::kNestedTooDeeply)));
      continue;
    }
    Json request = parsed ? std::move(*parsed) : Json();
    if (!request.is_object()) {
      write_line(answer_line(error_answer("invalid request: not a JSON object")));
      continue;
    }
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) {
      write_line(answer_line(error_answer("invalid request: no \"cmd\"")));
      continue;
    }
    const std::string name = cmd->get<std::string>();
    kavex::commands::Payload payload = Json::object();
    if (auto bytes = request.find("bytes"); bytes != request.end() && bytes->is_boolean() && bytes->get<bool>()) {
      payload = kavex::commands::RawBytes{};
    } else if (auto args = request.find("args"); args != request.end()) {
      payload = std::move(*args);
    }
    // The window's admission for a local page of window "main". Built-in namespaces need a window,
    // which the driver has not.
    auto admitted = kavex::config::admit(kavex::config::local_main_call(name));
    if (!admitted) {
      write_line(answer_line(error_answer(admitted.error())));
      continue;
    }
    if (admitted->route != kavex::config::Admission::Route::OwnCommand) {
      write_line(answer_line(error_answer(name + " is not supported on this platform")));
      continue;
    }
    const bool routed = kavex::commands::invoke_router(
        name, std::move(payload), supplied, [&exchange](Answer answer) { exchange.finish(std::move(answer)); });
    write_line(answer_line(routed ? exchange.await(held_back) : kavex::commands::command_not_found(name)));
  }
  return 0;
}
