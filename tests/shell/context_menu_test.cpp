// WebKit's own context menu: nothing in it may leave the page or bring back a forgotten one.

#include <gtest/gtest.h>

#include <vector>

#include "shell/host.hpp"

namespace kavex::shell {
namespace {

// Builds menus from stock items and separators, passes each to strip_history_entries and compares
// what is left, in order, with the list written beside the case. actions_of flattens a menu into
// stock actions for that comparison. A separator has no stock action, so it is recorded as
// NO_ACTION, the value the cases call kSeparator both when building and when comparing.
std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> out;
  for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    out.push_back(webkit_context_menu_item_is_separator(item) ? WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                                              : webkit_context_menu_item_get_stock_action(item));
  }
  return out;
}

TEST(ContextMenu, KeepsEditingAndDropsHistoryEntries) {
  constexpr auto kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  static const struct {
    std::vector<WebKitContextMenuAction> given;
    // Order and separators count as well as the actions. In the third case, dropping GO_BACK and
    // RELOAD would leave two separators side by side, and one is expected. In the fourth, the
    // separators at both ends must go too, leaving COPY alone.
    std::vector<WebKitContextMenuAction> kept;
  } kCases[] = {
      // The page's menu away from a text field.
      {{WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {}},
      // A text field's menu.
      {{WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
      {{WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
      {{kSeparator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
  };
  for (const auto& c : kCases) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (auto action : c.given) {
      webkit_context_menu_append(menu, action == kSeparator ? webkit_context_menu_item_new_separator()
                                                            : webkit_context_menu_item_new_from_stock_action(action));
    }
    strip_history_entries(menu);
    EXPECT_EQ(actions_of(menu), c.kept);
    // The menu took over the items' floating references on append, so this one unref frees them as
    // well.
    g_object_unref(menu);
  }
}

}  // namespace
}  // namespace kavex::shell
