#include "platform/secret_store.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/log_line.hpp"
#include "core/uuid.hpp"
#include "platform/data_dir.hpp"
#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace kavex::platform {

namespace {

// A file of names and API keys is small; a bigger one is not ours.
constexpr std::size_t kMaxSecretsFileBytes = std::size_t{4} * 1024 * 1024;
constexpr int kKeyringAnswerMs = 2000;

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "app.kavex.desktop.Secret", SECRET_SCHEMA_NONE, {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}}, 0,
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

std::unexpected<core::Error> store_error(int err) { return core::fail(std::strerror(err)); }

std::unexpected<core::Error> gerror_text(GError* error) {
  std::string text = error && error->message ? error->message : "unknown keyring failure";
  if (error) g_error_free(error);
  return core::fail(std::move(text));
}

// The session bus when a Secret Service answers a Ping on it in time; kept for the process, so
// that the keyring's calls share it rather than connecting again.
GDBusConnection* keyring_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return nullptr;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kKeyringAnswerMs, nullptr, &error);
  if (!reply) {
    if (error) g_error_free(error);
    g_object_unref(bus);
    return nullptr;
  }
  g_variant_unref(reply);
  return bus;
}

struct Backend {
  GDBusConnection* bus = nullptr;  // the keyring's, never released; none: the file
  // libsecret's blocking calls make a main context, and so an eventfd, on every call; its
  // asynchronous calls run on this one instead, one call at a time.
  GMainContext* context = nullptr;
  std::string file;  // empty when the data folder is unknown
  bool keyring() const { return bus != nullptr; }
};

// Never destroyed: the start-up's thread may still be choosing while the process ends.
const Backend& backend() {
  static const Backend& chosen = *[] {
    auto* b = new Backend;
    b->bus = keyring_bus();
    if (b->bus) b->context = g_main_context_new();
    if (auto dir = app_data_dir()) b->file = *dir + "/secrets.json";
    return b;
  }();
  return chosen;
}

std::mutex g_keyring_mu;  // one call on the keyring's context at a time

// Starts one asynchronous libsecret call on the keyring's context and runs the context until it
// completes. `start` is given the callback and its data; the result is the call's, to finish and
// unref.
template <class Start>
GAsyncResult* run_on_keyring(Start start) {
  const Backend& b = backend();
  std::lock_guard lock(g_keyring_mu);
  g_main_context_push_thread_default(b.context);
  GAsyncResult* result = nullptr;
  start(
      +[](GObject*, GAsyncResult* done, gpointer data) {
        *static_cast<GAsyncResult**>(data) = G_ASYNC_RESULT(g_object_ref(done));
      },
      &result);
  while (!result) g_main_context_iteration(b.context, TRUE);
  g_main_context_pop_thread_default(b.context);
  return result;
}

// Said once, when the file is first used, so that a process that never stores a key says nothing.
void note_file_backend(const std::string& path) {
  static std::once_flag once;
  std::call_once(once, [&] {
    core::print_line(stderr, "[Secrets] No keyring answered; keeping secrets in {} (not encrypted)", path);
  });
}

std::mutex g_file_mu;  // one read-modify-write of the file at a time

using Entries = std::map<std::string, std::string>;

