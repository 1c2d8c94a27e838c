#include "shell/shell.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "workspaces/path_guard.hpp"
#include "config/assets.hpp"
#include "commands/incoming.hpp"
#include "core/json_writer.hpp"
#include "core/log_line.hpp"
#include "core/utf8.hpp"
#include "mcp/state.hpp"
#include "platform/data_dir.hpp"
#include "shell/external_url.hpp"
#include "shell/host.hpp"
#include "shell/main_queue.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_script.hpp"
#include "shell/page_text.hpp"

namespace kavex::shell {

namespace {

constexpr const char* kScheme = "kavex";
constexpr const char* kOrigin = "kavex://localhost";
// The event through which the page learns of dropped files, position in physical pixels.
constexpr const char* kDropEvent = "window-file-drop";
constexpr const char* kPaintedHandler = "kavexPainted";

bool is_own_origin(const char* uri) {
  if (uri == nullptr) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* host = g_uri_get_host(parsed);
  const bool own = g_strcmp0(g_uri_get_scheme(parsed), kScheme) == 0 && g_strcmp0(host, "localhost") == 0 &&
                   g_uri_get_port(parsed) == -1;
  g_uri_unref(parsed);
  return own;
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (!is_own_origin(webkit_uri_scheme_request_get_uri(request))) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not served: only kavex://localhost/ is");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto& security = host->context().configuration.security;
  auto served = config::serve_asset(host->context().interface_assets, security, path != nullptr ? path : "");
  int status = 200;
  std::string content_type;
  auto* body = new std::vector<std::uint8_t>;
  std::optional<std::string> policy;
  if (served) {
    content_type = std::string(served->content_type);
    *body = std::move(served->body);
    policy = std::move(served->content_security_policy);
  } else {
    status = 500;
    content_type = "text/plain";
    body->assign(served.error().text.begin(), served.error().text.end());
  }
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer b) { delete static_cast<std::vector<std::uint8_t>*>(b); },
                                             body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, guint(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A channel the page created for one call, bound to the page that made it.
class ViewChannel : public core::Channel {
 public:
  ViewChannel(Host& host, std::int64_t id, std::string page, std::uint64_t generation)
      : host_(host), id_(id), page_(std::move(page)), generation_(generation) {}
  bool send(std::string message_json) override {
    return host_.send_channel(id_, page_, generation_, std::move(message_json));
  }

 private:
  Host& host_;
  std::int64_t id_;
  std::string page_;
  std::uint64_t generation_;
};

// Compares in time that does not depend on where the texts differ.
bool same_key(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return diff == 0;
}

// One pending reply to the page; answers once, on the main thread. It keeps the message's own
// JavaScript context: the reply's value is made there, in the engine instance that WebKit reads it
// with. A value made in a second instance of our own had its text freed by that instance's
// collector while WebKit's instance still listed it among its shared strings, and the window
// crashed later, when WebKit looked the text up or dropped its instance.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  bool answered = false;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!require_main_thread("A page call's reply")) {
      MainQueue::shared().post([reply = reply, context = context] { release(reply, context); });
      return;
    }
    release(reply, context);
  }
  static void release(WebKitScriptMessageReply* reply, JSCContext* context) {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

}  // namespace

// Signal trampolines: GObject calls plain functions.
struct Callbacks {
  static gboolean script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer host) {
    static_cast<Host*>(host)->on_message(value, reply);
    return TRUE;  // we answer, later
  }

