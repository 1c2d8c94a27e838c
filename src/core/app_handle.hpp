#pragma once
// What the shell hands to the commands that talk back to the interface: events, channels and the
// native dialogs. The window and the headless driver each implement it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace kavex::core {

// A channel the interface created for one call; messages arrive in the order sent.
class Channel {
 public:
  virtual ~Channel() = default;
  // `message_json` is one JSON value. False once the interface side is gone.
  virtual bool send(std::string message_json) = 0;
};

struct SaveDialogRequest {
  std::string suggested_name;
  std::string extension;  // one filter, for this extension
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Emits an event to the interface; `payload_json` goes out exactly as given (key order kept).
  // Any thread may call it.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // The native dialogs. They block the calling worker (never the main thread) until the user
  // answers: a path, or nothing when the user cancelled. An error means the dialog went away
  // without any answer (its window closed under it, the driver's input ended); the caller names
  // that outcome in its own words.
  virtual core::Result<std::optional<std::string>> save_dialog(const SaveDialogRequest& request) = 0;
  virtual core::Result<std::optional<std::string>> folder_dialog() = 0;
};

}  // namespace kavex::core
