// The built-in namespaces: the granted keys the interface uses are carried out here, on the main
// thread (dialogs and the clipboard answer later, without blocking the loop); every other granted
// key answers "{key} is not supported on this platform".

#include <fmt/format.h>

#include <cmath>

#include "core/json_writer.hpp"
#include "shell/external_url.hpp"
#include "shell/host.hpp"

namespace kavex::shell {

namespace {

using Json = nlohmann::json;

commands::Answer not_supported(std::string_view key) {
  return commands::error_answer(fmt::format("{} is not supported on this platform", key));
}

// Gives the text as a complete JSON string, because the answers below are assembled as raw JSON
// and a quote or backslash in a title or path would break them.
std::string json_text(std::string_view text) {
  std::string out;
  core::append_json_string(out, text);
  return out;
}

commands::Answer null_answer() { return ok_answer("null"); }

// The router's texts for an argument that cannot be read, so a page sees one style of refusal.
std::optional<std::string> bad_arg(const Json& args, std::string_view key, std::string_view command,
                                   Json::value_t want, std::string_view want_text) {
  auto it = args.is_object() ? args.find(std::string(key)) : args.end();
  if (!args.is_object() || it == args.end()) {
    return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command,
                       command, key);
  }
  // The parser stores 2 as an integer and 2.5 as a float, so a caller that wants number_float
  // accepts both. Other wanted types must match exactly: number_unsigned refuses -1 as well as
  // 1.5.
  const bool number_ok = want == Json::value_t::number_float && it->is_number();
  if (it->type() != want && !number_ok) {
    return fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected {}", key, command,
                       it->type_name(), want_text);
  }
  return std::nullopt;
}

// A missing key and a value of another type both give the fallback, so optional arguments never
// cause a refusal. Use bad_arg first where the argument is required.
std::string string_or(const Json& object, const char* key, std::string fallback = {}) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool bool_or(const Json& object, const char* key, bool fallback = false) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Reads what is well formed and skips the rest: a filter that is no object is dropped, as is an
// extension that is no string. A filter without an extension list is still kept, with an empty
// one.
std::vector<FileFilter> filters_of(const Json& options) {
  std::vector<FileFilter> filters;
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return filters;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    FileFilter filter{string_or(f, "name"), {}};
    if (auto e = f.find("extensions"); e != f.end() && e->is_array()) {
      for (const auto& ext : *e) {
        if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
      }
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// Dialog arguments arrive either as {"options": {...}} or flat.
const Json& options_of(const Json& args) {
  // Static because a reference to it is returned. In the other cases the result refers into
  // `args`, so it must not be used after `args` is gone.
  static const Json empty = Json::object();
  if (!args.is_object()) return empty;
  auto it = args.find("options");
  return it != args.end() && it->is_object() ? *it : args;
}

std::string size_json(int width, int height) {
  return fmt::format("{{\"width\":{},\"height\":{}}}", width, height);
}

std::string position_json(int x, int y) { return fmt::format("{{\"x\":{},\"y\":{}}}", x, y); }

// GDK reports monitors in logical pixels while the page gets physical ones, so each number is
// multiplied by this monitor's own scale: 1920 wide at scale 2 is sent as 3840. A null monitor
// becomes the JSON null, which lets callers pass on a failed lookup unchecked.
std::string monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return "null";
  GdkRectangle geometry{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int s = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  std::string out = "{\"name\":";
  out += model != nullptr ? json_text(model) : "null";
  // Doubled braces are literal ones for fmt; the last two pairs close workArea and the monitor
  // object that was opened above.
  out += fmt::format(",\"size\":{},\"position\":{},\"scaleFactor\":{},\"workArea\":{{\"position\":{},\"size\":{}}}}}",
                     size_json(geometry.width * s, geometry.height * s), position_json(geometry.x * s, geometry.y * s),
                     s, position_json(work.x * s, work.y * s), size_json(work.width * s, work.height * s));
  return out;
}

}  // namespace

// Picks the handler by namespace, and the handler then picks by command. `reply` is owned by this
// call and lent by reference, so a handler that answers after it returns has to move it out first;
// the others call it in place. Each handler ends its unknown commands itself, and `key` is what
// their refusal names.
void Host::run_builtin(std::string_view ns, std::string_view command, std::string_view key, const Json& args,
                       Reply reply) {
  if (ns == "app") return app_ns(command, key, args, reply);
  if (ns == "clipboard-manager") return clipboard_ns(command, key, args, reply);
  if (ns == "dialog") return dialog_ns(command, key, args, reply);
  if (ns == "event") return event_ns(command, key, args, reply);
  if (ns == "fs") return fs_ns(command, key, args, reply);
  if (ns == "shell") return shell_ns(command, key, args, reply);
  if (ns == "webview") return webview_ns(command, key, args, reply);
  if (ns == "window") return window_ns(command, key, args, reply);
  if (ns == "process") return process_ns(command, key, args, reply);
  // menu, tray, image, path, resources, updater (whose empty key means nothing may be installed):
  // granted, carried by no desktop part of this program.
  reply(not_supported(key));
}

void Host::app_ns(std::string_view command, std::string_view key, const Json&, Reply& reply) {
  const auto& config = context_.configuration;
  // The configuration may override version and name; without an entry there, the built-in
  // constants answer.
  if (command == "version") return reply(ok_answer(json_text(config.version.value_or(std::string(config::kVersionText)))));
  if (command == "name") return reply(ok_answer(json_text(config.product_name.value_or(std::string(config::kProductName)))));
  if (command == "identifier") return reply(ok_answer(json_text(config.identifier)));
  if (command == "host_version") {
    return reply(ok_answer(json_text(fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                                                 webkit_get_micro_version()))));
  }
  if (command == "bundle_type") return reply(null_answer());  // run from the build: no installer package
  if (command == "supports_multiple_windows") return reply(ok_answer("true"));
  reply(not_supported(key));  // register_listener, remove_listener: mobile back-button listeners
}