  static void painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
    auto* host = static_cast<Host*>(data);
    if (host->first_paint_reported_ || !host->options_.on_first_paint) return;
    host->first_paint_reported_ = true;
    host->options_.on_first_paint(host->view_->web_view);
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Our own origin only, in every frame. about:blank and about:srcdoc would be harmless in a
    // subframe but blank the window in the main frame, and the decision does not say which frame
    // navigates; a subframe refused them keeps its first, empty document of our origin.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_origin(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // The one link handler: a click on a link that leaves the page (plain, Ctrl/Shift or target
    // "_blank") goes to the desktop's handler when its scheme is allowed; nothing else leaves.
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        !is_own_origin(uri) && uri != nullptr) {
      open_external_url(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* host = static_cast<Host*>(data);
    auto& view = host->view();
    view.generation.fetch_add(1);
    view.listeners.clear();
    // The policy lets no other document into the main frame; should one still arrive, the
    // interface comes back instead of a window that can do nothing.
    if (!is_own_origin(webkit_web_view_get_uri(web_view))) host->load_start_page();
  }

  static gboolean context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    strip_history_entries(menu);
    return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no empty menu
  }

  static void close_view(WebKitWebView*, gpointer data) {
    auto* host = static_cast<Host*>(data);
    if (host->window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(host->window_));
  }

  static gboolean window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<Host*>(data)->window_state_ = event->new_window_state;
    return FALSE;
  }

  // File drops from outside the program: recorded and passed to the page here, never to WebKit,
  // which would navigate to file:// or hand the page the files' contents.
  static bool is_file_drag(GtkWidget*, GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context) != nullptr) return false;  // a drag inside the page
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    return g_list_find(gdk_drag_context_list_targets(context), uri_list) != nullptr;
  }

  static gboolean drag_motion(GtkWidget* widget, GdkDragContext* context, int, int, guint time, gpointer) {
    if (!is_file_drag(widget, context)) return FALSE;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
    if (is_file_drag(widget, context)) g_signal_stop_emission_by_name(widget, "drag-leave");
  }

  static gboolean drag_drop(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer data) {
    if (!is_file_drag(widget, context)) return FALSE;
    auto* host = static_cast<Host*>(data);
    host->drop_x_ = x;
    host->drop_y_ = y;
    host->awaiting_drop_ = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }

  static void drag_data_received(GtkWidget* widget, GdkDragContext* context, int, int, GtkSelectionData* data,
                                 guint, guint time, gpointer self) {
    auto* host = static_cast<Host*>(self);
    if (!host->awaiting_drop_) return;  // WebKit's own request
    host->awaiting_drop_ = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
      for (gchar** it = uris; *it != nullptr; ++it) {
        if (gchar* path = g_filename_from_uri(*it, nullptr, nullptr)) {
          // The page names files by text: a name it cannot hold stays out, the others still arrive.
          if (core::is_valid_utf8(path)) {
            paths.emplace_back(path);
          } else {
            core::print_line(stderr, "[Drop] Left out a path that is not valid UTF-8: {}", escaped_bytes(path));
          }
          g_free(path);
        }
      }
      g_strfreev(uris);
    }
    gtk_drag_finish(context, TRUE, FALSE, time);
    // Before any command the page sends about this drop can be routed: same thread, earlier.
    workspaces::allow_dropped_paths(paths);
    const int scale = host->scale_factor();
    core::JsonWriter w;
    w.begin_object().key("paths").begin_array();
    for (const auto& p : paths) w.value(p);
    w.end_array().key("position").begin_object();
    w.field("x", std::int64_t(host->drop_x_) * scale).field("y", std::int64_t(host->drop_y_) * scale);
    w.end_object().end_object();
    host->push_event_now(kDropEvent, w.str());
  }

  static WebKitWebView* automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* host = static_cast<Host*>(data);
    if (host->view_->web_view != nullptr) return host->view_->web_view;
    return host->create_view();
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "kavex");
    auto* host = static_cast<Host*>(data);
    const auto& v = host->context().package_identity.version;
    webkit_application_info_set_version(info, guint64(v.major), guint64(v.minor), guint64(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_create_view), data);
  }
};

commands::Answer ok_answer(std::string json) {
  commands::Answer answer;
  answer.ok = true;
  answer.json = std::move(json);
  return answer;
}

Host::Host(const config::ApplicationContext& context, const ShellOptions& options)
    : context_(context), options_(options), view_(std::make_shared<View>()), app_handle_(*this),
      mcp_state_(mcp::new_mcp_state()), frame_key_(new_frame_key()) {
  view_->window_label = window_definition().label;
  view_->label = window_definition().label;
  supplied_ = std::make_unique<commands::Supplied>(commands::Supplied{
      watcher_state_, locks_state_, mcp_state_, app_handle_,
      [this](const nlohmann::json& reference) -> std::shared_ptr<core::Channel> {
        if (!reference.is_object()) return nullptr;
        auto id = reference.find(kChannelKey);
        auto page = reference.find("page");
        if (id == reference.end() || !id->is_number_integer() || page == reference.end() || !page->is_string()) {
          return nullptr;
        }
        return std::make_shared<ViewChannel>(*this, id->get<std::int64_t>(), page->get<std::string>(),
                                             view_->generation.load());
      }});
}

