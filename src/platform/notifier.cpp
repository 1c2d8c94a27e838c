/*
 * Turns the kernel's inotify queue into NotifierEvent records and lets another thread interrupt
 * the wait. create opens an inotify instance and an eventfd, and read_events sleeps on both. wake
 * makes the eventfd readable, and as nothing here reads it back, every later read_events returns
 * false at once. buffer_ is reused between calls, so read_events needs one caller at a time.
 */
#include "platform/notifier.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/retry_eintr.hpp"

namespace kavex::platform {

namespace {

// Never IN_MODIFY: a close after the write says the same once instead of once per write.
constexpr std::uint32_t kWatchMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE |
                                     IN_DELETE_SELF | IN_MOVE_SELF;

// One read takes this much of the kernel's queue: thousands of notifications a call.
constexpr std::size_t kReadBuffer = 256 * 1024;

// Flags are combined with OR, since one mask may carry several. IN_IGNORED and IN_Q_OVERFLOW are
// missing from kWatchMask because the kernel sends them unasked.
std::uint32_t changes_of(std::uint32_t mask) {
  std::uint32_t out = 0;
  const auto set = [&](std::uint32_t bit, Change c) {
    if (mask & bit) out |= std::uint32_t(c);
  };
  set(IN_CREATE, Change::Created);
  set(IN_CLOSE_WRITE, Change::ClosedAfterWrite);
  set(IN_MOVED_FROM, Change::MovedFrom);
  set(IN_MOVED_TO, Change::MovedTo);
  set(IN_DELETE, Change::Deleted);
  set(IN_DELETE_SELF, Change::WatchedDeleted);
  set(IN_MOVE_SELF, Change::WatchedMoved);
  set(IN_IGNORED, Change::WatchRemoved);
  set(IN_Q_OVERFLOW, Change::Overflow);
  return out;
}

}  // namespace

core::Result<Notifier> Notifier::create() {
  Notifier n;
  // Must be non-blocking: read_events stops on EAGAIN and would otherwise hang in a second read,
  // deaf to wake.
  n.inotify_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!n.inotify_) {
    const int err = errno;
    if (err == EMFILE) {
      return core::fail("cannot create an inotify instance: the limit of instances is reached "
                        "(fs.inotify.max_user_instances)");
    }
    return core::fail(fmt::format("cannot create an inotify instance: {}", std::strerror(err)));
  }
  n.wake_ = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!n.wake_) return core::fail(fmt::format("cannot create an eventfd: {}", std::strerror(errno)));
  return n;
}

core::Result<int, WatchFailure> Notifier::add_watch(const std::string& path, bool follow_link) {
  const auto failure = [&](std::string text, bool limit) {
    return std::unexpected(WatchFailure{std::move(text), limit});
  };
  if (path.find('\0') != std::string::npos) {
    return failure(fmt::format("cannot watch {}: {}", path, std::strerror(EINVAL)), false);
  }
  const std::uint32_t mask = kWatchMask | (follow_link ? 0 : IN_DONT_FOLLOW);
  // inotify keeps one watch per inode, so a second path to the same folder answers the number
  // already given out.
  const int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), mask);
  if (wd >= 0) return wd;
  const int err = errno;
  if (err == ENOSPC) {  // the kernel's word for it, "No space left on device", would mislead
    return failure(fmt::format("cannot watch {}: the limit of inotify watches is reached "
                               "(fs.inotify.max_user_watches)",
                               path),
                   true);
  }
  // Running out of kernel memory is flagged as a limit too, like ENOSPC above.
  return failure(fmt::format("cannot watch {}: {}", path, std::strerror(err)), err == ENOMEM);
}

core::Result<void> Notifier::remove_watch(int watch) {
  // EINVAL is what a watch the kernel has already dropped gives, for example after its folder was
  // deleted, so removing it again succeeds.
  if (::inotify_rm_watch(inotify_.get(), watch) == 0 || errno == EINVAL) return {};
  return core::fail(fmt::format("cannot stop watching: {}", std::strerror(errno)));
}

core::Result<bool> Notifier::read_events(std::vector<NotifierEvent>& out) {
  pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
  if (retry_eintr([&] { return ::poll(fds, 2, -1); }) < 0) {
    return core::fail(fmt::format("cannot wait for notifications: {}", std::strerror(errno)));
  }
  // A wake goes first: notifications waiting at the same time stay in the kernel's queue and out
  // is left untouched.
  if (fds[1].revents) return false;
  if (buffer_.size() < kReadBuffer) buffer_.resize(kReadBuffer);  // new[]: aligned for inotify_event
  char* buffer = buffer_.data();
  for (;;) {
    const ssize_t n = retry_eintr([&] { return ::read(inotify_.get(), buffer, buffer_.size()); });
    if (n < 0) {
      // The queue is empty. Events are appended to out, so whatever the caller had in it stays in
      // front.
      if (errno == EAGAIN) return true;
      return core::fail(fmt::format("cannot read notifications: {}", std::strerror(errno)));
    }
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
      NotifierEvent& e = out.emplace_back();
      e.watch = ev->wd;
      e.changes = changes_of(ev->mask);
      e.folder = (ev->mask & IN_ISDIR) != 0;
      // len counts the NUL padding as well, so strnlen finds the real end. Without a name the
      // event concerns the watched entry itself, or the queue, and name stays empty.
      if (ev->len > 0) e.name.assign(ev->name, ::strnlen(ev->name, ev->len));
      // Records vary in length: "a.md" is padded to 16 bytes after a 16-byte header, so the next
      // record starts 32 bytes on.
      at += ssize_t(sizeof(inotify_event) + ev->len);
    }
    // With a buffer of 262,144 bytes, a read below 131,072 ends the call; anything that arrived
    // since makes the next poll return at once.
    if (std::size_t(n) < buffer_.size() / 2) return true;  // drained, most likely: no second call
  }
}

void Notifier::wake() {
  const std::uint64_t one = 1;
  // The result can be ignored: a full counter refuses the write with EAGAIN, but then the eventfd
  // is readable already and the waiter wakes anyway.
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

}  // namespace kavex::platform
