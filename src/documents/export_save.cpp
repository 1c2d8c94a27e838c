// Saving an export where the user chooses: the bytes go to a part file beside the target, are
// forced to disk and renamed over it, so the target holds either its old or its whole new content.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/utf8.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "documents/documents.hpp"
#include "documents/export_save.hpp"
#include "platform/unique_fd.hpp"

namespace kavex::documents {

namespace {

using platform::UniqueFd;

constexpr std::string_view kPartSuffix = ".kavex-export-part";

std::string os_text(int err) { return std::strerror(err); }

// The path as text, every ill-formed byte sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::int32_t i = 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::int32_t n = std::int32_t(bytes.size());
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(std::size_t(start), std::size_t(i - start)));
    }
  }
  return out;
}

// Saves to one target run one at a time, so two part files of the same name never race.
std::shared_ptr<std::mutex> target_lock(const std::string& target) {
  static std::mutex mu;
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  std::lock_guard guard(mu);
  for (auto it = locks.begin(); it != locks.end();) it = it->second.expired() ? locks.erase(it) : std::next(it);
  auto& slot = locks[target];
  auto lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<std::mutex>();
    slot = lock;
  }
  return lock;
}

UniqueFd create_part(const std::string& part, mode_t mode) {
  return UniqueFd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

// "file:///a/b" names a local file; anything else with a scheme does not. Nothing when `location`
// is a plain path.
std::optional<core::Result<std::string>> path_of_url(const std::string& location) {
  const auto colon = location.find("://");
  if (colon == std::string::npos || colon == 0 || location.front() == '/') return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = location[i];
    const bool scheme_char = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    if (!scheme_char) return std::nullopt;
  }
  const std::string scheme = location.substr(0, colon);
  std::string rest = location.substr(colon + 3);
  if (scheme != "file") return core::fail("Unusable save location: not a local file: " + lossy_utf8(location));
  const auto slash = rest.find('/');
  const std::string host = rest.substr(0, slash);
  if ((host != "" && host != "localhost") || slash == std::string::npos) {
    return core::fail("Unusable save location: not a local file: " + lossy_utf8(location));
  }
  std::string path;
  const std::string encoded = rest.substr(slash);
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%' && i + 2 < encoded.size() && std::isxdigit(static_cast<unsigned char>(encoded[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(encoded[i + 2]))) {
      path.push_back(char(std::stoi(encoded.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else if (encoded[i] == '?' || encoded[i] == '#') {
      return core::fail("Unusable save location: not a local file: " + lossy_utf8(location));
    } else {
      path.push_back(encoded[i]);
    }
  }
  if (path.find('\0') != std::string::npos) {
    return core::fail("Unusable save location: not a local file: " + lossy_utf8(location));
  }
  return path;
}

}  // namespace

ExportPathParts split_export_path(const std::string& target) {
  ExportPathParts parts;
  const bool rooted = !target.empty() && target.front() == '/';
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= target.size()) {
    const std::size_t end = std::min(target.find('/', start), target.size());
    std::string name = target.substr(start, end - start);
    // "." and empty names (doubled or trailing slashes) name nothing of their own.
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    start = end + 1;
  }
  if (names.empty()) return parts;
  std::string parent = rooted ? "/" : "";
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (!parent.empty() && parent.back() != '/') parent += '/';
    parent += names[i];
  }
  parts.parent = parent;
  if (names.back() != "..") parts.file_name = names.back();
  return parts;
}

core::Result<void> write_export_atomically(const std::string& target, std::string_view bytes) {
  const ExportPathParts parts = split_export_path(target);
  if (!parts.parent) return core::fail("Export path has no parent directory");
  struct stat st{};
  if (parts.parent->empty() || ::stat(parts.parent->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return core::fail("Folder does not exist: " + lossy_utf8(*parts.parent));
  }
  if (!parts.file_name) return core::fail("Export path has no file name");
  std::string part = *parts.parent;
  if (part.back() != '/') part += '/';
  part += *parts.file_name;
  part += kPartSuffix;

  const auto serial = target_lock(target);
  std::lock_guard one_at_a_time(*serial);

  // A file replaced keeps its mode, so an export saved over a private file stays private; its
  // bytes are never more readable than that while they are written, either.
  struct stat replaced {};
  const bool replaces = ::lstat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
  const mode_t create_mode = replaces ? 0600 : 0666;

  // Never opened through whatever already has the name: a left-over part file, or a link planted
  // there, is itself removed (never what a link points to) and the create tried once more.
  UniqueFd fd = create_part(part, create_mode);
  if (!fd && errno == EEXIST) {
    struct stat existing{};
    if (::lstat(part.c_str(), &existing) == 0 && (S_ISREG(existing.st_mode) || S_ISLNK(existing.st_mode))) {
      if (::unlink(part.c_str()) == 0 || errno == ENOENT) fd = create_part(part, create_mode);
    } else {
      errno = EEXIST;
    }
  }
  if (!fd) return core::fail("Failed to create " + lossy_utf8(part) + ": " + os_text(errno));

  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail("Failed to write export: " + os_text(errno));
    if (n == 0) return core::fail("Failed to write export: " + os_text(EIO));
    bytes.remove_prefix(std::size_t(n));
  }
  if (replaces && ::fchmod(fd.get(), replaced.st_mode & 0777) != 0) {
    return core::fail("Failed to save " + lossy_utf8(target) + ": " + os_text(errno));
  }
  if (::fsync(fd.get()) != 0) return core::fail("Failed to flush export: " + os_text(errno));
  fd.reset();

  if (::rename(part.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(part.c_str());
    return core::fail("Failed to save " + lossy_utf8(target) + ": " + os_text(err));
  }
  // The rename itself reaches the disk only with its folder.
  if (UniqueFd dir(::open(parts.parent->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
  return {};
}

core::Result<std::optional<std::string>> save_export_file(core::AppHandle& app, const std::vector<std::uint8_t>& data,
                                                          const std::string& suggested_name,
                                                          const std::string& extension) {
  auto answer = app.save_dialog(core::SaveDialogRequest{suggested_name, extension});
  if (!answer) return core::fail("The save dialog closed unexpectedly");
  if (!*answer) return std::optional<std::string>();
  std::string target = **answer;
  // A C call would cut the name short at a NUL and write another file.
  if (target.find('\0') != std::string::npos) {
    return core::fail("Unusable save location: the path holds a NUL character");
  }
  if (auto from_url = path_of_url(target)) {
    if (!*from_url) return std::unexpected(from_url->error());
    target = std::move(**from_url);
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  if (auto written = write_export_atomically(target, bytes); !written) return std::unexpected(written.error());
  return std::optional<std::string>(lossy_utf8(target));
}

}  // namespace kavex::documents