namespace {

// WebKit's own default would keep the page's storage (prompt history, provider settings) in
// $XDG_DATA_HOME/kavex, readable by every user; ours lives in the private data folder. Without a
// data folder nothing is kept at all: the start-up fails on the database right after.
WebKitWebsiteDataManager* private_data_manager() {
  auto data_dir = platform::app_data_dir();
  if (!data_dir) return webkit_website_data_manager_new_ephemeral();
  const std::string root = *data_dir + "/webkit";
  const std::string data = root + "/data";
  const std::string cache = root + "/cache";
  if (!platform::create_private_dirs(root)) return webkit_website_data_manager_new_ephemeral();
  // What an earlier release left in WebKit's default place comes along once.
  const std::string old_data = std::filesystem::path(*data_dir).parent_path() / "kavex";
  if (auto adopted = platform::adopt_private_folder(old_data, data); !adopted) {
    core::print_line(stderr, "[WebStorage] Could not take over the earlier web storage: {}",
                                         adopted.error().text);
  }
  if (!platform::create_private_dirs(data) || !platform::create_private_dirs(cache)) {
    return webkit_website_data_manager_new_ephemeral();
  }
  return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                         cache.c_str(), nullptr);
}

}  // namespace

void Host::prepare_web_context() {
  WebKitWebsiteDataManager* manager = private_data_manager();
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(web_context_, kScheme, serve_request, this, nullptr);
  // Secure: module scripts, workers and crypto.randomUUID need a secure context. CORS-enabled:
  // the page's module scripts are fetched in CORS mode.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(Callbacks::automation_started), this);
  }
}

core::Result<void> Host::create_main_window() {
  const auto& def = window_definition();
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (widget == nullptr) return core::fail("the window \"main\" could not be created");
  window_ = GTK_WINDOW(widget);
  gtk_window_set_title(window_, def.title.c_str());
  gtk_window_set_default_size(window_, int(def.width), int(def.height));
  GdkGeometry geometry{};
  geometry.min_width = int(def.min_width);
  geometry.min_height = int(def.min_height);
  int hints = GDK_HINT_MIN_SIZE;
  if (def.max_width && def.max_height) {
    geometry.max_width = int(*def.max_width);
    geometry.max_height = int(*def.max_height);
    hints |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GdkWindowHints(hints));
  gtk_window_set_resizable(window_, def.resizable);
  gtk_window_set_decorated(window_, def.decorations);
  gtk_window_set_deletable(window_, def.closable);
  gtk_window_set_keep_above(window_, def.always_on_top);
  gtk_window_set_keep_below(window_, def.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window_, def.skip_taskbar);
  gtk_window_set_accept_focus(window_, def.focus);
  if (def.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (context_.window_icon && !context_.window_icon->rgba.empty()) {
    const auto& icon = *context_.window_icon;
    // The pixels are static data; the pixbuf borrows them.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                 int(icon.height), int(icon.width) * 4, nullptr, nullptr);
    gtk_window_set_icon(window_, pixbuf);
    g_object_unref(pixbuf);
  }
  g_signal_connect(widget, "window-state-event", G_CALLBACK(Callbacks::window_state), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<Host*>(data)->window_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  dialogs_ = native_dialogs(window_);
  if (def.maximized) gtk_window_maximize(window_);
  if (def.fullscreen) gtk_window_fullscreen(window_);
  if (!options_.automation) create_view();
  if (def.visible) gtk_widget_show_all(widget);
  return {};
}

WebKitWebView* Host::create_view() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(page_script(frame_key_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::kavex", G_CALLBACK(Callbacks::script_message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(kMessageHandlerName).c_str(), nullptr);
  if (options_.on_first_paint) {
    WebKitUserScript* painted = webkit_user_script_new(
        "addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() => "
        "window.webkit.messageHandlers.kavexPainted.postMessage(1))));",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, painted);
    webkit_user_script_unref(painted);
    g_signal_connect(content, "script-message-received::kavexPainted", G_CALLBACK(Callbacks::painted), this);
    webkit_user_content_manager_register_script_message_handler(content, kPaintedHandler);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // A page brought back from the cache would keep its state while the bridge has forgotten it.
  webkit_settings_set_enable_page_cache(settings, FALSE);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  auto* web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                "user-content-manager", content, "settings", settings,
                                                "is-controlled-by-automation", gboolean(options_.automation),
                                                nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  view_->web_view = web_view;
  attach_view_signals(web_view);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view));
  gtk_widget_show(GTK_WIDGET(web_view));
  load_start_page();
  gtk_widget_grab_focus(GTK_WIDGET(web_view));
  return web_view;
}

void Host::load_start_page() {
  const std::string start = fmt::format("{}/{}", kOrigin, window_definition().page);
  webkit_web_view_load_uri(view_->web_view, start.c_str());
}

void strip_history_entries(WebKitContextMenu* menu) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it != nullptr; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        webkit_context_menu_remove(menu, item);
        break;
      default:
        break;
    }
  }
  g_list_free(items);
  // A separator left at either end, or beside another, separates nothing.
  bool previous_separator = true;
  items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it != nullptr; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    const bool separator = webkit_context_menu_item_is_separator(item);
    if (separator && (previous_separator || it->next == nullptr)) {
      webkit_context_menu_remove(menu, item);
    } else {
      previous_separator = separator;
    }
  }
  g_list_free(items);
}

