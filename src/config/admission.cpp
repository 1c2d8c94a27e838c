// The admission of IPC calls. The grant set is generated at build time from the application's
// permission references (data/permissions/application.txt) resolved through the catalogues:
// every key for the window "main" and our own origin only.

#include "config/admission.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/catalogues_tables.hpp"

namespace kavex::config {

namespace {

// Every built-in namespace the shell has, granted commands or not; "core" holds no command.
constexpr std::string_view kBuiltinNamespaces[] = {
    "app",  "clipboard-manager", "dialog",  "event",     "fs",    "image",   "menu",    "opener",
    "path", "process",           "resources", "shell",   "tray",  "updater", "webview", "window",
};
static_assert(std::ranges::is_sorted(kBuiltinNamespaces));

// Directory scope identifiers that stand among the granted keys although the file-system
// namespace has no command of that name: admitted, then answered "Command {} not found".
constexpr std::string_view kKeysWithoutCommand[] = {"plugin:fs|scope-app-index",
                                                    "plugin:fs|scope-app-recursive"};

const GrantedCommand* find(std::span<const GrantedCommand> table, std::string_view key) {
  const auto it = std::ranges::lower_bound(table, key, {}, &GrantedCommand::key);
  return it != table.end() && it->key == key ? &*it : nullptr;
}

bool any_matches(std::span<const std::string_view> patterns, std::string_view label) {
  return std::ranges::find(patterns, label) != patterns.end();
}

bool grant_matches(const Grant& grant, const CallContext& call) {
  // A remote grant would need a URL pattern for the page; no grant here is remote, so none ever
  // matches a remote call, and a local call is matched by local grants only.
  if (grant.origin != GrantOrigin::Local || !call.local_origin) return false;
  return any_matches(grant.webview_patterns, call.webview_label) ||
         any_matches(grant.window_patterns, call.window_label);
}

std::string not_allowed(std::string_view name) {
  return fmt::format("Command {} not allowed by ACL", name);
}

}  // namespace

const GrantSet& grant_set() { return generated::application_grant_set(); }

std::span<const std::string_view> builtin_namespaces() { return kBuiltinNamespaces; }

CallContext local_main_call(std::string_view command_name) {
  return CallContext{command_name, kMainWindowLabel, kMainWindowLabel, true, true};
}

core::Result<Admission, std::string> admit(const CallContext& call, const GrantSet& grants) {
  const std::string_view name = call.command_name;
  // A subframe, sandboxed or of our own origin, gets no command at all: it did not come with the
  // page, and what it can post, it can post without the page knowing.
  if (!call.main_frame) return std::unexpected(not_allowed(name));
  constexpr std::string_view kPlugin = "plugin:";
  if (!name.starts_with(kPlugin) && !grants.checks_own_commands) {
    // Our own commands reach the router only from our own page, top frame, window "main".
    if (call.local_origin && call.main_frame && call.window_label == kMainWindowLabel) {
      return Admission{Admission::Route::OwnCommand, {}, name, {}, nullptr};
    }
    return std::unexpected(not_allowed(name));
  }

  std::string_view namespace_name, command;
  if (name.starts_with(kPlugin)) {
    const std::string_view rest = name.substr(kPlugin.size());
    const auto bar = rest.find('|');
    namespace_name = rest.substr(0, bar);
    if (bar != std::string_view::npos) command = rest.substr(bar + 1, rest.find('|', bar + 1) - bar - 1);
  }
  if (name == kChannelFetchCommand) {
    return Admission{Admission::Route::ChannelFetch, namespace_name, command, {}, nullptr};
  }

  if (const auto* denied = find(grants.denied, name)) {
    const bool applies = std::ranges::any_of(denied->grants, [&](const Grant& g) {
      return g.origin == GrantOrigin::Local ? call.local_origin : !call.local_origin;
    });
    if (applies) return std::unexpected(not_allowed(name));
  }
  const auto* allowed = find(grants.allowed, name);
  if (!allowed) return std::unexpected(not_allowed(name));
  std::vector<Grant> matching;
  for (const auto& grant : allowed->grants) {
    if (grant_matches(grant, call)) matching.push_back(grant);
  }
  if (matching.empty()) return std::unexpected(not_allowed(name));

  if (!name.starts_with(kPlugin)) {
    return Admission{Admission::Route::OwnCommand, {}, name, std::move(matching), nullptr};
  }
  if (!std::ranges::binary_search(kBuiltinNamespaces, namespace_name)) {
    return std::unexpected(fmt::format("plugin {} not found", namespace_name));
  }
  if (std::ranges::find(kKeysWithoutCommand, name) != std::end(kKeysWithoutCommand)) {
    return std::unexpected(fmt::format("Command {} not found", command));
  }
  const auto scope = std::ranges::find(grants.namespace_scopes, namespace_name, &NamespaceScope::name);
  return Admission{Admission::Route::Builtin, namespace_name, command, std::move(matching),
                   scope == grants.namespace_scopes.end() ? nullptr : &scope->scope};
}

}  // namespace kavex::config