void Host::clipboard_ns(std::string_view command, std::string_view key, const Json& args, Reply& reply) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (command == "write_text") {
    if (auto bad = bad_arg(args, "text", command, Json::value_t::string, "a string")) return reply(commands::error_answer(*bad));
    const std::string text = args["text"].get<std::string>();
    // GTK copies the text, so the local string may end with this call. The length is given in
    // bytes.
    gtk_clipboard_set_text(clipboard, text.data(), int(text.size()));
    return reply(null_answer());
  }
  if (command == "read_text") {
    // The text arrives through the main loop, after this method has returned. GTK takes a plain
    // function and one pointer, so the reply is moved to the heap and travels as `data`.
    gtk_clipboard_request_text(
        clipboard,
        [](GtkClipboard*, const gchar* text, gpointer data) {
          // Takes back the ownership given up at the request, so the reply is freed once it has
          // been called. GTK passes null when the clipboard has no text to offer, which is told
          // apart from an empty string.
          std::unique_ptr<Reply> done(static_cast<Reply*>(data));
          (*done)(text != nullptr ? ok_answer(json_text(text)) : commands::error_answer("The clipboard holds no text"));
        },
        new Reply(std::move(reply)));
    return;
  }
  reply(not_supported(key));
}

void Host::dialog_ns(std::string_view command, std::string_view key, const Json& args, Reply& reply) {
  // For open and save the arguments may sit under "options"; message reads `args` itself and does
  // not look there.
  const Json& options = options_of(args);
  if (command == "open") {
    OpenDialogRequest request{string_or(options, "title"), bool_or(options, "directory"),
                              bool_or(options, "multiple"), filters_of(options), string_or(options, "defaultPath")};
    // Copied out because the callback needs it after `request` has gone out of scope.
    const bool multiple = request.multiple;
    dialogs_->open(request, [reply = std::move(reply), multiple](std::optional<std::vector<std::string>> chosen) {
      // A dismissed dialog and an empty choice look the same to the page: null, not an error.
      if (!chosen || chosen->empty()) return reply(null_answer());
      core::JsonWriter w;
      // The shape follows what was asked, not what was chosen: with `multiple` a single file still
      // comes as an array of one, without it as a bare string.
      if (multiple) {
        w.begin_array();
        for (const auto& p : *chosen) w.value(p);
        w.end_array();
      } else {
        w.value(chosen->front());
      }
      reply(ok_answer(w.take()));
    });
    return;
  }
  if (command == "save") {
    SaveDialogOptions request{string_or(options, "title"), string_or(options, "defaultPath"), filters_of(options)};
    dialogs_->save(request, [reply = std::move(reply)](std::optional<std::string> chosen) {
      reply(chosen ? ok_answer(json_text(*chosen)) : null_answer());
    });
    return;
  }
  if (command == "message") {
    // The message is the one required argument; title, kind and buttons have defaults.
    if (auto bad = bad_arg(args, "message", command, Json::value_t::string, "a string")) {
      return reply(commands::error_answer(*bad));
    }
    MessageDialogRequest request;
    request.message = args["message"].get<std::string>();
    request.title = string_or(args, "title");
    const std::string kind = string_or(args, "kind", "info");
    // Compared exactly, case included: an unknown kind falls back to Info, just as an unknown
    // button set falls back to Ok below.
    request.kind = kind == "warning" ? MessageDialogRequest::Kind::Warning
                   : kind == "error" ? MessageDialogRequest::Kind::Error
                                     : MessageDialogRequest::Kind::Info;
    const std::string buttons = string_or(args, "buttons", "Ok");
    request.buttons = buttons == "OkCancel" ? MessageDialogRequest::Buttons::OkCancel
                      : buttons == "YesNo"  ? MessageDialogRequest::Buttons::YesNo
                                            : MessageDialogRequest::Buttons::Ok;
    const auto shown = request.buttons;
    dialogs_->message(request, [reply = std::move(reply), shown](bool yes) {
      // The dialog answers with a bool, the page expects the label of the button. Under YesNo,
      // false becomes "No"; under the other sets it becomes "Cancel".
      const char* label = shown == MessageDialogRequest::Buttons::YesNo ? (yes ? "Yes" : "No")
                          : yes                                         ? "Ok"
                                                                        : "Cancel";
      reply(ok_answer(json_text(label)));
    });
    return;
  }
  reply(not_supported(key));
}

