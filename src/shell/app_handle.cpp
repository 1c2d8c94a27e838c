#include <future>

#include "shell/host.hpp"
#include "shell/main_queue.hpp"

namespace kavex::shell {

namespace {

// Shows a dialog on the main thread and waits for it on the calling worker. Never call it on the
// main thread: it would wait for itself.
template <class T, class Show>
T wait_for_dialog(Show show) {
  auto answer = std::make_shared<std::promise<T>>();
  auto future = answer->get_future();
  MainQueue::shared().post([show = std::move(show), answer] { show([answer](T value) { answer->set_value(std::move(value)); }); });
  return future.get();
}

}  // namespace

void ShellAppHandle::emit(std::string_view event, std::string payload_json) {
  host_.emit(std::string(event), std::move(payload_json));
}

std::optional<std::string> ShellAppHandle::save_dialog(const core::SaveDialogRequest& request) {
  SaveDialogOptions options;
  options.default_path = request.suggested_name;
  if (!request.extension.empty()) options.filters.push_back({request.extension, {request.extension}});
  return wait_for_dialog<std::optional<std::string>>([this, options](auto done) { host_.dialogs().save(options, done); });
}

std::optional<std::string> ShellAppHandle::folder_dialog() {
  auto chosen = open_dialog(OpenDialogRequest{.directory = true});
  if (!chosen || chosen->empty()) return std::nullopt;
  return chosen->front();
}

std::optional<std::vector<std::string>> ShellAppHandle::open_dialog(const OpenDialogRequest& request) {
  return wait_for_dialog<std::optional<std::vector<std::string>>>(
      [this, request](auto done) { host_.dialogs().open(request, done); });
}

bool ShellAppHandle::message_dialog(const MessageDialogRequest& request) {
  return wait_for_dialog<bool>([this, request](auto done) { host_.dialogs().message(request, done); });
}

}  // namespace kavex::shell
