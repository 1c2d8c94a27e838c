#pragma once
// The desktop shell: the GTK window "main" with its WebKit view, the kavex:// scheme that serves
// the embedded interface from memory, the IPC bridge (admission first, then the router or a
// built-in namespace), events and channels pushed to the page, and the start-up hook.
//
// Main thread only. `run` returns when the window has closed and the loop has ended.

#include <functional>
#include <string>
#include <string_view>

#include "config/app_context.hpp"
#include "core/result.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace kavex::shell {

struct ShellOptions {
  // Driven by WebKitWebDriver: allow automation on the web context and create the view when the
  // automation session asks for one.
  bool automation = false;
  // Seam for the benchmarks; empty in the product. Called once, on the main thread, two animation
  // frames after the page's load event.
  std::function<void(WebKitWebView*)> on_first_paint;
};

// Runs once, on the main thread, after the window "main" exists and before any request of the
// page or any call is served (it blocks the loop). Its error text follows
// "error encountered during setup hook: ".
using SetupHook = std::function<core::Result<void>()>;

struct RunOutcome {
  bool restart = false;  // the page asked for a restart; the caller re-executes the program
};

// Opens the display, builds the window from the context's window definition, calls `hook`, then
// serves until the window closes. Errors: a display that cannot be opened
// ("cannot open display: {name}"). A failing hook or window ends the process itself with status
// 101 and "Failed to setup app: {text}" on stderr: nothing may be served after it.
core::Result<RunOutcome> run(const config::ApplicationContext& context, const ShellOptions& options,
                             SetupHook hook);

// Writes `line` (made by core::format_log_line, so its values are escaped) and a newline to
// stderr in one write and ends the process with status 101 at once, running no exit handler
// (WebKit's threads may still be running). Any thread.
[[noreturn]] void exit_fatal(std::string_view line);

}  // namespace kavex::shell
