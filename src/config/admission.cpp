// The grant set and the admission of IPC calls. The table is this program's permission choice
// resolved to single commands: every key for the window "main" and our own origin only.

#include "config/admission.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kavex::config {

namespace {

constexpr std::string_view kMainPattern[] = {kMainWindowLabel};
constexpr Grant kStandard{GrantOrigin::Local, kMainPattern, {}, std::nullopt};
constexpr Grant kOnce[] = {kStandard};
// Two of the granted permissions name these four commands; each brings its own grant.
constexpr Grant kTwice[] = {kStandard, kStandard};

constexpr GrantedCommand kAllowed[] = {
    {"plugin:app|bundle_type", kOnce},
    {"plugin:app|host_version", kOnce},
    {"plugin:app|identifier", kOnce},
    {"plugin:app|name", kOnce},
    {"plugin:app|register_listener", kOnce},
    {"plugin:app|remove_listener", kOnce},
    {"plugin:app|supports_multiple_windows", kOnce},
    {"plugin:app|version", kOnce},
    {"plugin:clipboard-manager|read_text", kOnce},
    {"plugin:clipboard-manager|write_text", kOnce},
    {"plugin:dialog|message", kOnce},
    {"plugin:dialog|open", kOnce},
    {"plugin:dialog|save", kOnce},
    {"plugin:event|emit", kOnce},
    {"plugin:event|emit_to", kOnce},
    {"plugin:event|listen", kOnce},
    {"plugin:event|unlisten", kOnce},
    {"plugin:fs|exists", kTwice},
    {"plugin:fs|mkdir", kTwice},
    {"plugin:fs|read_dir", kTwice},
    {"plugin:fs|read_file", kOnce},
    {"plugin:fs|read_text_file", kTwice},
    {"plugin:fs|read_text_file_lines", kOnce},
    {"plugin:fs|read_text_file_lines_next", kOnce},
    {"plugin:fs|scope-app-index", kOnce},
    {"plugin:fs|scope-app-recursive", kOnce},
    {"plugin:fs|write_text_file", kOnce},
    {"plugin:image|from_bytes", kOnce},
    {"plugin:image|from_path", kOnce},
    {"plugin:image|new", kOnce},
    {"plugin:image|rgba", kOnce},
    {"plugin:image|size", kOnce},
    {"plugin:menu|append", kOnce},
    {"plugin:menu|create_default", kOnce},
    {"plugin:menu|get", kOnce},
    {"plugin:menu|insert", kOnce},
    {"plugin:menu|is_checked", kOnce},
    {"plugin:menu|is_enabled", kOnce},
    {"plugin:menu|items", kOnce},
    {"plugin:menu|new", kOnce},
    {"plugin:menu|popup", kOnce},
    {"plugin:menu|prepend", kOnce},
    {"plugin:menu|remove", kOnce},
    {"plugin:menu|remove_at", kOnce},
    {"plugin:menu|set_accelerator", kOnce},
    {"plugin:menu|set_as_app_menu", kOnce},
    {"plugin:menu|set_as_help_menu_for_nsapp", kOnce},
    {"plugin:menu|set_as_window_menu", kOnce},
    {"plugin:menu|set_as_windows_menu_for_nsapp", kOnce},
    {"plugin:menu|set_checked", kOnce},
    {"plugin:menu|set_enabled", kOnce},
    {"plugin:menu|set_icon", kOnce},
    {"plugin:menu|set_text", kOnce},
    {"plugin:menu|text", kOnce},
    {"plugin:path|basename", kOnce},
    {"plugin:path|dirname", kOnce},
    {"plugin:path|extname", kOnce},
    {"plugin:path|is_absolute", kOnce},
    {"plugin:path|join", kOnce},
    {"plugin:path|normalize", kOnce},
    {"plugin:path|resolve", kOnce},
    {"plugin:path|resolve_directory", kOnce},
    {"plugin:process|restart", kOnce},
    {"plugin:resources|close", kOnce},
    {"plugin:shell|open", kOnce},
    {"plugin:tray|get_by_id", kOnce},
    {"plugin:tray|new", kOnce},
    {"plugin:tray|remove_by_id", kOnce},
    {"plugin:tray|set_icon", kOnce},
    {"plugin:tray|set_icon_as_template", kOnce},
    {"plugin:tray|set_icon_with_as_template", kOnce},
    {"plugin:tray|set_menu", kOnce},
    {"plugin:tray|set_show_menu_on_left_click", kOnce},
    {"plugin:tray|set_temp_dir_path", kOnce},
    {"plugin:tray|set_title", kOnce},
    {"plugin:tray|set_tooltip", kOnce},
    {"plugin:tray|set_visible", kOnce},
    {"plugin:updater|check", kOnce},
    {"plugin:updater|download", kOnce},
    {"plugin:updater|download_and_install", kOnce},
    {"plugin:updater|install", kOnce},
    {"plugin:webview|get_all_webviews", kOnce},
    {"plugin:webview|internal_toggle_devtools", kOnce},
    {"plugin:webview|set_webview_zoom", kOnce},
    {"plugin:webview|webview_position", kOnce},
    {"plugin:webview|webview_size", kOnce},
    {"plugin:window|activity_name", kOnce},
    {"plugin:window|available_monitors", kOnce},
    {"plugin:window|current_monitor", kOnce},
    {"plugin:window|cursor_position", kOnce},
    {"plugin:window|get_all_windows", kOnce},
    {"plugin:window|inner_position", kOnce},
    {"plugin:window|inner_size", kOnce},
    {"plugin:window|internal_toggle_maximize", kOnce},
    {"plugin:window|is_always_on_top", kOnce},
    {"plugin:window|is_closable", kOnce},
    {"plugin:window|is_decorated", kOnce},
    {"plugin:window|is_enabled", kOnce},
    {"plugin:window|is_focused", kOnce},
    {"plugin:window|is_fullscreen", kOnce},
    {"plugin:window|is_maximizable", kOnce},
    {"plugin:window|is_maximized", kOnce},
    {"plugin:window|is_minimizable", kOnce},
    {"plugin:window|is_minimized", kOnce},
    {"plugin:window|is_resizable", kOnce},
    {"plugin:window|is_visible", kOnce},
    {"plugin:window|monitor_from_point", kOnce},
    {"plugin:window|outer_position", kOnce},
    {"plugin:window|outer_size", kOnce},
    {"plugin:window|primary_monitor", kOnce},
    {"plugin:window|scale_factor", kOnce},
    {"plugin:window|scene_identifier", kOnce},
    {"plugin:window|theme", kOnce},
    {"plugin:window|title", kOnce},
};
static_assert(std::size(kAllowed) == 114);
static_assert(std::ranges::is_sorted(kAllowed, {}, &GrantedCommand::key));
static_assert(std::ranges::adjacent_find(kAllowed, {}, &GrantedCommand::key) == std::end(kAllowed));

constexpr NamespaceScope kNamespaceScopes[] = {{"fs", {}}};

constexpr GrantSet kGrantSet{kAllowed, {}, kNamespaceScopes, false};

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

const GrantSet& grant_set() { return kGrantSet; }

std::span<const std::string_view> builtin_namespaces() { return kBuiltinNamespaces; }

CallContext local_main_call(std::string_view command_name) {
  return CallContext{command_name, kMainWindowLabel, kMainWindowLabel, true, true};
}

core::Result<Admission, std::string> admit(const CallContext& call, const GrantSet& grants) {
  const std::string_view name = call.command_name;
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