void Host::attach_view_signals(WebKitWebView* web_view) {
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(Callbacks::decide_policy), this);
  g_signal_connect(web_view, "load-changed", G_CALLBACK(Callbacks::load_changed), this);
  g_signal_connect(web_view, "close", G_CALLBACK(Callbacks::close_view), this);
  g_signal_connect(web_view, "context-menu", G_CALLBACK(Callbacks::context_menu), this);
  // No second window, whatever the page asks for.
  g_signal_connect(web_view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                     return static_cast<GtkWidget*>(nullptr);
                   }),
                   nullptr);
  if (window_definition().drag_drop_enabled) {
    g_signal_connect(web_view, "drag-motion", G_CALLBACK(Callbacks::drag_motion), this);
    g_signal_connect(web_view, "drag-leave", G_CALLBACK(Callbacks::drag_leave), this);
    g_signal_connect(web_view, "drag-drop", G_CALLBACK(Callbacks::drag_drop), this);
    g_signal_connect(web_view, "drag-data-received", G_CALLBACK(Callbacks::drag_data_received), this);
  }
}

int Host::scale_factor() const {
  return window_ != nullptr ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1;
}

void Host::request_restart() {
  restart_ = true;
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
}

bool Host::page_is_local() const {
  return view_->web_view != nullptr && is_own_origin(webkit_web_view_get_uri(view_->web_view));
}

