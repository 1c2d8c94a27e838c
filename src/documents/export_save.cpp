// Saving an export where the user chooses: the bytes go to a part file beside the target, are
// forced to disk and renamed over it, so the target holds either its old or its whole new content.

#include <unicode/utf8.h>

#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "documents/documents.hpp"
#include "documents/export_save.hpp"
#include "platform/files.hpp"
#include "platform/new_files.hpp"

namespace kavex::documents {

namespace {

constexpr std::string_view kPartSuffix = ".kavex-export-part";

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
  if (parts.parent->empty() || !platform::is_folder(*parts.parent)) {
    return core::fail("Folder does not exist: " + lossy_utf8(*parts.parent));
  }
  if (!parts.file_name) return core::fail("Export path has no file name");
  std::string part = *parts.parent;
  if (part.back() != '/') part += '/';
  part += *parts.file_name;
  part += kPartSuffix;

  const auto serial = target_lock(target);
  std::lock_guard one_at_a_time(*serial);
  auto replaced = platform::replace_through_part(target, part, *parts.parent, bytes);
  if (replaced) return {};
  const std::string& why = replaced.error().os_text;
  using Step = platform::ReplaceError::Step;
  switch (replaced.error().step) {  // no default: -Wswitch names a new step without a text
    case Step::Create: return core::fail("Failed to create " + lossy_utf8(part) + ": " + why);
    case Step::Write: return core::fail("Failed to write export: " + why);
    case Step::KeepMode:
    case Step::Rename: return core::fail("Failed to save " + lossy_utf8(target) + ": " + why);
    case Step::Flush: return core::fail("Failed to flush export: " + why);
  }
  std::unreachable();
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