core::Result<Entries> read_file(const std::string& path) {
  UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (!fd) {
    if (errno == ENOENT) return Entries{};
    return store_error(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return store_error(errno);
  if (!S_ISREG(st.st_mode)) return core::fail(path + " is not a regular file");
  if (st.st_mode & 077) {
    if (::fchmod(fd.get(), 0600) != 0) return store_error(errno);
  }
  if (std::size_t(st.st_size) > kMaxSecretsFileBytes) return core::fail(path + " is too large");
  std::string text(std::size_t(st.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return store_error(errno);
    if (n == 0) break;
    done += std::size_t(n);
  }
  text.resize(done);
  // A file we cannot read is left as it is: rewriting it would lose every other secret.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object()) return core::fail(path + " is not a JSON object of texts");
  Entries entries;
  for (auto& [name, value] : parsed.items()) {
    if (!value.is_string()) return core::fail(path + " is not a JSON object of texts");
    entries.emplace(name, value.get<std::string>());
  }
  return entries;
}

// A new file beside the old one, synced, renamed over it, the folder synced: a crash leaves the
// old file or the new one, never a part.
core::Result<void> write_file(const std::string& path, const Entries& entries) {
  const std::string dir = path.substr(0, path.rfind('/'));
  if (auto made = create_private_dirs(dir); !made) return std::unexpected(made.error());
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : entries) object[name] = value;
  const std::string text = object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const std::string temp = dir + "/.secrets.json." + core::new_uuid_v4() + ".tmp";
  UniqueFd fd{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (!fd) return store_error(errno);
  core::Result<void> written;
  if (auto all = write_all(fd, text); !all) written = core::fail(all.error().os_text);
  if (written && ::fsync(fd.get()) != 0) written = store_error(errno);
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = store_error(errno);
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  UniqueFd folder{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder && ::fsync(folder.get()) != 0) return store_error(errno);
  return {};
}

core::Result<std::string> file_path() {
  const Backend& b = backend();
  if (b.file.empty()) return core::fail("unknown path");
  if (!b.keyring()) note_file_backend(b.file);
  return b.file;
}

}  // namespace

void prepare_secret_store() {
  std::thread([] { (void)backend(); }).detach();
}

core::Result<std::optional<std::string>> lookup_secret(const std::string& name) {
  if (backend().keyring()) {
    GAsyncResult* done = run_on_keyring([&](GAsyncReadyCallback callback, gpointer data) {
      secret_password_lookup(schema(), nullptr, callback, data, "name", name.c_str(), nullptr);
    });
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_finish(done, &error);
    g_object_unref(done);
    if (error) return gerror_text(error);
    if (value) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      std::string text(bytes, length);
      secret_value_unref(value);
      return text;
    }
  }
  auto path = file_path();
  if (!path) return std::unexpected(path.error());
  std::lock_guard lock(g_file_mu);
  auto entries = read_file(*path);
  if (!entries) return std::unexpected(entries.error());
  auto it = entries->find(name);
  if (it == entries->end()) return std::nullopt;
  return it->second;
}

core::Result<void> store_secret(const std::string& name, const std::string& value) {
  if (backend().keyring()) {
    SecretValue* secret = secret_value_new(value.data(), gssize(value.size()), "text/plain");
    const std::string label = "Kavex: " + name;
    GAsyncResult* done = run_on_keyring([&](GAsyncReadyCallback callback, gpointer data) {
      secret_password_store_binary(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, callback, data,
                                   "name", name.c_str(), nullptr);
    });
    secret_value_unref(secret);
    GError* error = nullptr;
    secret_password_store_finish(done, &error);
    g_object_unref(done);
    if (error) return gerror_text(error);
    return {};
  }
  auto path = file_path();
  if (!path) return std::unexpected(path.error());
  std::lock_guard lock(g_file_mu);
  auto entries = read_file(*path);
  if (!entries) return std::unexpected(entries.error());
  (*entries)[name] = value;
  return write_file(*path, *entries);
}

core::Result<bool> remove_secret(const std::string& name) {
  bool removed = false;
  if (backend().keyring()) {
    GAsyncResult* done = run_on_keyring([&](GAsyncReadyCallback callback, gpointer data) {
      secret_password_clear(schema(), nullptr, callback, data, "name", name.c_str(), nullptr);
    });
    GError* error = nullptr;
    removed = secret_password_clear_finish(done, &error);
    g_object_unref(done);
    if (error) return gerror_text(error);
  }
  auto path = file_path();
  if (!path) return std::unexpected(path.error());
  std::lock_guard lock(g_file_mu);
  auto entries = read_file(*path);
  if (!entries) return std::unexpected(entries.error());
  if (entries->erase(name) == 0) return removed;
  if (auto written = write_file(*path, *entries); !written) return std::unexpected(written.error());
  return true;
}

}  // namespace kavex::platform
