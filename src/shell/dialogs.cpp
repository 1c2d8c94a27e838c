/*
 * Shows GTK file choosers and message boxes and hands the user's answer to a callback. Showing a
 * dialog returns at once, so the callback is moved to the heap and travels as the signal's user
 * data until the "response" handler calls it, deletes it and lets the dialog go. Open and save
 * share one templated handler, whose callback type decides the form of the answer; message boxes
 * have their own. A file dialog gives nullopt for any response but accept, a message box gives
 * false for any but OK or Yes.
 */
#include "shell/dialogs.hpp"

#include <gtk/gtk.h>

namespace kavex::shell {

namespace {

// Turns bare extensions into glob patterns: "md" becomes "*.md", while "*" stays "*" and so
// matches names without a dot too. With an empty list the chooser gets no filter.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Returns local paths only. A chosen item without one is skipped, so an accepted dialog can yield
// a shorter or even empty list, which differs from the nullopt of a cancelled one.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* it = files; it != nullptr; it = it->next) {
    if (char* path = g_file_get_path(G_FILE(it->data))) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  // The caller owns both the list and a reference on each file in it, so both are released here.
  g_slist_free_full(files, g_object_unref);
  return paths;
}

// A chooser's answer callback; the heap box lives until the response.
template <class Done>
struct Pending {
  Done done;
};

template <class Done>
void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  auto* pending = static_cast<Pending<Done>*>(data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // The callback type tells a save from an open at compile time. Both branches pass different
  // answer types to done, so a plain if would not compile.
  if constexpr (std::is_same_v<Done, std::function<void(std::optional<std::string>)>>) {
    std::optional<std::string> answer;
    if (response == GTK_RESPONSE_ACCEPT) {
      // A location with no local path (a remote share) goes on as its URI, so that the command
      // can say why it cannot save there instead of acting as if the user had cancelled.
      if (GFile* file = gtk_file_chooser_get_file(chooser)) {
        char* text = g_file_get_path(file);
        if (text == nullptr) text = g_file_get_uri(file);
        if (text != nullptr) answer = std::string(text);
        g_free(text);
        g_object_unref(file);
      }
    }
    pending->done(std::move(answer));
  } else {
    std::optional<std::vector<std::string>> answer;
    if (response == GTK_RESPONSE_ACCEPT) answer = chosen_paths(chooser);
    pending->done(std::move(answer));
  }
  delete pending;
  // A native chooser is no widget, and the toolkit keeps no reference for us: this drops the one
  // that gtk_file_chooser_native_new gave to open or save.
  g_object_unref(dialog);
}

class NativeDialogs : public Dialogs {
 public:
  explicit NativeDialogs(GtkWindow* parent) : parent_(parent) {}

  void open(const OpenDialogRequest& request,
            std::function<void(std::optional<std::vector<std::string>>)> done) override {
    using Done = std::function<void(std::optional<std::vector<std::string>>)>;
    const auto action = request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title.empty() ? nullptr : request.title.c_str(), parent_, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple);
    add_filters(chooser, request.filters);
    start_in(chooser, request.default_path, request.directory);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response<Done>), new Pending<Done>{std::move(done)});
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  void save(const SaveDialogOptions& request, std::function<void(std::optional<std::string>)> done) override {
    using Done = std::function<void(std::optional<std::string>)>;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title.empty() ? nullptr : request.title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr,
        nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, request.filters);
    if (!request.default_path.empty()) {
      // An absolute path is split, as the current name may only be a bare file name:
      // "/home/u/notes.md" starts in "/home/u" and suggests "notes.md". Anything else is suggested
      // whole, and the folder is left to the toolkit.
      if (g_path_is_absolute(request.default_path.c_str())) {
        gchar* dir = g_path_get_dirname(request.default_path.c_str());
        gchar* base = g_path_get_basename(request.default_path.c_str());
        gtk_file_chooser_set_current_folder(chooser, dir);
        gtk_file_chooser_set_current_name(chooser, base);
        g_free(dir);
        g_free(base);
      } else {
        gtk_file_chooser_set_current_name(chooser, request.default_path.c_str());
      }
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_response<Done>), new Pending<Done>{std::move(done)});
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  void message(const MessageDialogRequest& request, std::function<void(bool)> done) override {
    GtkMessageType type = GTK_MESSAGE_INFO;
    switch (request.kind) {
      case MessageDialogRequest::Kind::Info: type = GTK_MESSAGE_INFO; break;
      case MessageDialogRequest::Kind::Warning: type = GTK_MESSAGE_WARNING; break;
      case MessageDialogRequest::Kind::Error: type = GTK_MESSAGE_ERROR; break;
    }
    GtkButtonsType buttons = GTK_BUTTONS_OK;
    switch (request.buttons) {
      case MessageDialogRequest::Buttons::Ok: buttons = GTK_BUTTONS_OK; break;
      case MessageDialogRequest::Buttons::OkCancel: buttons = GTK_BUTTONS_OK_CANCEL; break;
      case MessageDialogRequest::Buttons::YesNo: buttons = GTK_BUTTONS_YES_NO; break;
    }
    // "%s": the message is the page's text, never a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                               buttons, "%s", request.message.c_str());
    if (!request.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    auto* box = new std::function<void(bool)>(std::move(done));
    // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
    // can cast. Closing the window arrives here as a response too and counts as false.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                       auto* done = static_cast<std::function<void(bool)>*>(data);
                       (*done)(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                       delete done;
                       // Unlike the native chooser, this dialog is a toplevel widget that GTK
                       // itself holds, so it is destroyed, not unreferenced.
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     box);
    gtk_widget_show(dialog);
  }

 private:
  // An existing folder becomes the starting place; any other path is taken as a file to preselect.
  // When folders are being chosen, a path that is not an existing folder is ignored.
  static void start_in(GtkFileChooser* chooser, const std::string& path, bool directory) {
    if (path.empty()) return;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else if (!directory) {
      gtk_file_chooser_set_filename(chooser, path.c_str());
    }
  }

  GtkWindow* parent_;
};

}  // namespace

std::unique_ptr<Dialogs> native_dialogs(GtkWindow* parent) { return std::make_unique<NativeDialogs>(parent); }

}  // namespace kavex::shell
