#include "platform/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/files.hpp"
#include "platform/retry_eintr.hpp"

namespace kavex::platform {

namespace {

WalkKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return WalkKind::File;
  if (S_ISDIR(mode)) return WalkKind::Folder;
  if (S_ISLNK(mode)) return WalkKind::Link;
  return WalkKind::Other;
}

// The entry's kind from readdir, asking lstat only where the file system does not say.
WalkKind kind_of_entry(int dir_fd, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG: return WalkKind::File;
    case DT_DIR: return WalkKind::Folder;
    case DT_LNK: return WalkKind::Link;
    case DT_UNKNOWN: break;
    default: return WalkKind::Other;
  }
  struct stat st {};
  if (::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return WalkKind::Other;
  return kind_of_mode(st.st_mode);
}

struct OpenFolder {
  DIR* dir;
  std::string path;
  FileIdentity identity;
};

// A listing of the folder behind `fd` (taken over), or none when it cannot be listed.
DIR* list_folder(int fd) {
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (!dir) ::close(fd);
  return dir;
}

FileIdentity identity_of_listing(DIR* dir) {
  struct stat st {};
  if (::fstat(::dirfd(dir), &st) != 0) return {};
  return FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

// Every entry below the folder listed by `top` (taken over), depth first.
void walk_below(DIR* top, const std::string& root, const std::function<bool(const WalkEntry&)>& visit) {
  // An explicit stack of open folders instead of recursion: a deep tree cannot exhaust the stack,
  // and each folder is opened from its parent's descriptor, so a folder swapped for a link while
  // we walk is refused (O_NOFOLLOW) rather than followed.
  std::vector<OpenFolder> stack;
  stack.push_back({top, root, identity_of_listing(top)});
  while (!stack.empty()) {
    OpenFolder& current = stack.back();
    errno = 0;
    const dirent* entry = ::readdir(current.dir);
    if (!entry) {  // the end, or a listing error: the rest of this folder is left out
      ::closedir(current.dir);
      stack.pop_back();
      continue;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const int dir_fd = ::dirfd(current.dir);
    const WalkKind kind = kind_of_entry(dir_fd, *entry);
    std::string path = join_path(current.path, name);
    const bool descend = visit(WalkEntry{.path = path, .name = name, .kind = kind, .folder = current.identity});
    if (kind != WalkKind::Folder || !descend) continue;
    DIR* child = list_folder(retry_eintr(
        [&] { return ::openat(dir_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    if (child) stack.push_back({child, std::move(path), identity_of_listing(child)});
  }
}

}  // namespace

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::optional<EntryFacts> entry_facts(const std::string& path) {
  struct stat st {};
  if (has_nul(path) || ::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return EntryFacts{.kind = kind_of_mode(st.st_mode), .links = std::uint64_t(st.st_nlink)};
}

void walk_tree(const std::string& root, const std::function<bool(const WalkEntry&)>& visit) {
  if (has_nul(root)) return;
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return;
  const WalkKind root_kind = kind_of_mode(st.st_mode);
  const bool enter = visit(WalkEntry{.path = root, .name = {}, .kind = root_kind, .root = true});
  if (root_kind != WalkKind::Folder || !enter) return;

  DIR* top = list_folder(retry_eintr([&] { return ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (top) walk_below(top, root, visit);
}

void walk_tree_at(const UniqueFd& folder, const std::string& shown, const std::function<bool(const WalkEntry&)>& visit) {
  if (!visit(WalkEntry{.path = shown, .name = {}, .kind = WalkKind::Folder, .root = true})) return;
  DIR* top = list_folder(retry_eintr([&] { return ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (top) walk_below(top, shown, visit);
}

}  // namespace kavex::platform
