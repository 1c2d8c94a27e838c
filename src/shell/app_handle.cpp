#include <future>

#include "shell/host.hpp"
#include "shell/main_queue.hpp"

namespace kavex::shell {

namespace {

// Shows a dialog on the main thread and waits for it on the calling worker. Never call it on the
// main thread: it would wait for itself. Nothing when the dialog went without answering (its
// window closed under it): the broken promise is that outcome, not an error text for the page.
template <class T, class Show>
std::optional<T> wait_for_dialog(Show show) {
  auto answer = std::make_shared<std::promise<T>>();
  auto future = answer->get_future();
  MainQueue::shared().post([show = std::move(show), answer] { show([answer](T value) { answer->set_value(std::move(value)); }); });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

std::unexpected<core::Error> closed_without_answer() { return core::fail("the dialog closed without an answer"); }

}  // namespace

void ShellAppHandle::emit(std::string_view event, std::string payload_json) {
  host_.emit(std::string(event), std::move(payload_json));
}

core::Result<std::optional<std::string>> ShellAppHandle::save_dialog(const core::SaveDialogRequest& request) {
  SaveDialogOptions options;
  options.default_path = request.suggested_name;
  if (!request.extension.empty()) options.filters.push_back({request.extension, {request.extension}});
  auto answer =
      wait_for_dialog<std::optional<std::string>>([this, options](auto done) { host_.dialogs().save(options, done); });
  if (!answer) return closed_without_answer();
  return std::move(*answer);
}

core::Result<std::optional<std::string>> ShellAppHandle::folder_dialog() {
  auto answer = wait_for_dialog<std::optional<std::vector<std::string>>>(
      [this](auto done) { host_.dialogs().open(OpenDialogRequest{.directory = true}, done); });
  if (!answer) return closed_without_answer();
  if (!*answer || (*answer)->empty()) return std::optional<std::string>();
  return std::optional<std::string>((*answer)->front());
}

std::optional<std::vector<std::string>> ShellAppHandle::open_dialog(const OpenDialogRequest& request) {
  auto answer = wait_for_dialog<std::optional<std::vector<std::string>>>(
      [this, request](auto done) { host_.dialogs().open(request, done); });
  return answer ? std::move(*answer) : std::nullopt;
}

bool ShellAppHandle::message_dialog(const MessageDialogRequest& request) {
  return wait_for_dialog<bool>([this, request](auto done) { host_.dialogs().message(request, done); }).value_or(false);
}

}  // namespace kavex::shell
