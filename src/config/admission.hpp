#pragma once
// Which IPC calls a page may make. Run `admit` first for every call from the web view, before any
// command code runs. Static tables, no state between calls: any thread, no lock.
//
// A name beginning "plugin:" is a built-in command "plugin:<namespace>|<command>"; it runs only
// when its exact key (byte-wise, case-sensitive) is one of the 114 keys of grant_set(), and the
// call comes from a page of our own origin in the window "main". Any other name is one of the
// program's own commands: admitted only from our own origin in the window "main", and then handed
// to the command router, which answers "Command {} not found" for a name it does not carry.
// "plugin:__HOST_CHANNEL__|fetch" is admitted without a grant. A call that does not come from the
// top frame is refused whatever its name.
//
// Refusal texts (the page's promise is rejected with them, nothing runs):
//   "Command {full name} not allowed by ACL"  no grant matches, an own command from elsewhere, or
//                                             any call that is not the top frame's
//   "plugin {namespace} not found"            a granted key whose namespace the shell lacks
//   "Command {command} not found"             a granted key its namespace does not carry
//                                             (plugin:fs|scope-app-index, ...-recursive)

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace kavex::config {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kChannelFetchCommand = "plugin:__HOST_CHANNEL__|fetch";

// Where a grant may be used from. Every grant here is Local (our own origin).
enum class GrantOrigin { Local, Remote };

struct Grant {
  GrantOrigin origin = GrantOrigin::Local;
  std::span<const std::string_view> window_patterns;   // whole-label, case-sensitive matches
  std::span<const std::string_view> webview_patterns;  // either list matching is enough
  std::optional<std::uint64_t> scope_number;           // never set here
};

// Path patterns handed to a namespace's commands. The only entry, "fs", is empty: it admits no
// path at all (never read as unrestricted).
struct GrantScope {
  std::span<const std::string_view> allow;
  std::span<const std::string_view> deny;
};

struct GrantedCommand {
  std::string_view key;  // "plugin:window|inner_size"
  std::span<const Grant> grants;
};

struct NamespaceScope {
  std::string_view name;  // "fs"
  GrantScope scope;
};

// All spans sorted by key, byte-wise.
struct GrantSet {
  std::span<const GrantedCommand> allowed;  // 114 keys, each with 1 or 2 grants
  std::span<const GrantedCommand> denied;   // empty
  std::span<const NamespaceScope> namespace_scopes;  // {"fs", empty}
  bool checks_own_commands = false;
};

// This program's grant set: "plugin:app|bundle_type" first, "plugin:window|title" last.
const GrantSet& grant_set();

// Namespaces the shell carries (the built-in ones, with or without a granted command), sorted.
std::span<const std::string_view> builtin_namespaces();

// One IPC call as the shell sees it. The views must outlive the call to `admit`.
struct CallContext {
  std::string_view command_name;
  std::string_view window_label;   // the window hosting the calling web view
  std::string_view webview_label;
  bool local_origin = false;  // the calling page was loaded from kavex://localhost
  bool main_frame = false;    // the call came from the top-level frame, not an iframe
};

// A local page's call in the main frame of window "main" (what the headless driver uses).
CallContext local_main_call(std::string_view command_name);

struct Admission {
  enum class Route {
    OwnCommand,    // hand `command_name` to the command router
    Builtin,       // hand (namespace_name, command) to the built-in namespace
    ChannelFetch,  // the shell's channel fetch; no grant attached
  };
  Route route = Route::OwnCommand;
  std::string_view namespace_name;  // Builtin/ChannelFetch: "window"
  std::string_view command;         // Builtin/ChannelFetch: "inner_size"; OwnCommand: full name
  std::vector<Grant> grants;        // Builtin: the matching grants, copied, in list order
  const GrantScope* namespace_scope = nullptr;  // Builtin in "fs": the empty fs scope
};

// Admits or refuses one call against `grants` (this program's set by default). The views in the
// Admission point into `call.command_name` and the static tables.
core::Result<Admission, std::string> admit(const CallContext& call,
                                           const GrantSet& grants = grant_set());

}  // namespace kavex::config
