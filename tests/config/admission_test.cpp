/*
 * Checks which calls from a page the shell lets through, and with what result. admit() takes a
 * command name together with the window, webview, origin and frame it came from, and gives either
 * a route with its namespace, command and matching grants, or a refusal text. Names starting with
 * "plugin:" need a grant, the channel fetch aside, while other names are the application's own and
 * go on to the router. The tests compare the program's grant set with the key list kept in this
 * file, then run tables of calls through admit(), and one test passes a small grant set of its
 * own. A change to the granted permissions has to be carried into the key list, the counts and the
 * tables together.
 */
#include "config/admission.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace kavex::config {
namespace {

using Route = Admission::Route;

// Judges name in the place that call describes. The name inside call is ignored, so one context
// can serve several names and callers leave it empty. Success becomes the word "admitted", which
// lets a single table column hold either outcome.
std::string refusal(std::string_view name, const CallContext& call) {
  auto admitted = admit(CallContext{name, call.window_label, call.webview_label, call.local_origin,
                                    call.main_frame});
  return admitted ? std::string("admitted") : admitted.error();
}

TEST(GrantSet, HoldsTheGrantedKeysInByteOrder) {
  const auto& set = grant_set();
  // Fatal, since front() and back() below need a set that is not empty.
  ASSERT_EQ(set.allowed.size(), 114u);
  EXPECT_EQ(set.allowed.front().key, "plugin:app|bundle_type");
  EXPECT_EQ(set.allowed.back().key, "plugin:window|title");
  EXPECT_TRUE(std::ranges::is_sorted(set.allowed, {}, &GrantedCommand::key));
  EXPECT_TRUE(set.denied.empty());
  // With this flag false, the application's own commands need no grant of their own, although the
  // window, origin and frame they come from still count.
  EXPECT_FALSE(set.checks_own_commands);

  std::size_t grants = 0;
  std::map<std::string, int> per_namespace;
  for (const auto& entry : set.allowed) {
    SCOPED_TRACE(entry.key);
    grants += entry.grants.size();
    for (const auto& grant : entry.grants) {
      EXPECT_EQ(grant.origin, GrantOrigin::Local);
      // Fatal, because the next line reads the first pattern. Each grant names exactly the window
      // "main" and no webview, which is why the webview label makes no difference to the program's
      // own set.
      ASSERT_EQ(grant.window_patterns.size(), 1u);
      EXPECT_EQ(grant.window_patterns[0], "main");
      EXPECT_TRUE(grant.webview_patterns.empty());
      EXPECT_FALSE(grant.scope_number.has_value());
    }
    // "plugin:" is 7 characters long, so the namespace runs from index 7 up to the bar. In
    // "plugin:app|name" the bar is at 10, and 10 - 7 leaves the 3 characters of "app".
    const auto ns = entry.key.substr(7, entry.key.find('|') - 7);
    ++per_namespace[std::string(ns)];
  }
  // 114 keys with one grant each, plus a second grant for the four keys in kTwiceGranted, make
  // 118.
  EXPECT_EQ(grants, 118u);
  // The numbers count keys, not grants, and add up to 114. The 10 for "fs" include the two
  // scope-app keys, which are in the set but are never admitted as commands.
  const std::map<std::string, int> expected{
      {"app", 8},   {"clipboard-manager", 2}, {"dialog", 3},   {"event", 4},   {"fs", 10},
      {"image", 5}, {"menu", 22},             {"path", 8},     {"process", 1}, {"resources", 1},
      {"shell", 1}, {"tray", 12},             {"updater", 4},  {"webview", 5}, {"window", 28},
  };
  EXPECT_EQ(per_namespace, expected);

  // Only "fs" has a scope, and both of its lists are empty. An admitted file-system call therefore
  // still carries a scope that allows no path.
  ASSERT_EQ(set.namespace_scopes.size(), 1u);
  EXPECT_EQ(set.namespace_scopes[0].name, "fs");
  EXPECT_TRUE(set.namespace_scopes[0].scope.allow.empty());
  EXPECT_TRUE(set.namespace_scopes[0].scope.deny.empty());
}

// A "plugin:" name has to match a granted key exactly: another case, a trailing space or a second
// bar each lead to a refusal that repeats the name as it was sent. A name without that prefix is
// admitted even if no such command exists, as "Get_nodes" and the empty name show, because finding
// it is the router's task. The two scope-app keys get a "not found" text with the bare command in
// it, although the set lists them.
TEST(Admission, LocalMainWindowCalls) {
  static constexpr struct {
    std::string_view name;
    std::string_view outcome;  // "admitted" or the refusal text
  } kCases[] = {
      {"plugin:window|inner_size", "admitted"},
      {"plugin:window|internal_toggle_maximize", "admitted"},
      {"plugin:window|set_title", "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {"plugin:window|toggle_maximize", "Command plugin:window|toggle_maximize not allowed by ACL"},
      {"plugin:fs|write_text_file", "admitted"},
      {"plugin:fs|write_file", "Command plugin:fs|write_file not allowed by ACL"},
      {"plugin:fs|read", "Command plugin:fs|read not allowed by ACL"},
      {"plugin:fs|remove", "Command plugin:fs|remove not allowed by ACL"},
      {"plugin:fs|watch", "Command plugin:fs|watch not allowed by ACL"},
      {"plugin:process|restart", "admitted"},
      {"plugin:process|exit", "Command plugin:process|exit not allowed by ACL"},
      {"plugin:shell|open", "admitted"},
      {"plugin:shell|execute", "Command plugin:shell|execute not allowed by ACL"},
      {"plugin:shell|spawn", "Command plugin:shell|spawn not allowed by ACL"},
      {"plugin:shell|kill", "Command plugin:shell|kill not allowed by ACL"},
      {"plugin:shell|stdin_write", "Command plugin:shell|stdin_write not allowed by ACL"},
      {"plugin:opener|open_url", "Command plugin:opener|open_url not allowed by ACL"},
      {"plugin:opener|open_path", "Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:webview|set_webview_zoom", "admitted"},
      {"plugin:webview|set_webview_size", "Command plugin:webview|set_webview_size not allowed by ACL"},
      {"plugin:app|version", "admitted"},
      {"plugin:App|version", "Command plugin:App|version not allowed by ACL"},
      {"plugin:app|Version", "Command plugin:app|Version not allowed by ACL"},
      {"plugin:app|version|x", "Command plugin:app|version|x not allowed by ACL"},
      {"plugin:app|version ", "Command plugin:app|version  not allowed by ACL"},
      {"plugin:app", "Command plugin:app not allowed by ACL"},
      {"plugin:", "Command plugin: not allowed by ACL"},
      {"plugin:nosuch|thing", "Command plugin:nosuch|thing not allowed by ACL"},  // unknown plugin
      {"plugin:updater|install", "admitted"},  // admitted; the updater answers not supported
      {"plugin:fs|scope-app-index", "Command scope-app-index not found"},
      {"plugin:fs|scope-app-recursive", "Command scope-app-recursive not found"},
      {"get_themes", "admitted"},
      {"Get_nodes", "admitted"},  // the router answers "Command Get_nodes not found"
      {"", "admitted"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // local_main_call({}) supplies only the place, the local main window; refusal() puts the name
    // in.
    EXPECT_EQ(refusal(c.name, local_main_call({})), c.outcome);
  }
}

// An admitted built-in call carries the key split at the bar, each grant that matched, and the
// scope of its namespace if it has one. read_text_file and mkdir show two grants because two
// permissions name them.
TEST(Admission, BuiltinCarriesNamespaceCommandAndGrants) {
  static constexpr struct {
    std::string_view name;
    std::string_view ns;
    std::string_view command;
    std::size_t grants;
    bool fs_scope;
  } kCases[] = {
      {"plugin:window|inner_size", "window", "inner_size", 1, false},
      {"plugin:fs|read_text_file", "fs", "read_text_file", 2, true},
      {"plugin:fs|read_file", "fs", "read_file", 1, true},
      {"plugin:fs|mkdir", "fs", "mkdir", 2, true},
      {"plugin:clipboard-manager|write_text", "clipboard-manager", "write_text", 1, false},
      {"plugin:dialog|open", "dialog", "open", 1, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto admitted = admit(local_main_call(c.name));
    // Fatal, because the lines below read through the result, which holds only an error when the
    // call was refused.
    ASSERT_TRUE(admitted.has_value()) << admitted.error();
    EXPECT_EQ(admitted->route, Route::Builtin);
    EXPECT_EQ(admitted->namespace_name, c.ns);
    EXPECT_EQ(admitted->command, c.command);
    EXPECT_EQ(admitted->grants.size(), c.grants);
    if (c.fs_scope) {
      // A null pointer means that the namespace has no scope at all, which differs from a scope
      // with empty lists, so the pointer is checked before it is followed.
      ASSERT_NE(admitted->namespace_scope, nullptr);
      EXPECT_TRUE(admitted->namespace_scope->allow.empty());  // no path is admitted
    } else {
      EXPECT_EQ(admitted->namespace_scope, nullptr);
    }
  }
}

TEST(Admission, OwnCommandGoesToTheRouterUnderItsFullName) {
  auto admitted = admit(local_main_call("get_themes"));
  ASSERT_TRUE(admitted.has_value());
  EXPECT_EQ(admitted->route, Route::OwnCommand);
  // Unlike a built-in call, the name is not split: the router gets it whole.
  EXPECT_EQ(admitted->command, "get_themes");
  EXPECT_TRUE(admitted->grants.empty());
}

// Changes one property of the place at a time and sends a built-in and an own command from it.
// Both columns agree in every row: although own commands need no grant, they too are refused
// outside the window labelled exactly "main", from another origin or from a subframe. "Main" and
// "main-2" show that neither case nor a prefix is forgiven.
TEST(Admission, WhereTheCallComesFrom) {
  static constexpr struct {
    std::string_view window;
    std::string_view webview;
    bool local;
    bool main_frame;
    std::string_view builtin;  // outcome of plugin:app|version
    std::string_view own;      // outcome of get_themes
  } kCases[] = {
      {"main", "main", true, true, "admitted", "admitted"},
      // Only the window label counts: no grant has a webview pattern.
      {"main", "other", true, true, "admitted", "admitted"},
      {"other", "main", true, true, "Command plugin:app|version not allowed by ACL",
       "Command get_themes not allowed by ACL"},
      {"Main", "main", true, true, "Command plugin:app|version not allowed by ACL",
       "Command get_themes not allowed by ACL"},
      {"main-2", "main", true, true, "Command plugin:app|version not allowed by ACL",
       "Command get_themes not allowed by ACL"},
      // A page of another origin, even in the window "main".
      {"main", "main", false, true, "Command plugin:app|version not allowed by ACL",
       "Command get_themes not allowed by ACL"},
      // Nothing from a subframe: it could post without the page knowing.
      {"main", "main", true, false, "Command plugin:app|version not allowed by ACL",
       "Command get_themes not allowed by ACL"},
      {"main", "main", false, false, "Command plugin:app|version not allowed by ACL",
       "Command get_themes not allowed by ACL"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.window << "/" << c.webview << " local=" << c.local
                                    << " main_frame=" << c.main_frame);
    // The name stays empty because refusal() fills it in, so the same context serves both
    // commands.
    const CallContext call{{}, c.window, c.webview, c.local, c.main_frame};
    EXPECT_EQ(refusal("plugin:app|version", call), c.builtin);
    EXPECT_EQ(refusal("get_themes", call), c.own);
  }
}

// The channel fetch passes from another window and from another origin, and with no grants to
// carry. The frame still counts: the last check sends it from a subframe of the local main window
// and is refused.
TEST(Admission, ChannelFetchNeedsNoGrant) {
  const CallContext kCalls[] = {
      local_main_call({}),
      {{}, "other", "other", true, true},
      {{}, "main", "main", false, true},
  };
  for (const auto& call : kCalls) {
    // Copies the place but not the name, since the contexts above leave their names empty.
    auto admitted = admit(CallContext{kChannelFetchCommand, call.window_label, call.webview_label,
                                      call.local_origin, call.main_frame});
    ASSERT_TRUE(admitted.has_value());
    EXPECT_EQ(admitted->route, Route::ChannelFetch);
    EXPECT_EQ(admitted->namespace_name, "__HOST_CHANNEL__");
    EXPECT_EQ(admitted->command, "fetch");
    EXPECT_TRUE(admitted->grants.empty());
  }
  EXPECT_EQ(refusal(kChannelFetchCommand, {{}, "main", "main", true, false}),
            "Command plugin:__HOST_CHANNEL__|fetch not allowed by ACL");
}

// Runs through the program's own set, so a newly granted key is covered without a new row. Each
// key is tried from the local main window, from another window and from another origin.
TEST(Admission, EveryGrantedKeyIsAdmittedOnlyFromTheMainWindow) {
  for (const auto& entry : grant_set().allowed) {
    SCOPED_TRACE(entry.key);
    auto admitted = admit(local_main_call(entry.key));
    // These two keys are refused even from the main window, so the checks below do not apply to
    // them.
    if (entry.key.starts_with("plugin:fs|scope-app-")) {
      ASSERT_FALSE(admitted.has_value());
      continue;
    }
    ASSERT_TRUE(admitted.has_value()) << admitted.error();
    EXPECT_EQ(admitted->route, Route::Builtin);
    // Each grant in the set is for the window "main", so a call from there matches all of them and
    // none is filtered out.
    EXPECT_EQ(admitted->grants.size(), entry.grants.size());
    EXPECT_EQ(refusal(entry.key, CallContext{{}, "other", "main", true, true}),
              "Command " + std::string(entry.key) + " not allowed by ACL");
    EXPECT_EQ(refusal(entry.key, CallContext{{}, "main", "main", false, true}),
              "Command " + std::string(entry.key) + " not allowed by ACL");
  }
}

// The granted keys as the application's permission choice yields them; the four file-system
// commands named by two granted permissions hold two grants.
constexpr std::string_view kGrantedKeys =
    "plugin:app|bundle_type plugin:app|host_version plugin:app|identifier plugin:app|name "
    "plugin:app|register_listener plugin:app|remove_listener plugin:app|supports_multiple_windows "
    "plugin:app|version plugin:clipboard-manager|read_text plugin:clipboard-manager|write_text "
    "plugin:dialog|message plugin:dialog|open plugin:dialog|save plugin:event|emit "
    "plugin:event|emit_to plugin:event|listen plugin:event|unlisten plugin:fs|exists "
    "plugin:fs|mkdir plugin:fs|read_dir plugin:fs|read_file plugin:fs|read_text_file "
    "plugin:fs|read_text_file_lines plugin:fs|read_text_file_lines_next plugin:fs|scope-app-index "
    "plugin:fs|scope-app-recursive plugin:fs|write_text_file plugin:image|from_bytes "
    "plugin:image|from_path plugin:image|new plugin:image|rgba plugin:image|size "
    "plugin:menu|append plugin:menu|create_default plugin:menu|get plugin:menu|insert "
    "plugin:menu|is_checked plugin:menu|is_enabled plugin:menu|items plugin:menu|new "
    "plugin:menu|popup plugin:menu|prepend plugin:menu|remove plugin:menu|remove_at "
    "plugin:menu|set_accelerator plugin:menu|set_as_app_menu plugin:menu|set_as_help_menu_for_nsapp "
    "plugin:menu|set_as_window_menu plugin:menu|set_as_windows_menu_for_nsapp "
    "plugin:menu|set_checked plugin:menu|set_enabled plugin:menu|set_icon plugin:menu|set_text "
    "plugin:menu|text plugin:path|basename plugin:path|dirname plugin:path|extname "
    "plugin:path|is_absolute plugin:path|join plugin:path|normalize plugin:path|resolve "
    "plugin:path|resolve_directory plugin:process|restart plugin:resources|close plugin:shell|open "
    "plugin:tray|get_by_id plugin:tray|new plugin:tray|remove_by_id plugin:tray|set_icon "
    "plugin:tray|set_icon_as_template plugin:tray|set_icon_with_as_template plugin:tray|set_menu "
    "plugin:tray|set_show_menu_on_left_click plugin:tray|set_temp_dir_path plugin:tray|set_title "
    "plugin:tray|set_tooltip plugin:tray|set_visible plugin:updater|check plugin:updater|download "
    "plugin:updater|download_and_install plugin:updater|install plugin:webview|get_all_webviews "
    "plugin:webview|internal_toggle_devtools plugin:webview|set_webview_zoom "
    "plugin:webview|webview_position plugin:webview|webview_size plugin:window|activity_name "
    "plugin:window|available_monitors plugin:window|current_monitor plugin:window|cursor_position "
    "plugin:window|get_all_windows plugin:window|inner_position plugin:window|inner_size "
    "plugin:window|internal_toggle_maximize plugin:window|is_always_on_top plugin:window|is_closable "
    "plugin:window|is_decorated plugin:window|is_enabled plugin:window|is_focused "
    "plugin:window|is_fullscreen plugin:window|is_maximizable plugin:window|is_maximized "
    "plugin:window|is_minimizable plugin:window|is_minimized plugin:window|is_resizable "
    "plugin:window|is_visible plugin:window|monitor_from_point plugin:window|outer_position "
    "plugin:window|outer_size plugin:window|primary_monitor plugin:window|scale_factor "
    "plugin:window|scene_identifier plugin:window|theme plugin:window|title";
// Each key here counts for two grants in the comparison with the derived set. A permission change
// that names a command once more, or once less, has to be followed here.
constexpr std::string_view kTwiceGranted[] = {"plugin:fs|exists", "plugin:fs|mkdir",
                                              "plugin:fs|read_dir", "plugin:fs|read_text_file"};

// Splits the list at single spaces. Each piece of the literal but the last has to end in a space,
// or two keys run together, and a doubled space would yield an empty key; either one changes the
// count of 114 that the next test asserts. The views point into the literal, which lives as long
// as the program, so they outlast this call.
std::vector<std::string_view> granted_keys() {
  std::vector<std::string_view> out;
  std::string_view text = kGrantedKeys;
  while (!text.empty()) {
    const auto space = text.find(' ');
    // For the last key find() gives npos, and substr(0, npos) takes the whole rest, so the key is
    // stored before the loop ends.
    out.push_back(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return out;
}

// The vectors are compared element by element, so the order counts as well as the keys and their
// numbers of grants. A new key has to go into kGrantedKeys at its place in byte order, not at the
// end.
TEST(GrantSet, DerivedSetEqualsTheGrantedKeys) {
  const auto keys = granted_keys();
  ASSERT_EQ(keys.size(), 114u);
  std::vector<std::pair<std::string_view, std::size_t>> want, got;
  // A key listed in kTwiceGranted is expected with two grants, for example ("plugin:fs|mkdir", 2),
  // and any other key with one.
  for (const auto key : keys) want.emplace_back(key, std::ranges::count(kTwiceGranted, key) ? 2 : 1);
  for (const auto& entry : grant_set().allowed) got.emplace_back(entry.key, entry.grants.size());
  EXPECT_EQ(got, want);
}

// What the shell does with each granted key: every one reaches a namespace the shell carries,
// which answers with a value, a refusal of its own or the not-supported text; none meets
// "plugin {} not found".
TEST(Admission, EveryGrantedKeyReachesANamespaceTheShellCarries) {
  for (const auto key : granted_keys()) {
    SCOPED_TRACE(key);
    auto admitted = admit(local_main_call(key));
    if (key == "plugin:fs|scope-app-index" || key == "plugin:fs|scope-app-recursive") {
      ASSERT_FALSE(admitted.has_value());
      // "plugin:fs|" is 10 characters long, so the text names just "scope-app-index" or
      // "scope-app-recursive".
      EXPECT_EQ(admitted.error(), "Command " + std::string(key.substr(10)) + " not found");
      continue;
    }
    ASSERT_TRUE(admitted.has_value()) << admitted.error();
    EXPECT_EQ(admitted->route, Route::Builtin);
    // Putting the two parts together again has to give the key back, which shows that the split
    // lost and changed nothing.
    EXPECT_EQ(std::string("plugin:") + std::string(admitted->namespace_name) + "|" +
                  std::string(admitted->command),
              key);
    // binary_search needs a sorted range; the last test of this file asserts that the namespace
    // list is one.
    EXPECT_TRUE(std::ranges::binary_search(builtin_namespaces(), admitted->namespace_name));
    EXPECT_FALSE(admitted->grants.empty());
  }
}

// A grant set of the test's own: the texts that the program's set never reaches.
TEST(Admission, NamespaceTheShellLacksAndExplicitDenial) {
  static constexpr std::string_view kMain[] = {"main"};
  static constexpr std::string_view kView[] = {"view-1"};
  // An empty pattern list matches nothing by itself: this grant can be met only by the window
  // label, and the next one only by the webview label.
  static constexpr Grant kLocal[] = {{GrantOrigin::Local, kMain, {}, std::nullopt}};
  static constexpr Grant kByView[] = {{GrantOrigin::Local, {}, kView, std::nullopt}};
  // Two ways to reach one command, by window or by webview. Either is enough, and the number that
  // match is what the last three checks count.
  static constexpr Grant kTwoDifferent[] = {{GrantOrigin::Local, kMain, {}, std::nullopt},
                                            {GrantOrigin::Local, {}, kView, std::nullopt}};
  static constexpr GrantedCommand kAllowed[] = {
      {"plugin:app|name", kLocal},
      {"plugin:app|version", kTwoDifferent},
      {"plugin:nosuch|thing", kLocal},
      {"plugin:window|title", kByView},
  };
  // The same key also stands among the allowed ones with the same grant, so the refusal below can
  // come only from the denial, which wins.
  static constexpr GrantedCommand kDenied[] = {{"plugin:app|name", kLocal}};
  const GrantSet set{kAllowed, kDenied, {}, false};

  // Passes the test's own set as the second argument; without it admit() judges by the program's
  // set. Origin and frame stay favourable, so only the name and the two labels decide.
  auto call = [&](std::string_view name, std::string_view window, std::string_view webview) {
    return admit(CallContext{name, window, webview, true, true}, set);
  };
  // The call is granted but no namespace of the shell bears the name, hence a text other than the
  // one for a missing grant.
  EXPECT_EQ(call("plugin:nosuch|thing", "main", "main").error(), "plugin nosuch not found");
  EXPECT_EQ(call("plugin:app|name", "main", "main").error(), "Command plugin:app|name not allowed by ACL");
  EXPECT_TRUE(call("plugin:window|title", "other", "view-1").has_value());  // a webview pattern
  // The window "main" does not help here, because this grant lists a webview only.
  EXPECT_FALSE(call("plugin:window|title", "main", "main").has_value());
  // From main/main only the window grant matches, giving 1. From main/view-1 both match, giving 2,
  // and from x/view-1 only the webview grant does, giving 1 again.
  EXPECT_EQ(call("plugin:app|version", "main", "main")->grants.size(), 1u);
  EXPECT_EQ(call("plugin:app|version", "main", "view-1")->grants.size(), 2u);
  EXPECT_EQ(call("plugin:app|version", "x", "view-1")->grants.size(), 1u);
}

// The check goes one way: each granted key needs a namespace in the list, but a namespace may have
// no granted key. "opener" is such a case, and its commands are refused in the table of main
// window calls above.
TEST(Admission, BuiltinNamespacesCoverEveryGrantedKey) {
  const auto names = builtin_namespaces();
  // The searches below rely on this order; in an unsorted list binary_search could miss a name
  // that is there.
  EXPECT_TRUE(std::ranges::is_sorted(names));
  EXPECT_TRUE(std::ranges::binary_search(names, std::string_view("opener")));  // no granted command
  for (const auto& entry : grant_set().allowed) {
    const auto ns = entry.key.substr(7, entry.key.find('|') - 7);
    EXPECT_TRUE(std::ranges::binary_search(names, ns)) << entry.key;
  }
}

}  // namespace
}  // namespace kavex::config