// Keeps the page's subscriptions in `view_->listeners`, by event name, and sends events back to
// the page. The event name is required before the command is looked at; that check also proves
// `args` to be an object, which the lookups further down rely on.
void Host::event_ns(std::string_view command, std::string_view key, const Json& args, Reply& reply) {
  if (auto bad = bad_arg(args, "event", command, Json::value_t::string, "a string")) return reply(commands::error_answer(*bad));
  const std::string event = args["event"].get<std::string>();
  if (command == "listen") {
    if (auto bad = bad_arg(args, "handler", command, Json::value_t::number_unsigned, "an id")) {
      return reply(commands::error_answer(*bad));
    }
    // The page's handler id doubles as the event id: listening with handler 7 answers 7, and
    // unlisten expects that 7 back as `eventId`.
    const auto id = args["handler"].get<std::int64_t>();
    view_->listeners[event].insert(id);
    return reply(ok_answer(std::to_string(id)));
  }
  if (command == "unlisten") {
    // Removing is forgiving: an unknown event, an unknown id or a missing `eventId` changes
    // nothing and still answers null.
    if (auto it = args.find("eventId"); it != args.end() && it->is_number_integer()) {
      if (auto l = view_->listeners.find(event); l != view_->listeners.end()) {
        l->second.erase(it->get<std::int64_t>());
        // An event without handlers leaves the map, so names no longer listened to do not pile up.
        if (l->second.empty()) view_->listeners.erase(l);
      }
    }
    return reply(null_answer());
  }
  // Passed on as JSON text, so any kind of value fits; an absent payload is sent as null.
  const std::string payload = args.contains("payload") ? args["payload"].dump() : "null";
  if (command == "emit") {
    push_event_now(event, payload);
    return reply(null_answer());
  }
  if (command == "emit_to") {
    // The target is a label or {"kind", "label"}; only the window and view "main" exist.
    const Json target = args.value("target", Json());
    std::string label;
    // Stays false for a plain label. An object target of kind "Any" matches whatever its label
    // says; of other kinds, the label alone decides.
    bool any = false;
    if (target.is_string()) label = target.get<std::string>();
    if (target.is_object()) {
      label = string_or(target, "label");
      any = string_or(target, "kind") == "Any";
    }
    // An event for some other label is dropped without an error, since the sender gets null in
    // either case.
    if (any || label == view_->label || label == view_->window_label) push_event_now(event, payload);
    return reply(null_answer());
  }
  reply(not_supported(key));
}

void Host::fs_ns(std::string_view command, std::string_view, const Json& args, Reply& reply) {
  // The namespace's scope is empty: it admits no path at all, never "everything".
  std::string path;
  // The path is read just to be named in the refusal, and one that is no string is shown as its
  // JSON text. Both ways out of this method are errors, so no branch may touch the file system.
  if (auto it = args.is_object() ? args.find("path") : args.end(); args.is_object() && it != args.end()) {
    path = it->is_string() ? it->get<std::string>() : it->dump();
  } else if (command == "read_text_file_lines_next") {
    // Only a path that was admitted could have opened a reader to continue.
    return reply(commands::error_answer(fmt::format("invalid resource id: {}", args.value("rid", Json()).dump())));
  }
  reply(commands::error_answer(fmt::format("forbidden path: {}", path)));
}

