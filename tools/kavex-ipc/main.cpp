// The headless driver: the application's start-up and command dispatch without a window, for
// tests and benchmarks. One JSON object a line on stdin, one answer line each on stdout; events
// and channel messages as their own lines whenever they come.
//
//   {"cmd": "get_nodes", "args": {...}}      -> {"ok": <result>} or {"err": "<text>"}
//   {"cmd": "name", "bytes": true}           a raw payload instead of arguments
//   {"dialog": "save", "answer": "/path"}    answers a native dialog a command opened
//
// On a start-up failure it prints the application's text and exits 101.

#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/router.hpp"
#include "core/json_writer.hpp"
#include "database/database.hpp"

namespace {

using kavex::commands::Answer;
using Json = nlohmann::json;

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

class DriverChannel : public kavex::commands::Channel {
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

class DriverApp : public kavex::commands::AppHandle {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::string line = "{\"event\":";
    kavex::core::append_json_string(line, event);
    line += ",\"payload\":" + payload_json + "}";
    write_line(line);
  }

  std::optional<std::string> save_dialog(const kavex::commands::SaveDialogRequest&) override {
    return answer_of("save");
  }
  std::optional<std::string> folder_dialog() override { return answer_of("folder"); }

 private:
  // The next input line answers the dialog; anything but a text answer counts as cancelled.
  std::optional<std::string> answer_of(std::string_view kind) {
    std::string line;
    if (!read_line(line)) return std::nullopt;
    auto reply = Json::parse(line, nullptr, false);
    if (!reply.is_object() || reply.value("dialog", "") != kind) return std::nullopt;
    auto it = reply.find("answer");
    if (it == reply.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
};

std::string answer_line(const Answer& answer) {
  return answer.ok ? "{\"ok\":" + answer.json + "}" : "{\"err\":" + answer.json + "}";
}

Answer error_answer(const std::string& text) {
  Answer answer;
  kavex::core::append_json_string(answer.json, text);
  answer.error = text;
  return answer;
}

}  // namespace

int main() {
  if (auto opened = kavex::database::init_database(); !opened) {
    const std::string line = fmt::format("Failed to initialize database: {}\n", opened.error().display());
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 101;
  }

  kavex::workspaces::WatcherState watcher;
  kavex::workspaces::LocksState locks;
  kavex::mcp::McpState mcp = kavex::mcp::new_mcp_state();
  DriverApp app;
  const kavex::commands::Supplied supplied{
      watcher, locks, mcp, app, [](const Json& reference) -> std::shared_ptr<kavex::commands::Channel> {
        if (!reference.is_object()) return nullptr;
        auto it = reference.find("channel");
        if (it == reference.end() || !it->is_string()) return nullptr;
        return std::make_shared<DriverChannel>(it->get<std::string>());
      }};

  std::string line;
  while (read_line(line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = Json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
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
    std::promise<Answer> done;
    auto answered = done.get_future();
    const bool routed = kavex::commands::invoke_router(
        name, std::move(payload), supplied, [&done](Answer answer) { done.set_value(std::move(answer)); });
    write_line(answer_line(routed ? answered.get() : kavex::commands::command_not_found(name)));
  }
  return 0;
}
