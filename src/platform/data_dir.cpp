/*
 * Finds the data folder from the environment and does the file-system work around it: creating
 * folders and files private, taking over an old folder, and making a short-lived one for a run.
 * The functions share no state, and all but the last report failure through their result. Paths
 * passed in are checked for NUL first, because a C string would end there and the system would act
 * on a shorter path.
 */
#include "platform/data_dir.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kavex::platform {

core::Result<std::string> app_data_dir() {
  std::string base;
  // A relative or empty value counts as unset, so the lookup moves on to HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.local/share";
  } else {
    return core::fail("unknown path");
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + kAppIdentifier;
}

core::Result<void> create_private_dirs(const std::string& path) {
  if (path.find('\0') != std::string::npos) return core::fail(std::strerror(EINVAL));
  // Walk the components so that each missing one is made with mode 0700.
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    // Only component ends get past this: "/a/b" gives "/a", then "/a/b". Starting at 1 keeps the
    // leading slash from yielding an empty prefix.
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return core::fail(std::strerror(errno));
  }
  // EEXIST above also covers a plain file, so the type is judged here. stat follows links, so a
  // link to a folder passes.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return core::fail(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return core::fail(std::strerror(ENOTDIR));
  return {};
}

core::Result<void> make_private_file(const std::string& path, bool create) {
  if (path.find('\0') != std::string::npos) return core::fail(std::strerror(EINVAL));
  // O_NONBLOCK: a FIFO in its place must not hang the start; fstat then leaves it alone.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    // With O_CREAT, opening a folder fails with EISDIR; without it the open succeeds and S_ISREG
    // turns the folder away below.
    if ((errno == ENOENT && !create) || errno == EISDIR) return {};
    return core::fail(std::strerror(errno));
  }
  struct stat st {};
  int err = ::fstat(fd, &st) != 0 ? errno : 0;
  // Another user's file (a shared setup) is theirs to set; a read-only mount cannot change.
  const bool ours = err == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  // The mode given to open applies only to a file it creates, so an existing one is narrowed here.
  if (ours && (st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0 && errno != EROFS) err = errno;
  ::close(fd);
  if (err != 0) return core::fail(std::strerror(err));
  return {};
}

namespace {

void make_private(const std::filesystem::path& root, std::error_code& ec) {
  namespace fs = std::filesystem;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return;
  // The iterator does not follow links; a link's own mode means nothing on Linux.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) return;
    if (fs::is_directory(status)) {
      // Set before the iterator steps on and descends, so a folder its owner could not read can be
      // entered by then.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::replace, ec);
    } else if (fs::is_regular_file(status)) {
      fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    }
    if (ec) return;
  }
}

}  // namespace

core::Result<bool> adopt_private_folder(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  if (from.find('\0') != std::string::npos || to.find('\0') != std::string::npos) {
    return core::fail(std::strerror(EINVAL));
  }
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return core::fail(std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) return false;
  // A plain rename would silently replace an empty folder at `to`; the flag turns that into
  // EEXIST.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return false;
    if (errno != EXDEV) return core::fail(std::strerror(errno));
    // The copy has no such flag, so the target is looked up first; lstat counts even a dangling
    // link as present.
    if (::lstat(to.c_str(), &st) == 0) return false;
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove_all(to, ignored);  // a half copy would stop the next start from trying again
      return core::fail(ec.message());
    }
    // The source goes only once the copy is complete.
    fs::remove_all(from, ec);
    if (ec) return core::fail(ec.message());
  }
  std::error_code ec;
  make_private(to, ec);
  if (ec) return core::fail(ec.message());
  return true;
}

core::Result<std::string> make_run_folder(std::string_view prefix) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string base;
  if (runtime && *runtime) {
    base = runtime;
  } else {
    std::error_code ec;
    base = std::filesystem::temp_directory_path(ec).string();
    if (ec || base.empty()) base = "/tmp";
  }
  std::string templ = base + "/" + std::string(prefix) + "XXXXXX";
  // mkdtemp writes the chosen characters over the X's in place, so `templ` then holds the real
  // path.
  if (::mkdtemp(templ.data()) == nullptr) return core::fail(base + ": " + std::strerror(errno));
  return templ;
}

void remove_empty_folder(const std::string& path) {
  // rmdir itself refuses a folder with entries, so no emptiness check is needed.
  if (!path.empty() && path.find('\0') == std::string::npos) ::rmdir(path.c_str());
}

}  // namespace kavex::platform