void Host::shell_ns(std::string_view command, std::string_view key, const Json& args, Reply& reply) {
  if (command != "open") return reply(not_supported(key));
  if (auto bad = bad_arg(args, "path", command, Json::value_t::string, "a string")) return reply(commands::error_answer(*bad));
  const std::string url = args["path"].get<std::string>();
  // An explicit null counts as not given. A named program is refused before anything is opened,
  // rather than ignored in favour of the default handler.
  if (auto with = args.find("with"); with != args.end() && !with->is_null()) {
    return reply(commands::error_answer("Opening with a chosen program is not supported: the desktop's default handler is used"));
  }
  // Which addresses may be opened is decided in open_external_url; a false from it becomes the
  // refusal text for this address.
  if (!open_external_url(url)) return reply(commands::error_answer(external_url_refused(url)));
  reply(null_answer());
}

void Host::webview_ns(std::string_view command, std::string_view key, const Json& args, Reply& reply) {
  WebKitWebView* web_view = view_->web_view;
  const int s = scale_factor();
  if (command == "set_webview_zoom") {
    if (auto bad = bad_arg(args, "value", command, Json::value_t::number_float, "a number")) {
      return reply(commands::error_answer(*bad));
    }
    const double zoom = args["value"].get<double>();
    // Infinity, NaN, zero and negative numbers are stopped before they reach WebKit; 1 is the
    // natural size and 1.5 is half as large again. The error shows the value as the page sent it.
    if (!std::isfinite(zoom) || zoom <= 0) {
      return reply(commands::error_answer(fmt::format("invalid zoom level {}: it must be above 0", args["value"].dump())));
    }
    webkit_web_view_set_zoom_level(web_view, zoom);
    return reply(null_answer());
  }
  if (command == "webview_size") {
    // The allocation is in logical pixels, relative to the GTK window that holds the view: 800
    // wide at scale 2 is reported as 1600.
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(web_view), &a);
    return reply(ok_answer(size_json(a.width * s, a.height * s)));
  }
  if (command == "webview_position") {
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(web_view), &a);
    return reply(ok_answer(position_json(a.x * s, a.y * s)));
  }
  if (command == "get_all_webviews") {
    core::JsonWriter w;
    // The answer is a list by contract, though this host has a single view to put in it.
    w.begin_array().begin_object().field("windowLabel", view_->window_label).field("label", view_->label);
    w.end_object().end_array();
    return reply(ok_answer(w.take()));
  }
#ifndef NDEBUG
  if (command == "internal_toggle_devtools") {
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(web_view);
    // The inspector has a view of its own only while it is shown, so a non-null one means open and
    // the toggle closes it.
    if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    return reply(null_answer());
  }
#endif
  reply(not_supported(key));  // release builds have no developer tools
}

