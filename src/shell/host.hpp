#pragma once
// Inside the shell: the one window with its view, the state the bridge keeps for it, and what the
// built-in namespaces reach. Main thread unless a member says otherwise.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "commands/router.hpp"
#include "config/app_context.hpp"
#include "shell/dialogs.hpp"
#include "shell/shell.hpp"

namespace kavex::shell {

class Host;

// Takes Back, Forward, Stop and Reload out of WebKit's own context menu: our page is the only
// page, and going back to it would serve a page the bridge has forgotten. Editing entries stay.
void strip_history_entries(WebKitContextMenu* menu);

// The view of the window "main" and what the bridge remembers about the page in it.
struct View {
  std::string window_label;
  std::string label;
  WebKitWebView* web_view = nullptr;  // none until created (automation: when the session asks)
  // Bumped at every committed load: channels of an earlier page stop there.
  std::atomic<std::uint64_t> generation{0};
  // Event name to the page-side handler ids listening to it. Cleared with each new page.
  std::map<std::string, std::set<std::int64_t>> listeners;
};

// One answer to one page call. Main thread; called exactly once.
using Reply = std::function<void(const commands::Answer&)>;

commands::Answer ok_answer(std::string json);

// The AppHandle the commands get: events and channel messages go through the main queue in order;
// dialogs block the calling worker while the main thread shows them.
class ShellAppHandle : public core::AppHandle {
 public:
  explicit ShellAppHandle(Host& host) : host_(host) {}
  void emit(std::string_view event, std::string payload_json) override;
  core::Result<std::optional<std::string>> save_dialog(const core::SaveDialogRequest& request) override;
  core::Result<std::optional<std::string>> folder_dialog() override;
  // For the headless driver too; see the report to the router's owner.
  std::optional<std::vector<std::string>> open_dialog(const OpenDialogRequest& request);
  bool message_dialog(const MessageDialogRequest& request);

 private:
  Host& host_;
};

class Host {
 public:
  Host(const config::ApplicationContext& context, const ShellOptions& options);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const config::ApplicationContext& context() const { return context_; }
  const config::WindowDefinition& window_definition() const { return context_.configuration.windows.front(); }
  const ShellOptions& options() const { return options_; }

  // Start-up, in order: the web context and scheme, the window, then (not under automation) the view.
  void prepare_web_context();
  core::Result<void> create_main_window();
  WebKitWebView* create_view();  // also the automation session's create-web-view
  void load_start_page();

  GtkWindow* window() const { return window_; }
  View& view() { return *view_; }
  Dialogs& dialogs() { return *dialogs_; }
  ShellAppHandle& app_handle() { return app_handle_; }
  bool restart_requested() const { return restart_; }
  void request_restart();

  // The window's scale factor (physical pixels per logical pixel).
  int scale_factor() const;

  // Pushes an event to every page listening to it, in order with every other push. Any thread.
  void emit(std::string event, std::string payload_json);
  // Pushes one channel message to the page `view` had at `generation`. Any thread. False once that
  // page is gone.
  bool send_channel(std::int64_t id, const std::string& page_token, std::uint64_t generation,
                    std::string message_json);

  // The built-in namespaces. `args` is the call's argument object.
  void run_builtin(std::string_view ns, std::string_view command, std::string_view key,
                   const nlohmann::json& args, Reply reply);

  // Evaluates `script` in the page of the view and ignores its outcome.
  void evaluate(const std::string& script);

  void handle_menu_event(std::string_view id);

 private:
  friend struct Callbacks;

  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void dispatch(std::string_view text, Reply reply);
  // Answers the routed call `call` once; a second answer, or one for a call not waiting, is dropped.
  void finish_call(std::uint64_t call, const commands::Answer& answer);
  void push_event_now(const std::string& event, const std::string& payload_json);
  bool page_is_local() const;
  void attach_view_signals(WebKitWebView* web_view);

  // Builtin namespaces, one function each (builtins.cpp).
  void app_ns(std::string_view command, std::string_view key, const nlohmann::json& args, Reply& reply);
  void clipboard_ns(std::string_view command, std::string_view key, const nlohmann::json& args, Reply& reply);
  void dialog_ns(std::string_view command, std::string_view key, const nlohmann::json& args, Reply& reply);
  void event_ns(std::string_view command, std::string_view key, const nlohmann::json& args, Reply& reply);
  void fs_ns(std::string_view command, std::string_view key, const nlohmann::json& args, Reply& reply);
  void shell_ns(std::string_view command, std::string_view key, const nlohmann::json& args, Reply& reply);
  void webview_ns(std::string_view command, std::string_view key, const nlohmann::json& args, Reply& reply);
  void window_ns(std::string_view command, std::string_view key, const nlohmann::json& args, Reply& reply);
  void process_ns(std::string_view command, std::string_view key, const nlohmann::json& args, Reply& reply);

  const config::ApplicationContext& context_;
  ShellOptions options_;
  WebKitWebContext* web_context_ = nullptr;
  GtkWindow* window_ = nullptr;
  std::shared_ptr<View> view_;
  std::unique_ptr<Dialogs> dialogs_;
  ShellAppHandle app_handle_;
  workspaces::WatcherState watcher_state_;
  workspaces::LocksState locks_state_;
  mcp::McpState mcp_state_;
  const std::string frame_key_;  // the top frame's page script sends it with every call
  std::unique_ptr<commands::Supplied> supplied_;  // outlives every job: never destroyed
  // The routed calls whose workers have not answered yet, by call number.
  std::unordered_map<std::uint64_t, Reply> waiting_;
  std::uint64_t last_call_ = 0;
  GdkWindowState window_state_ = GdkWindowState(0);
  bool restart_ = false;
  bool first_paint_reported_ = false;
  // The drop waiting for its data: where it landed, in logical pixels of the view.
  bool awaiting_drop_ = false;
  int drop_x_ = 0;
  int drop_y_ = 0;
};

}  // namespace kavex::shell
