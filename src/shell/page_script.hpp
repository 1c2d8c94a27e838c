#pragma once
// The page-side half of the bridge: the script the shell injects into the top frame of every page
// before the page's own scripts run. It defines `window.__KAVEX__` (invoke, listen, openWithSystem,
// createChannel) and the hidden push function through which the native side delivers events and
// channel messages.

#include <string>
#include <string_view>

namespace kavex::shell {

// The name of the script-message handler the page posts calls to.
inline constexpr std::string_view kMessageHandlerName = "kavex";
// The page function the native side calls with pushed events and channel messages.
inline constexpr std::string_view kPushFunctionName = "__KAVEX_PUSH__";
// The key of a channel reference inside a call's arguments: {"__kavexChannel": id}.
inline constexpr std::string_view kChannelKey = "__kavexChannel";

// The injected script's text, carrying `frame_key` (hex digits), the key that every call of the top
// frame sends and that the shell asks for.
std::string page_script(std::string_view frame_key);

// A fresh random frame key: 64 hex digits, once per launch.
std::string new_frame_key();

}  // namespace kavex::shell