void Host::window_ns(std::string_view command, std::string_view key, const Json& args, Reply& reply) {
  GtkWindow* w = window_;
  GtkWidget* widget = GTK_WIDGET(w);
  // Null until the widget is realized. The queries below that need it check first and otherwise
  // answer with zeros or a null monitor.
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const int s = scale_factor();
  const auto& def = window_definition();
  // Turns a bit test or a gboolean into a JSON true or false. It borrows `reply` by reference, so
  // it must not outlive this call.
  auto flag = [&](bool value) { reply(ok_answer(value ? "true" : "false")); };
  // Fullscreen, maximized, minimized and on-top are read from the state bits held in
  // `window_state_`, not asked of GTK.
  if (command == "is_fullscreen") return flag(window_state_ & GDK_WINDOW_STATE_FULLSCREEN);
  if (command == "scale_factor") return reply(ok_answer(std::to_string(s)));
  if (command == "is_maximized") return flag(window_state_ & GDK_WINDOW_STATE_MAXIMIZED);
  if (command == "is_minimized") return flag(window_state_ & GDK_WINDOW_STATE_ICONIFIED);
  if (command == "is_focused") return flag(gtk_window_is_active(w));
  if (command == "is_decorated") return flag(gtk_window_get_decorated(w));
  if (command == "is_resizable") return flag(gtk_window_get_resizable(w));
  // Both must agree: a window that cannot be resized now cannot be maximized either, whatever its
  // definition says. internal_toggle_maximize applies the same rule.
  if (command == "is_maximizable") return flag(gtk_window_get_resizable(w) && def.maximizable);
  if (command == "is_minimizable") return flag(def.minimizable);
  if (command == "is_closable") return flag(gtk_window_get_deletable(w));
  if (command == "is_visible") return flag(gtk_widget_is_visible(widget));
  if (command == "is_enabled") return flag(gtk_widget_is_sensitive(widget));
  if (command == "is_always_on_top") return flag(window_state_ & GDK_WINDOW_STATE_ABOVE);
  if (command == "title") return reply(ok_answer(json_text(gtk_window_get_title(w) ? gtk_window_get_title(w) : "")));
  if (command == "get_all_windows") return reply(ok_answer("[" + json_text(view_->window_label) + "]"));
  if (command == "theme") {
    // Must be a gboolean, not a bool: g_object_get writes a whole gboolean through the pointer,
    // and the null ends its argument list.
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return reply(ok_answer(dark ? "\"dark\"" : "\"light\""));
  }
  if (command == "inner_size") {
    int width = 0, height = 0;
    // GTK answers in logical pixels; the page works in physical ones, hence the scale on every
    // size and position of this method.
    gtk_window_get_size(w, &width, &height);
    return reply(ok_answer(size_json(width * s, height * s)));
  }
  if (command == "outer_size" || command == "outer_position") {
    // Zeroed first, so a window not yet realized answers 0 by 0 at 0, 0. The extents include the
    // window manager's frame, unlike inner_size and inner_position.
    GdkRectangle frame{};
    if (gdk != nullptr) gdk_window_get_frame_extents(gdk, &frame);
    return reply(ok_answer(command == "outer_size" ? size_json(frame.width * s, frame.height * s)
                                                   : position_json(frame.x * s, frame.y * s)));
  }
  if (command == "inner_position") {
    int x = 0, y = 0;
    if (gdk != nullptr) gdk_window_get_origin(gdk, &x, &y);
    return reply(ok_answer(position_json(x * s, y * s)));
  }
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (command == "current_monitor") {
    return reply(ok_answer(monitor_json(gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : nullptr)));
  }
  // GDK gives null when no monitor is marked as primary, and monitor_json turns that into the JSON
  // null.
  if (command == "primary_monitor") return reply(ok_answer(monitor_json(gdk_display_get_primary_monitor(display))));
  if (command == "available_monitors") {
    std::string out = "[";
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      if (i > 0) out += ",";
      out += monitor_json(gdk_display_get_monitor(display, i));
    }
    return reply(ok_answer(out + "]"));
  }
  if (command == "monitor_from_point") {
    if (auto bad = bad_arg(args, "x", command, Json::value_t::number_float, "a number")) return reply(commands::error_answer(*bad));
    if (auto bad = bad_arg(args, "y", command, Json::value_t::number_float, "a number")) return reply(commands::error_answer(*bad));
    // The reverse of the scaling above: the page sends physical pixels and GDK's geometry is
    // logical, so x 3000 at window scale 2 becomes 1500. The cast drops any fraction.
    const int x = int(args["x"].get<double>() / s);
    const int y = int(args["y"].get<double>() / s);
    GdkMonitor* found = nullptr;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n && found == nullptr; ++i) {
      GdkRectangle g{};
      gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
      // The right and bottom edges are excluded so that neighbours do not overlap: a monitor at 0
      // that is 1920 wide holds x 1919, while 1920 belongs to the one beside it. A point outside
      // them all leaves `found` null.
      if (x >= g.x && x < g.x + g.width && y >= g.y && y < g.y + g.height) found = gdk_display_get_monitor(display, i);
    }
    return reply(ok_answer(monitor_json(found)));
  }
  if (command == "cursor_position") {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return reply(ok_answer(position_json(x * s, y * s)));
  }
  if (command == "internal_toggle_maximize") {
    // A window that may not be maximized is left as it is, and the page still gets null rather
    // than an error.
    if (gtk_window_get_resizable(w) && def.maximizable) {
      if (window_state_ & GDK_WINDOW_STATE_MAXIMIZED) {
        gtk_window_unmaximize(w);
      } else {
        gtk_window_maximize(w);
      }
    }
    return reply(null_answer());
  }
  reply(not_supported(key));  // activity_name, scene_identifier: mobile only
}

void Host::process_ns(std::string_view command, std::string_view key, const Json&, Reply& reply) {
  if (command != "restart") return reply(not_supported(key));
  // Must come before the restart is queued: once the program is replaced, nobody is left to answer
  // the page.
  reply(null_answer());
  // After the reply is on its way: the loop ends, then the program re-executes itself.
  g_idle_add(
      [](gpointer self) -> gboolean {
        // Runs once, when the main loop is idle. It holds a bare pointer to this Host, which
        // therefore has to be alive until then.
        static_cast<Host*>(self)->request_restart();
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace kavex::shell
