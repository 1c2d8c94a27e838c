#pragma once
// The command router: the program's 94 commands, matched by name on the GTK main thread, each
// call run as one job on the blocking pool. The router does none of a command's work and keeps no
// record of calls: API keys and HTTP headers travel as arguments, so nothing of a call is logged.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/app_handle.hpp"
#include "core/blocking_pool.hpp"
#include "core/json_writer.hpp"
#include "database/pool.hpp"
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
// The answer of a failed call: `text` as its error, and as a JSON string its JSON. The router, the
// shell and the tools that speak for them answer every failure this one way.
inline Answer error_answer(std::string_view text) {
  Answer answer;
  core::append_json_string(answer.json, text);
  answer.error = std::string(text);
  return answer;
}

// Called once per routed call, on the worker that ran it; the shell posts it to its own thread.
using Responder = std::function<void(Answer)>;

// Turns the JSON value a call passed as a channel into the channel, or a reason it is none.
using ChannelResolver = std::function<std::shared_ptr<core::Channel>(const nlohmann::json& reference)>;

// What the shell supplies to the commands that declare it. One instance for the process.
struct Supplied {
  workspaces::WatcherState& watcher_state;
  workspaces::LocksState& locks_state;
  mcp::McpState& mcp_state;
  core::AppHandle& app;
  ChannelResolver channels;
  // The database the bodies run on. Null: the published pool (tests give one of their own).
  database::Pool* database = nullptr;
};

// The position of `name` in the table, or -1. Exact and case-sensitive; allocates nothing.
int find_command(std::string_view name);
// The 94 names, in the table's (sorted) order.
std::span<const std::string_view> command_names();

// One parameter as the router reads it, for checking the interface's declared contracts.
struct ParamShape {
  std::string_view key;
  // "string", "number", "integer", "boolean", "string[]", "u8[]", "record", "channel", or
  // "supplied" for what the shell supplies and the payload never carries.
  std::string_view kind;
  std::string_view record;  // the record's name when the kind is "record"
  bool required;            // else an absent key and null both mean none
};
// The parameters of the command at `index` (from find_command), in the order they are read.
std::span<const ParamShape> command_params(int index);

// Matches `name`; on a match, starts the command as one job on `pool` and returns true at once
// (the job answers through `respond`). On no match returns false and answers nothing: the shell
// rejects the call with "Command {} not found".
bool invoke_router(std::string_view name, Payload payload, const Supplied& supplied, Responder respond,
                   core::BlockingPool& pool = core::BlockingPool::shared());

// The shell's own answer for a name that matches nothing.
Answer command_not_found(std::string_view name);

}  // namespace kavex::commands
