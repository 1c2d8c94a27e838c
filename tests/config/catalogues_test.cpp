/*
 * Checks the permission catalogues of all namespaces, the lookups in them and the resolver on top,
 * against lists typed out here. The first group of tests rebuilds each table outside fs from its
 * command names and compares sizes, contents, order and absent fields. The second group passes
 * references such as core:default to resolve() and compares the commands and scope entries that
 * come back, in order. The last test joins both ends: it resolves the application's references
 * again and compares the result with the grant set that admission uses. The contents of fs are
 * covered here only by counts, general checks and a few resolved references.
 */
#include "config/catalogues.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/admission.hpp"
#include "config/catalogue_test_util.hpp"

namespace kavex::config {
namespace {

using test::texts;
using test::words;

// A missing catalogue is recorded as a failure under its name, and a static empty one is returned,
// because ASSERT cannot be used in a function with a result. The reference is valid either way.
const PermissionCatalogue& catalogue(std::string_view name) {
  const auto* found = find_catalogue(name);
  EXPECT_NE(found, nullptr) << name;
  static const PermissionCatalogue kEmpty{};
  return found ? *found : kEmpty;
}

// Copies the identifiers in stored order. Tests that search for neighbours need the result in a
// named variable, since iterators into a temporary vector would not outlive it.
std::vector<std::string> permission_ids(const PermissionCatalogue& c) {
  std::vector<std::string> out;
  for (const auto& p : c.permissions) out.emplace_back(p.identifier);
  return out;
}

// Turns a command name into the tail of its permission identifiers, so emit_to becomes emit-to.
// The parameter is taken by value and changed in place, which leaves the caller's string as it
// was.
std::string hyphens(std::string command) {
  std::ranges::replace(command, '_', '-');
  return command;
}

// The commands and default sets of the sixteen catalogues outside the file system, as written.
struct NamespaceText {
  std::string_view name;
  // An empty string stands for no commands at all, as in core, which has only a default set.
  std::string_view commands;  // in key order
  // Compared as a vector, so the order is part of the expectation and differs from the key order:
  // core:event stores listen before emit.
  std::string_view default_members;  // in stored order
};
// The members of core are references with a namespace of their own, while the other default sets
// use bare identifiers from their own catalogue.
constexpr NamespaceText kNamespaces[] = {
    {"clipboard-manager", "clear read_image read_text write_html write_image write_text", ""},
    {"core", "",
     "core:path:default core:event:default core:window:default core:webview:default "
     "core:app:default core:image:default core:resources:default core:menu:default "
     "core:tray:default"},
    {"core:app",
     "app_hide app_show bundle_type default_window_icon fetch_data_store_identifiers host_version "
     "identifier name register_listener remove_data_store remove_listener set_app_theme "
     "set_dock_visibility supports_multiple_windows version",
     "allow-version allow-name allow-host-version allow-identifier allow-bundle-type "
     "allow-register-listener allow-remove-listener allow-supports-multiple-windows"},
    {"core:event", "emit emit_to listen unlisten",
     "allow-listen allow-unlisten allow-emit allow-emit-to"},
    {"core:image", "from_bytes from_path new rgba size",
     "allow-new allow-from-bytes allow-from-path allow-rgba allow-size"},
    {"core:menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove "
     "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text",
     "allow-new allow-append allow-prepend allow-insert allow-remove allow-remove-at allow-items "
     "allow-get allow-popup allow-create-default allow-set-as-app-menu allow-set-as-window-menu "
     "allow-text allow-set-text allow-is-enabled allow-set-enabled allow-set-accelerator "
     "allow-set-as-windows-menu-for-nsapp allow-set-as-help-menu-for-nsapp allow-is-checked "
     "allow-set-checked allow-set-icon"},
    {"core:path", "basename dirname extname is_absolute join normalize resolve resolve_directory",
     "allow-resolve-directory allow-resolve allow-normalize allow-join allow-dirname "
     "allow-extname allow-basename allow-is-absolute"},
    {"core:resources", "close", "allow-close"},
    {"core:tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
     "allow-new allow-get-by-id allow-remove-by-id allow-set-icon allow-set-menu "
     "allow-set-tooltip allow-set-title allow-set-visible allow-set-temp-dir-path "
     "allow-set-icon-as-template allow-set-icon-with-as-template "
     "allow-set-show-menu-on-left-click"},
    {"core:webview",
     "clear_all_browsing_data create_webview create_webview_window get_all_webviews "
     "internal_toggle_devtools print reparent set_webview_auto_resize "
     "set_webview_background_color set_webview_focus set_webview_position set_webview_size "
     "set_webview_zoom webview_close webview_hide webview_position webview_show webview_size",
     "allow-get-all-webviews allow-webview-position allow-webview-size "
     "allow-internal-toggle-devtools"},
    {"core:window",
     "activity_name available_monitors center close create current_monitor cursor_position "
     "destroy get_all_windows hide inner_position inner_size internal_toggle_maximize "
     "is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen "
     "is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible maximize "
     "minimize monitor_from_point outer_position outer_size primary_monitor "
     "request_user_attention scale_factor scene_identifier set_always_on_bottom "
     "set_always_on_top set_background_color set_badge_count set_badge_label set_closable "
     "set_content_protected set_cursor_grab set_cursor_icon set_cursor_position "
     "set_cursor_visible set_decorations set_effects set_enabled set_focus set_focusable "
     "set_fullscreen set_icon set_ignore_cursor_events set_max_size set_maximizable set_min_size "
     "set_minimizable set_overlay_icon set_position set_progress_bar set_resizable set_shadow "
     "set_simple_fullscreen set_size set_size_constraints set_skip_taskbar set_theme set_title "
     "set_title_bar_style set_visible_on_all_workspaces show start_dragging "
     "start_resize_dragging theme title toggle_maximize unmaximize unminimize",
     "allow-get-all-windows allow-scale-factor allow-inner-position allow-outer-position "
     "allow-inner-size allow-outer-size allow-is-fullscreen allow-is-minimized "
     "allow-is-maximized allow-is-focused allow-is-decorated allow-is-resizable "
     "allow-is-maximizable allow-is-minimizable allow-is-closable allow-is-visible "
     "allow-is-enabled allow-title allow-current-monitor allow-primary-monitor "
     "allow-monitor-from-point allow-available-monitors allow-cursor-position allow-theme "
     "allow-is-always-on-top allow-activity-name allow-scene-identifier "
     "allow-internal-toggle-maximize"},
    {"dialog", "message open save", "allow-message allow-save allow-open"},
    {"opener", "open_path open_url reveal_item_in_dir",
     "allow-open-url allow-reveal-item-in-dir allow-default-urls"},
    {"process", "exit restart", "allow-exit allow-restart"},
    {"shell", "execute kill open spawn stdin_write", "allow-open"},
    {"updater", "check download download_and_install install",
     "allow-check allow-download allow-install allow-download-and-install"},
};

// One permission as the tests expect it: its identifier and the commands it allows and denies. The
// defaulted equality compares all three, with the command lists in order.
struct Expected {
  std::string id;
  std::vector<std::string> allow, deny;
  bool operator==(const Expected&) const = default;
  bool operator<(const Expected& o) const { return id < o.id; }
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay beside
// Expected. It keeps the output of a failed comparison down to the identifiers.
void PrintTo(const Expected& e, std::ostream* os) { *os << e.id; }

// The permissions that depart from the allow/deny rule, as written.
const std::map<std::string, std::vector<Expected>>& departures() {
  static const std::map<std::string, std::vector<Expected>> kDepartures{
      {"dialog",
       {{"allow-ask", {"message"}, {}},
        {"allow-confirm", {"message"}, {}},
        {"deny-ask", {}, {"message"}},
        {"deny-confirm", {}, {"message"}}}},
      {"opener", {{"allow-default-urls", {}, {}}}},
  };
  return kDepartures;
}

TEST(Catalogues, MapHoldsSeventeenCataloguesInKeyOrderWithTheirSizes) {
  // In the catalogues' own key order, as the loop compares row by row and by position.
  static constexpr struct {
    std::string_view name;
    std::size_t permissions, sets, default_members;
  } kSizes[] = {
      {"clipboard-manager", 12, 0, 0}, {"core", 0, 0, 9},      {"core:app", 30, 0, 8},
      {"core:event", 8, 0, 4},         {"core:image", 10, 0, 5}, {"core:menu", 44, 0, 22},
      {"core:path", 16, 0, 8},         {"core:resources", 2, 0, 1}, {"core:tray", 24, 0, 12},
      {"core:webview", 36, 0, 4},      {"core:window", 156, 0, 28}, {"dialog", 10, 0, 3},
      {"fs", 140, 151, 3},             {"opener", 7, 0, 3},      {"process", 4, 0, 2},
      {"shell", 10, 0, 1},             {"updater", 8, 0, 4},
  };
  const auto all = catalogues();
  // Stops the test on a difference in length, because the loop uses one index for both lists.
  ASSERT_EQ(all.size(), std::size(kSizes));
  std::size_t permissions = 0, sets = 0, sets_with_default = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(kSizes[i].name);
    const auto& c = all[i].catalogue;
    EXPECT_EQ(all[i].name, kSizes[i].name);
    EXPECT_EQ(c.permissions.size(), kSizes[i].permissions);
    EXPECT_EQ(c.permission_sets.size(), kSizes[i].sets);
    ASSERT_TRUE(c.default_set.has_value());
    EXPECT_EQ(c.default_set->identifier, "default");
    EXPECT_EQ(c.default_set->description, "");
    EXPECT_EQ(c.default_set->permissions.size(), kSizes[i].default_members);
    EXPECT_FALSE(c.scope_schema.has_value());
    // Compares addresses, so the lookup by name must lead to the very entry that the listing
    // holds.
    EXPECT_EQ(find_catalogue(kSizes[i].name), &c);
    permissions += c.permissions.size();
    sets += c.permission_sets.size();
    // The default set is kept outside permission_sets, so each catalogue adds one: 151 sets and 17
    // defaults make 168.
    sets_with_default += c.permission_sets.size() + 1;
  }
  EXPECT_EQ(permissions, 517u);
  EXPECT_EQ(sets, 151u);
  EXPECT_EQ(sets_with_default, 168u);
}

TEST(Catalogues, SizesOfTheSevenFurtherNamespaces) {
  // The granted column counts keys in the application's grant set, not catalogue entries. It can
  // differ from the default set: core:webview has four default members and five granted commands,
  // while opener has three members and no grant.
  static constexpr struct {
    std::string_view name;
    std::size_t commands, permissions, default_members, granted;
  } kSizes[] = {
      {"core:tray", 12, 24, 12, 12}, {"core:webview", 18, 36, 4, 5}, {"dialog", 3, 10, 3, 3},
      {"opener", 3, 7, 3, 0},        {"process", 2, 4, 2, 1},        {"shell", 5, 10, 1, 1},
      {"updater", 4, 8, 4, 4},
  };
  std::size_t scope_entries = 0;
  for (const auto& s : kSizes) {
    SCOPED_TRACE(s.name);
    const auto& c = catalogue(s.name);
    // Collects distinct command names from both lists. That is why dialog has 3 commands for 10
    // permissions: the ask and confirm permissions all name message, which is already there.
    std::set<std::string_view> commands;
    for (const auto& p : c.permissions) {
      commands.insert(p.commands.allow.begin(), p.commands.allow.end());
      commands.insert(p.commands.deny.begin(), p.commands.deny.end());
      scope_entries += p.scope.allow.value_or(std::span<const ScopeValue>{}).size();
    }
    EXPECT_EQ(commands.size(), s.commands);
    EXPECT_EQ(c.permissions.size(), s.permissions);
    EXPECT_TRUE(c.permission_sets.empty());
    EXPECT_EQ(c.default_set->permissions.size(), s.default_members);
    // An empty command leaves just the start of the key, which for core:tray is plugin:tray|
    // without the core part. The closing bar belongs to the prefix and keeps out a namespace whose
    // name merely starts the same way.
    const std::string prefix = command_key(s.name, "");
    EXPECT_EQ(std::ranges::count_if(grant_set().allowed,
                                    [&](const GrantedCommand& g) { return g.key.starts_with(prefix); }),
              std::ptrdiff_t(s.granted));
  }
  // The four address patterns of opener's allow-default-urls; the other six namespaces have no
  // scope entries.
  EXPECT_EQ(scope_entries, 4u);
}

// Every permission outside the file system is the rule's allow-/deny- pair of a listed command,
// except the written departures; the default sets hold their members in the written order.
TEST(Catalogues, PermissionMapsFollowTheCommandRuleAndItsDepartures) {
  for (const auto& ns : kNamespaces) {
    SCOPED_TRACE(ns.name);
    // The map sorts the identifiers, so the pairs inserted together below come out as all the
    // allow- entries followed by all the deny- ones, with the departures in their sorted places.
    std::map<std::string, Expected> expected;
    for (const auto& command : words(ns.commands)) {
      expected["allow-" + hyphens(command)] = {"allow-" + hyphens(command), {command}, {}};
      expected["deny-" + hyphens(command)] = {"deny-" + hyphens(command), {}, {command}};
    }
    if (auto it = departures().find(std::string(ns.name)); it != departures().end()) {
      // Stored by identifier, so a departure could either add a permission or replace one made by
      // the rule. The five listed today all add: dialog goes from 6 to 10 permissions and opener
      // from 6 to 7.
      for (const auto& e : it->second) expected[e.id] = e;
    }
    std::vector<Expected> want;
    for (const auto& [id, e] : expected) want.push_back(e);
    std::vector<Expected> got;
    for (const auto& p : catalogue(ns.name).permissions) {
      got.push_back({std::string(p.identifier), texts(p.commands.allow), texts(p.commands.deny)});
    }
    EXPECT_EQ(got, want);  // std::map's order is byte order: the iteration order is checked too
    EXPECT_EQ(texts(catalogue(ns.name).default_set->permissions), words(ns.default_members));
  }
}

TEST(Catalogues, EveryRecordLeavesItsUnusedFieldsAbsent) {
  std::size_t with_scope = 0, without_commands = 0;
  for (const auto& [name, c] : catalogues()) {
    for (const auto& p : c.permissions) {
      SCOPED_TRACE(std::string(name) + " " + std::string(p.identifier));
      EXPECT_FALSE(p.description.has_value());
      EXPECT_FALSE(p.platforms.has_value());
      EXPECT_FALSE(p.version.has_value());
      EXPECT_FALSE(p.scope.deny.has_value());
      // A permission either allows or denies. Having neither is possible and is counted below;
      // having both is not.
      EXPECT_FALSE(!p.commands.allow.empty() && !p.commands.deny.empty());
      if (p.scope.allow) {
        ++with_scope;
        // The scope is optional, and an empty list that is present would be a third state beside
        // absent and filled. The tables must not contain one.
        EXPECT_FALSE(p.scope.allow->empty());  // present means at least one entry
      }
      if (p.commands.allow.empty() && p.commands.deny.empty()) ++without_commands;
    }
    for (const auto& s : c.permission_sets) EXPECT_EQ(s.description, "") << s.identifier;
  }
  // The 75 directory scopes of fs and opener's allow-default-urls.
  EXPECT_EQ(with_scope, 76u);
  // The 76 entries with a scope have no commands, and neither do three more in fs: scope,
  // deny-webview-data-linux and deny-webview-data-windows.
  EXPECT_EQ(without_commands, 79u);
}

TEST(Catalogues, IterationOrderIsByteOrder) {
  // Fixed positions at the ends of the allow- and deny- halves. In core:app, 15 commands put the
  // allow- entries at 0 to 14 and the deny- entries at 15 to 29; in core:window the second half
  // starts at 78.
  static constexpr struct {
    std::string_view ns;
    std::size_t index;
    std::string_view id;
  } kPositions[] = {
      {"core:app", 0, "allow-app-hide"},
      {"core:app", 4, "allow-fetch-data-store-identifiers"},
      {"core:app", 5, "allow-host-version"},
      {"core:app", 6, "allow-identifier"},
      {"core:app", 14, "allow-version"},
      {"core:app", 15, "deny-app-hide"},
      {"core:app", 29, "deny-version"},
      {"core:tray", 0, "allow-get-by-id"},
      {"core:tray", 11, "allow-set-visible"},
      {"core:tray", 12, "deny-get-by-id"},
      {"core:tray", 23, "deny-set-visible"},
      {"core:window", 0, "allow-activity-name"},
      {"core:window", 77, "allow-unminimize"},
      {"core:window", 78, "deny-activity-name"},
      {"core:window", 155, "deny-unminimize"},
      {"opener", 0, "allow-default-urls"},
  };
  for (const auto& p : kPositions) {
    SCOPED_TRACE(testing::Message() << p.ns << " #" << p.index);
    const auto& c = catalogue(p.ns);
    // Ends the test before the subscript below can read past the table.
    ASSERT_LT(p.index, c.permissions.size());
    EXPECT_EQ(c.permissions[p.index].identifier, p.id);
  }

  // Each pair adjacent, the first before the second: a hyphen sorts before a letter, a prefix
  // before what it begins.
  static constexpr struct {
    std::string_view ns, first, second;
  } kNeighbours[] = {
      {"core:event", "allow-emit", "allow-emit-to"},
      {"core:menu", "allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp"},
      {"core:menu", "allow-remove", "allow-remove-at"},
      {"core:path", "allow-resolve", "allow-resolve-directory"},
      {"core:tray", "allow-set-icon", "allow-set-icon-as-template"},
      {"core:tray", "allow-set-icon-as-template", "allow-set-icon-with-as-template"},
      {"core:tray", "allow-set-title", "allow-set-tooltip"},
      {"core:webview", "allow-create-webview", "allow-create-webview-window"},
      {"core:webview", "allow-set-webview-size", "allow-set-webview-zoom"},
      {"core:window", "allow-set-size", "allow-set-size-constraints"},
      {"core:window", "allow-set-size-constraints", "allow-set-skip-taskbar"},
      {"core:window", "allow-set-title", "allow-set-title-bar-style"},
      {"updater", "allow-download", "allow-download-and-install"},
      {"updater", "allow-download-and-install", "allow-install"},
  };
  for (const auto& n : kNeighbours) {
    SCOPED_TRACE(testing::Message() << n.ns << " " << n.first);
    // Held in a variable because the iterator below points into it.
    const auto ids = permission_ids(catalogue(n.ns));
    const auto it = std::ranges::find(ids, n.first);
    ASSERT_NE(it, ids.end());
    // The first name of a pair could be the last in the table, and then there would be no
    // neighbour to read.
    ASSERT_NE(it + 1, ids.end());
    EXPECT_EQ(*(it + 1), n.second);
  }

  // A full list for dialog, whose four departures must be sorted in among the pairs made by the
  // rule and not stand at the end.
  EXPECT_EQ(permission_ids(catalogue("dialog")),
            words("allow-ask allow-confirm allow-message allow-open allow-save deny-ask "
                  "deny-confirm deny-message deny-open deny-save"));
  EXPECT_EQ(permission_ids(catalogue("updater")),
            words("allow-check allow-download allow-download-and-install allow-install "
                  "deny-check deny-download deny-download-and-install deny-install"));
}

TEST(Catalogues, LookupsFindOnlyWhatIsThere) {
  // The namespace is core and default is an identifier in it, so the two joined together are no
  // catalogue key.
  EXPECT_EQ(find_catalogue("core:default"), nullptr);
  EXPECT_EQ(find_catalogue("app"), nullptr);  // the key is core:app
  EXPECT_EQ(find_catalogue("window"), nullptr);
  EXPECT_EQ(find_catalogue("Core:app"), nullptr);
  EXPECT_NE(find_catalogue("core:path"), nullptr);

  // The departure was written for the allow side only, so it has no deny- counterpart.
  EXPECT_EQ(catalogue("opener").find_permission("deny-default-urls"), nullptr);
  EXPECT_EQ(catalogue("shell").find_permission("allow-open-path"), nullptr);
  EXPECT_EQ(catalogue("core:app").find_permission("default"), nullptr);
  // One letter short here and one hyphen too long in the next line: only the exact identifier may
  // match.
  EXPECT_EQ(catalogue("core:app").find_permission("allow-versio"), nullptr);
  EXPECT_EQ(catalogue("core:app").find_permission("allow-version-"), nullptr);
  ASSERT_NE(catalogue("core:resources").find_permission("allow-close"), nullptr);
  EXPECT_EQ(catalogue("core:resources").find_permission("allow-close")->identifier, "allow-close");

  for (const auto& [name, c] : catalogues()) {
    SCOPED_TRACE(name);
    // "default" is no key of a set map, yet the set lookup finds the default set.
    EXPECT_EQ(std::ranges::find(c.permission_sets, std::string_view("default"),
                                &PermissionSetEntry::identifier),
              c.permission_sets.end());
    // The address must be that of the stored default set, so the lookup handles this one name
    // apart from the list searched above.
    EXPECT_EQ(c.find_set("default"), &*c.default_set);
    EXPECT_EQ(c.find_set("allow-anything"), nullptr);
  }

  const auto& app = catalogue("core:app");
  const auto members = texts(app.default_set->permissions);
  EXPECT_NE(std::ranges::find(members, "allow-host-version"), members.end());
  EXPECT_EQ(std::ranges::find(members, "allow-app-show"), members.end());
  const auto& window = catalogue("core:window");
  EXPECT_NE(window.find_permission("deny-internal-toggle-maximize"), nullptr);
  // The lookup before this shows that the permission exists, so the zero means that the default
  // set leaves it out, not that the name is unknown.
  EXPECT_EQ(std::ranges::count(window.default_set->permissions, "deny-internal-toggle-maximize"), 0);
}

TEST(Catalogues, ReferencesSplitAtTheLastColon) {
  // The own column is the namespace used for a reference without a colon. It is ignored as soon as
  // there is one, even when the part before the colon is empty, as the last row shows with fs.
  static constexpr struct {
    std::string_view reference, own, ns, id;
  } kCases[] = {
      {"core:path:default", "", "core:path", "default"},
      {"core:path", "", "core", "path"},
      {"fs:allow-exists", "dialog", "fs", "allow-exists"},
      {"allow-close", "core:resources", "core:resources", "allow-close"},
      {"default", "fs", "fs", "default"},
      {":x", "fs", "", "x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reference);
    const auto ref = split_reference(c.reference, c.own);
    EXPECT_EQ(ref.namespace_name, c.ns);
    EXPECT_EQ(ref.identifier, c.id);
  }
}

TEST(Catalogues, CommandKeysDropALeadingCore) {
  EXPECT_EQ(command_key("core:app", "version"), "plugin:app|version");
  EXPECT_EQ(command_key("core:window", "inner_size"), "plugin:window|inner_size");
  EXPECT_EQ(command_key("clipboard-manager", "read_text"), "plugin:clipboard-manager|read_text");
  // Scope identifiers can stand in a command list of fs, and they are turned into keys like any
  // other command.
  EXPECT_EQ(command_key("fs", "scope-app-index"), "plugin:fs|scope-app-index");
}

// Keeps the order and any repetition of the resolved commands, so tests can compare the sequence
// as well as the content.
std::vector<std::string> allowed_keys(const Resolution& r) {
  std::vector<std::string> out;
  for (const auto& c : r.allow) out.push_back(command_key(c.namespace_name, c.command));
  return out;
}

// With an empty command list the result is empty whatever the prefix is, which is why rows that
// allow nothing may leave the prefix blank.
std::vector<std::string> prefixed(std::string_view prefix, std::string_view commands) {
  std::vector<std::string> out;
  for (const auto& c : words(commands)) out.push_back(std::string(prefix) + c);
  return out;
}

TEST(Resolution, DefaultSetsAndSinglePermissions) {
  // The expected commands follow the order of the set's members, not the key order. The allowed
  // and denied columns share one prefix, as each row stays within a single namespace.
  static constexpr struct {
    std::string_view reference;
    std::string_view prefix;
    std::string_view allowed;  // in member order
    std::string_view denied;
  } kCases[] = {
      {"clipboard-manager:default", "", "", ""},
      {"core:app:default", "plugin:app|",
       "version name host_version identifier bundle_type register_listener remove_listener "
       "supports_multiple_windows", ""},
      {"core:tray:default", "plugin:tray|",
       "new get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible "
       "set_temp_dir_path set_icon_as_template set_icon_with_as_template "
       "set_show_menu_on_left_click", ""},
      {"core:webview:default", "plugin:webview|",
       "get_all_webviews webview_position webview_size internal_toggle_devtools", ""},
      {"dialog:default", "plugin:dialog|", "message save open", ""},
      {"opener:default", "plugin:opener|", "open_url reveal_item_in_dir", ""},
      {"process:default", "plugin:process|", "exit restart", ""},
      {"shell:default", "plugin:shell|", "open", ""},
      {"updater:default", "plugin:updater|", "check download install download_and_install", ""},
      {"fs:default", "plugin:fs|",
       "mkdir scope-app-index read_dir read_file read_text_file read_text_file_lines "
       "read_text_file_lines_next exists scope-app-recursive", ""},
      {"dialog:allow-ask", "plugin:dialog|", "message", ""},
      {"dialog:allow-confirm", "plugin:dialog|", "message", ""},
      {"dialog:allow-message", "plugin:dialog|", "message", ""},
      {"dialog:deny-ask", "plugin:dialog|", "", "message"},
      {"dialog:deny-confirm", "plugin:dialog|", "", "message"},
      {"dialog:deny-message", "plugin:dialog|", "", "message"},
      {"opener:allow-default-urls", "", "", ""},
      {"core:menu:allow-remove-at", "plugin:menu|", "remove_at", ""},
      {"core:menu:allow-text", "plugin:menu|", "text", ""},
      {"core:menu:allow-set-text", "plugin:menu|", "set_text", ""},
      {"core:window:allow-set-visible-on-all-workspaces", "plugin:window|",
       "set_visible_on_all_workspaces", ""},
      {"core:window:deny-start-resize-dragging", "plugin:window|", "", "start_resize_dragging"},
      {"core:window:allow-title", "plugin:window|", "title", ""},
      {"core:window:allow-theme", "plugin:window|", "theme", ""},
      {"fs:allow-read-text-file-lines", "plugin:fs|",
       "read_text_file_lines read_text_file_lines_next", ""},
      {"fs:deny-read-text-file-lines", "plugin:fs|", "", "read_text_file_lines"},
      {"fs:allow-write-file", "plugin:fs|", "write_file open write", ""},
      {"fs:deny-write-file", "plugin:fs|", "", "write_file"},
      {"fs:deny-default", "", "", ""},
      {"fs:scope", "", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reference);
    const auto r = resolve(c.reference);
    // A reference that resolves to nothing, such as clipboard-manager:default, still has a value
    // here. Without a value, the name was not found.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(allowed_keys(*r), prefixed(c.prefix, c.allowed));
    std::vector<std::string> denied;
    for (const auto& d : r->deny) denied.push_back(command_key(d.namespace_name, d.command));
    EXPECT_EQ(denied, prefixed(c.prefix, c.denied));
    // Both opener rows reach allow-default-urls and so carry address patterns, which have a test
    // of their own. The other rows must bring no scope entry.
    if (!c.reference.starts_with("opener:")) {
      EXPECT_TRUE(r->scope_allow.empty());
    }
    EXPECT_TRUE(r->scope_deny.empty());
  }
}

TEST(Resolution, CoreDefaultReachesNinetyTwoCommandsThroughNineSets) {
  const auto r = resolve("core:default");
  ASSERT_TRUE(r.has_value());
  // The sum of the nine default sets: 8 + 4 + 28 + 4 + 8 + 5 + 1 + 22 + 12 = 92. Each member of
  // these sets allows one command.
  EXPECT_EQ(r->allow.size(), 92u);
  EXPECT_TRUE(r->deny.empty());
  // Runs of one namespace, in the order of the core default set's members.
  std::vector<std::pair<std::string, int>> runs;
  for (const auto& c : r->allow) {
    // A new run starts whenever the namespace changes. If one came back later it would open a
    // second run, so comparing the runs also checks that each namespace's commands stay together.
    if (runs.empty() || runs.back().first != c.namespace_name) runs.emplace_back(c.namespace_name, 0);
    ++runs.back().second;
  }
  const std::vector<std::pair<std::string, int>> expected{
      {"core:path", 8},     {"core:event", 4},     {"core:window", 28},
      {"core:webview", 4},  {"core:app", 8},       {"core:image", 5},
      {"core:resources", 1}, {"core:menu", 22},    {"core:tray", 12},
  };
  EXPECT_EQ(runs, expected);
  // The window part is the 28 reporting commands and the one action; no other window command.
  std::set<std::string_view> window;
  for (const auto& c : r->allow) {
    if (c.namespace_name == "core:window") window.insert(c.command);
  }
  EXPECT_TRUE(window.contains("internal_toggle_maximize"));
  // The first name differs from the allowed internal_toggle_maximize only by its missing prefix,
  // so the two must not be taken for one another.
  for (std::string_view absent : {"toggle_maximize", "maximize", "unmaximize", "set_title", "close"}) {
    EXPECT_FALSE(window.contains(absent)) << absent;
  }
  EXPECT_EQ(allowed_keys(*resolve("core:path:default")),
            prefixed("plugin:path|", "resolve_directory resolve normalize join dirname extname "
                                     "basename is_absolute"));
}

TEST(Resolution, OpenerDefaultCarriesTheFourAddressPatterns) {
  const auto r = resolve("opener:default");
  ASSERT_TRUE(r.has_value());
  // Has to stop the test on a wrong size, since the loop below takes four entries by index.
  ASSERT_EQ(r->scope_allow.size(), 4u);
  const std::string_view kUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(kUrls[i]);
    EXPECT_EQ(r->scope_allow[i].namespace_name, "opener");
    const ScopeValue& v = *r->scope_allow[i].value;
    // The checks go from the outside in, each making the next access valid: the kind before map(),
    // the size before the first element, and the pointer before the text behind it.
    ASSERT_EQ(v.kind, ScopeValue::Kind::Map);
    ASSERT_EQ(v.map().size(), 1u);
    EXPECT_EQ(v.map()[0].key, "url");
    ASSERT_NE(v.find("url"), nullptr);
    EXPECT_EQ(v.find("url")->kind, ScopeValue::Kind::Text);
    EXPECT_EQ(v.find("url")->text, kUrls[i]);
    EXPECT_EQ(v.find("path"), nullptr);
  }
  EXPECT_TRUE(r->scope_deny.empty());
}

TEST(Resolution, AbsentAndPresentButEmptyAreDistinct) {
  // The one permission in opener with a scope and no commands, which makes it fit to show both
  // states: empty command lists that are present, and a deny scope that is absent.
  const auto* urls = catalogue("opener").find_permission("allow-default-urls");
  ASSERT_NE(urls, nullptr);
  EXPECT_TRUE(urls->commands.allow.empty());  // both lists are there, empty
  EXPECT_TRUE(urls->commands.deny.empty());
  ASSERT_TRUE(urls->scope.allow.has_value());
  EXPECT_EQ(urls->scope.allow->size(), 4u);
  EXPECT_FALSE(urls->scope.deny.has_value());  // absent, not an empty list
  EXPECT_FALSE(urls->description.has_value());

  const auto* open_url = catalogue("opener").find_permission("allow-open-url");
  ASSERT_NE(open_url, nullptr);
  // The address patterns belong to allow-default-urls alone. Granting allow-open-url by itself
  // brings the command without any pattern.
  EXPECT_FALSE(open_url->scope.allow.has_value());
  EXPECT_FALSE(open_url->scope.deny.has_value());

  // These are written as in the identifiers, so the command stdin_write appears with a hyphen.
  for (std::string_view id : {"execute", "kill", "open", "spawn", "stdin-write"}) {
    const auto* p = catalogue("shell").find_permission("allow-" + std::string(id));
    ASSERT_NE(p, nullptr) << id;
    EXPECT_FALSE(p->scope.allow.has_value()) << id;  // no program or argument pattern
  }

  // The default set of clipboard-manager is there and empty: it resolves, to nothing.
  const auto& clipboard = catalogue("clipboard-manager");
  ASSERT_TRUE(clipboard.default_set.has_value());
  EXPECT_TRUE(clipboard.default_set->permissions.empty());
}

TEST(Resolution, NamesThatReachNothingResolveToNothing) {
  // The names fail at different steps. For app:default, core:default:default and nosuch:default
  // there is no such namespace; the fs, opener and shell ones have a known namespace but no such
  // identifier; and the last three have no colon, so no namespace to search.
  for (std::string_view reference :
       {"core:path", "app:default", "core:default:default", "nosuch:default", "fs:allow-nothing",
        "fs:scope-nothing", "fs:scope-app-", "opener:deny-default-urls", "shell:allow-open-path",
        "default", "allow-close", ""}) {
    EXPECT_FALSE(resolve(reference).has_value()) << reference;
  }
  // The same bare name succeeds once the second argument supplies the namespace to look in.
  const auto bare = resolve("allow-close", "core:resources");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(allowed_keys(*bare), std::vector<std::string>{"plugin:resources|close"});
}

// The generator resolved the application's references at build time; resolving them again here
// must give the very keys and grant counts that admission uses.
TEST(Resolution, ApplicationReferencesGiveTheGrantSet) {
  // Counts how often each key is reached over all the references. Two references that lead to the
  // same command give it a count of 2, which must equal the number of grants stored for that key.
  std::map<std::string, std::size_t> resolved;
  // With an empty list the loop below would check nothing.
  ASSERT_FALSE(application_references().empty());
  for (const auto reference : application_references()) {
    SCOPED_TRACE(reference);
    const auto r = resolve(reference);
    // Comes before the uses of r, which may be read only if the reference resolved.
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->deny.empty());
    EXPECT_TRUE(r->scope_allow.empty());  // no path or address pattern is granted
    for (const auto& key : allowed_keys(*r)) ++resolved[key];
  }
  std::map<std::string, std::size_t> built;
  for (const auto& entry : grant_set().allowed) built[std::string(entry.key)] = entry.grants.size();
  // Comparing whole maps finds a difference either way: a key that only the application's
  // references reach, one that only the grant set holds, or a grant count that does not agree.
  EXPECT_EQ(resolved, built);
  EXPECT_TRUE(grant_set().denied.empty());
}

}  // namespace
}  // namespace kavex::config