void Host::evaluate(const std::string& script) {
  if (view_->web_view == nullptr) return;
  webkit_web_view_evaluate_javascript(view_->web_view, script.data(), gssize(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Host::push_event_now(const std::string& event, const std::string& payload_json) {
  auto it = view_->listeners.find(event);
  if (it == view_->listeners.end() || it->second.empty()) return;
  evaluate(fmt::format("window.{}('event',{},{})", kPushFunctionName, js_string(event), js_string(payload_json)));
}

void Host::emit(std::string event, std::string payload_json) {
  MainQueue::shared().post([this, event = std::move(event), payload = std::move(payload_json)] {
    push_event_now(event, payload);
  });
}

bool Host::send_channel(std::int64_t id, const std::string& page_token, std::uint64_t generation,
                        std::string message_json) {
  if (view_->generation.load() != generation) return false;
  MainQueue::shared().post([this, id, page_token, generation, message = std::move(message_json)] {
    if (view_->generation.load() != generation) return;
    evaluate(fmt::format("window.{}('channel',{},{},{})", kPushFunctionName, id, js_string(message),
                         js_string(page_token)));
  });
  return true;
}

void Host::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  Reply answer = [pending](const commands::Answer& a) {
    require_main_thread("A page call's reply");
    if (pending->answered) return;
    pending->answered = true;
    const std::string text = repair_utf8(a.ok ? "{\"ok\":" + a.json + "}" : "{\"err\":" + a.json + "}");
    JSCValue* result = jsc_value_new_string(pending->context, text.c_str());
    webkit_script_message_reply_return_value(pending->reply, result);
    g_object_unref(result);
  };
  if (!jsc_value_is_string(value)) {
    answer(commands::error_answer("invalid IPC message: not a text"));
    return;
  }
  gchar* text = jsc_value_to_string(value);
  dispatch(text, std::move(answer));
  g_free(text);
}

void Host::finish_call(std::uint64_t call, const commands::Answer& answer) {
  auto it = waiting_.find(call);
  if (it == waiting_.end()) return;  // answered already
  Reply reply = std::move(it->second);
  waiting_.erase(it);
  reply(answer);
}

void Host::dispatch(std::string_view text, Reply reply) {
  auto parsed = commands::parse_incoming(text);
  if (!parsed && parsed.error() == core::JsonFault::TooDeep) {
    reply(commands::error_answer(commands::kNestedTooDeeply));
    return;
  }
  nlohmann::json message = parsed ? std::move(*parsed) : nlohmann::json();
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    reply(commands::error_answer("invalid IPC message: no command name"));
    return;
  }
  const std::string name = message["cmd"].get<std::string>();
  // Every frame can post to the handler and WebKit does not say which one did; only the script
  // injected into the top frame holds the frame key.
  const auto key = message.find("key");
  const bool top_frame =
      key != message.end() && key->is_string() && same_key(key->get_ref<const std::string&>(), frame_key_);
  config::CallContext call{name, view_->window_label, view_->label, page_is_local(), top_frame};
  auto admitted = config::admit(call);
  if (!admitted) {
    reply(commands::error_answer(admitted.error()));
    return;
  }
  nlohmann::json args = nlohmann::json::object();
  if (auto it = message.find("args"); it != message.end()) args = std::move(*it);
  switch (admitted->route) {
    case config::Admission::Route::OwnCommand: {
      commands::Payload payload = std::move(args);
      if (auto bytes = message.find("bytes"); bytes != message.end() && bytes->is_array()) {
        commands::RawBytes raw;
        for (const auto& b : *bytes) raw.bytes.push_back(char(b.is_number_unsigned() ? b.get<unsigned>() : 0));
        payload = std::move(raw);
      }
      // The reply stays here; the worker holds only the call's number. So WebKit's reply object
      // is referenced and released on the main thread alone, however the worker's copies of its
      // responder come and go.
      const std::uint64_t call = ++last_call_;
      waiting_.emplace(call, std::move(reply));
      const bool routed = commands::invoke_router(name, std::move(payload), *supplied_,
                                                  [this, call](commands::Answer answer) {
                                                    MainQueue::shared().post([this, call, answer = std::move(answer)] {
                                                      finish_call(call, answer);
                                                    });
                                                  });
      if (!routed) finish_call(call, commands::command_not_found(name));
      return;
    }
    case config::Admission::Route::Builtin:
      run_builtin(admitted->namespace_name, admitted->command, name, args, std::move(reply));
      return;
    case config::Admission::Route::ChannelFetch:
      // Channels are pushed to the page that opened them; nothing waits to be fetched.
      reply(commands::error_answer(fmt::format("plugin {} not found", admitted->namespace_name)));
      return;
  }
}

void exit_fatal(std::string_view line) {
  std::fflush(stdout);
  const std::string text = std::string(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

core::Result<RunOutcome> run(const config::ApplicationContext& context, const ShellOptions& options,
                             SetupHook hook) {
  g_set_prgname("kavex");
  mark_main_thread();
  if (!gtk_init_check(nullptr, nullptr)) {
    // Named as GTK looked for it: the --display argument we never pass, else $DISPLAY.
    const char* name = gdk_get_display_arg_name();
    if (name == nullptr) name = g_getenv("DISPLAY");
    return core::fail(fmt::format("cannot open display: {}", name != nullptr ? name : ""));
  }
  g_set_application_name(context.package_identity.name.c_str());
  // Never deleted: command jobs hold references to its states until the process ends.
  auto* host = new Host(context, options);
  host->prepare_web_context();

  struct Start {
    Host* host;
    SetupHook hook;
  };
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* start = static_cast<Start*>(data);
        if (auto made = start->host->create_main_window(); !made) {
          exit_fatal(core::format_log_line("Failed to setup app: {}", made.error().text));
        }
        // Blocks the loop: no asset request and no call is served before the hook returns.
        if (auto ready = start->hook(); !ready) {
          exit_fatal(core::format_log_line("Failed to setup app: error encountered during setup hook: {}", ready.error().text));
        }
        return G_SOURCE_REMOVE;
      },
      new Start{host, std::move(hook)}, [](gpointer data) { delete static_cast<Start*>(data); });
  gtk_main();
  return RunOutcome{host->restart_requested()};
}

}  // namespace kavex::shell
