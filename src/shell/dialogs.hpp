#pragma once
// The native dialogs behind one small interface: the built-in dialog namespace and the commands'
// AppHandle both go through it, so a test or the headless driver can answer a dialog from its own
// input instead of a window. The requests carry no toolkit type.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace kavex::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "md", "pdf"
};

struct OpenDialogRequest {
  std::string title;
  bool directory = false;  // choose folders instead of files
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::string default_path;  // a folder to start in, or a file to preselect; empty: the toolkit's
};

struct SaveDialogOptions {
  std::string title;
  std::string default_path;  // a suggested name, or a full path
  std::vector<FileFilter> filters;
};

struct MessageDialogRequest {
  enum class Kind { Info, Warning, Error };
  enum class Buttons { Ok, OkCancel, YesNo };
  std::string title;
  std::string message;
  Kind kind = Kind::Info;
  Buttons buttons = Buttons::Ok;
};

// Main thread only. Each call answers through `done` exactly once, on the main thread, and never
// blocks the loop while the user decides. Nothing (nullopt) means cancelled.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void open(const OpenDialogRequest& request,
                    std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void save(const SaveDialogOptions& request, std::function<void(std::optional<std::string>)> done) = 0;
  // True for Ok or Yes.
  virtual void message(const MessageDialogRequest& request, std::function<void(bool)> done) = 0;
};

// The toolkit's dialogs, transient for `parent` (which must outlive them): GtkFileChooserNative,
// so a desktop portal is used where there is one, and GtkMessageDialog.
std::unique_ptr<Dialogs> native_dialogs(GtkWindow* parent);

}  // namespace kavex::shell
