#pragma once
// The command router: the program's 93 commands, matched by name on the GTK main thread, each
// call run as one job on the blocking pool. The router does none of a command's work and keeps no
// record of calls: API keys and HTTP headers travel as arguments, so nothing of a call is logged.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands/app_handle.hpp"
#include "core/blocking_pool.hpp"
#include "mcp/state.hpp"
#include "workspaces/states.hpp"

namespace kavex::commands {

// The arguments of a call: one JSON object keyed by parameter, or a raw byte payload, which no
// command with parameters accepts.
struct RawBytes {
  std::string bytes;
};
using Payload = std::variant<nlohmann::json, RawBytes>;

// The outcome of a call: the result as JSON text, or the error's text.
struct Answer {
  bool ok = false;
  std::string json;  // ok: the result; else: the error text as a JSON string
  std::string error;  // the error text itself (empty when ok)
};
// Called once per routed call, on the worker that ran it; the shell posts it to its own thread.
using Responder = std::function<void(Answer)>;

// Turns the JSON value a call passed as a channel into the channel, or a reason it is none.
using ChannelResolver = std::function<std::shared_ptr<Channel>(const nlohmann::json& reference)>;

// What the shell supplies to the commands that declare it. One instance for the process.
struct Supplied {
  workspaces::WatcherState& watcher_state;
  workspaces::LocksState& locks_state;
  mcp::McpState& mcp_state;
  AppHandle& app;
  ChannelResolver channels;
};

// The position of `name` in the table, or -1. Exact and case-sensitive; allocates nothing.
int find_command(std::string_view name);
// The 93 names, in the table's (sorted) order.
std::span<const std::string_view> command_names();

// Matches `name`; on a match, starts the command as one job on `pool` and returns true at once
// (the job answers through `respond`). On no match returns false and answers nothing: the shell
// rejects the call with "Command {} not found".
bool invoke_router(std::string_view name, Payload payload, const Supplied& supplied, Responder respond,
                   core::BlockingPool& pool = core::BlockingPool::shared());

// The shell's own answer for a name that matches nothing.
Answer command_not_found(std::string_view name);

}  // namespace kavex::commands
