#include "workspaces/vault_watcher.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/json_writer.hpp"
#include "core/log_line.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "platform/trash_moves.hpp"
#include "platform/tree_walk.hpp"
#include "workspaces/command_error.hpp"
#include "workspaces/path_guard.hpp"
#include "workspaces/vault_files.hpp"
#include "workspaces/workspaces.hpp"

namespace kavex::workspaces {

namespace {

const std::string kNotAVault = platform::FsError{.kind = platform::FsError::Kind::Escapes}.display();

using platform::Change;

std::string notifier_error(const std::string& text) { return CommandError::notifier(text).display(); }

// The root made absolute by text alone: links are not resolved, so every reported path keeps the
// spelling the caller used below the working folder.
std::string absolute_root(const std::string& root) {
  if (root.starts_with('/')) return root;
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  if (ec) return root;
  std::string_view rest = root;
  while (rest.starts_with("./")) rest.remove_prefix(2);
  if (rest == "." || rest.empty()) return cwd;
  return platform::join_path(cwd, rest);
}

// The root's prefix that every path below it begins with.
std::string below(const std::string& folder) { return platform::join_path(folder, ""); }

std::string_view variant_name(int v) {
  static constexpr std::string_view kNames[] = {"Created", "Modified", "Deleted"};
  return kNames[v];
}

}  // namespace

VaultWatcher::VaultWatcher(std::string root_given, std::string root, core::AppHandle& app,
                           platform::Notifier notifier)
    : root_given_(std::move(root_given)), root_(std::move(root)), app_(app), notifier_(std::move(notifier)) {}

core::Result<std::unique_ptr<VaultWatcher>> VaultWatcher::start(const std::string& root, core::AppHandle& app) {
  auto notifier = platform::Notifier::create();
  if (!notifier) return core::fail(notifier_error(notifier.error().text));
  std::unique_ptr<VaultWatcher> watcher(new VaultWatcher(root, absolute_root(root), app, std::move(*notifier)));
  if (auto watched = watcher->watch_tree_at_start(); !watched) return std::unexpected(watched.error());
  // The threads run before the scan: the reader drains the kernel's queue meanwhile, and the
  // handler's judgements wait for the map's lock, so a change made during the scan is compared
  // with the checksum the scan took.
  try {
    watcher->reader_ = std::thread([w = watcher.get()] { w->read_loop(); });
    watcher->handler_ = std::thread([w = watcher.get()] { w->handle_loop(); });
  } catch (const std::system_error& e) {
    return core::fail(notifier_error(std::string("cannot start the watcher's threads: ") + e.what()));
  }
  watcher->scan();
  return watcher;
}

VaultWatcher::~VaultWatcher() {
  {
    std::lock_guard lock(queue_mu_);
    stopping_ = true;
  }
  queue_cv_.notify_all();
  notifier_.wake();
  if (reader_.joinable()) reader_.join();
  if (handler_.joinable()) handler_.join();
}

core::Result<void> VaultWatcher::watch_tree_at_start() {
  std::optional<std::string> failed;
  platform::walk_tree(root_, [&](const platform::WalkEntry& entry) {
    if (failed) return false;
    if (entry.root) root_is_folder_ = entry.kind == platform::WalkKind::Folder;
    if (!entry.root && (entry.kind != platform::WalkKind::Folder || entry.name.starts_with('.'))) return false;
    auto wd = notifier_.add_watch(entry.path, entry.root);
    if (!wd) {
      // The root must be watched, and a limit reached means a vault only partly watched; a folder
      // that went away or cannot be read meanwhile is left out, as the walk leaves it out.
      if (entry.root || wd.error().limit_reached) failed = wd.error().text;
      return false;
    }
    if (entry.root) root_watch_ = *wd;
    watches_[*wd] = entry.path;
    return true;
  });
  if (failed) return core::fail(notifier_error(*failed));
  if (root_watch_ < 0) return core::fail(notifier_error("cannot watch " + root_ + ": it went away"));
  return {};
}

void VaultWatcher::scan() {
  std::lock_guard lock(map_mu_);
  core::print_line(stdout, "[Watcher] Scanning existing files in: {}", root_given_);
  std::size_t count = 0;
  for (const auto& path : collect_markdown_files(root_)) {
    auto sum = platform::file_checksum(path);
    if (!sum) continue;
    checksums_[path] = std::move(*sum);
    ++count;
  }
  core::print_line(stdout, "[Watcher] Initial scan complete: {} md files found", count);
  core::print_line(stdout, "[Watcher] Checksums map has {} entries", checksums_.size());
}

void VaultWatcher::read_loop() {
  std::vector<platform::NotifierEvent> events;
  for (;;) {
    events.clear();
    auto more = notifier_.read_events(events);
    if (!events.empty()) {
      {
        std::lock_guard lock(queue_mu_);
        for (auto& e : events) queue_.push_back(Item{std::move(e), std::nullopt});
      }
      queue_cv_.notify_one();
    }
    if (!more) {
      core::print_line(stderr, "[Watcher] Notifier error: {}", more.error().text);
      return;
    }
    if (!*more) return;
  }
}

void VaultWatcher::handle_loop() {
  std::deque<Item> batch;
  for (;;) {
    {
      std::unique_lock lock(queue_mu_);
      queue_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      batch.swap(queue_);
    }
    for (auto& item : batch) {
      if (item.judge) {
        judge(*item.judge);
        std::set<std::string> refused;
        {
          std::lock_guard lock(map_mu_);
          refused.swap(refused_);
        }
        for (const auto& path : refused) {
          if (path != *item.judge) judge(path);
        }
      } else {
        handle(item.event);
      }
      std::lock_guard lock(queue_mu_);
      if (stopping_) return;
    }
    batch.clear();
  }
}

void VaultWatcher::handle(const platform::NotifierEvent& event) {
  if (event.has(Change::Overflow)) {
    core::print_line(stderr, "[Watcher] Notifier error: event queue overflow; rescanning {}", root_given_);
    if (!root_is_folder_) return judge(root_);
    for (const auto& path : known_paths_below(root_)) judge(path);
    // Folders made meanwhile get their watches; the notes are those a first scan would take.
    watch_and_judge(root_, true, false);
    for (const auto& path : collect_markdown_files(root_)) judge(path);
    return;
  }
  const auto watched = watches_.find(event.watch);
  if (watched == watches_.end()) return;  // a watch we ended: its late notifications name stale paths
  const std::string folder = watched->second;
  if (event.has(Change::WatchRemoved)) {
    watches_.erase(watched);
    return;
  }
  if (event.name.empty()) {
    // The watched entry itself. Below the root its parent's notification says the same; the root
    // gone or moved away takes every known file with it.
    if (event.watch != root_watch_) return;
    if (!root_is_folder_) {
      judge(root_);
    } else if (event.has(Change::WatchedDeleted) || event.has(Change::WatchedMoved)) {
      for (const auto& path : known_paths_below(root_)) judge(path);
    }
    return;
  }
  const std::string path = platform::join_path(folder, event.name);
  if (event.folder) {
    if (event.name.starts_with('.')) return;  // dot folders are never watched
    if (event.has(Change::Created) || event.has(Change::MovedTo)) {
      watch_and_judge(path, false, true);
    } else if (event.has(Change::MovedFrom) || event.has(Change::Deleted)) {
      forget_watches_below(path);
      for (const auto& known : known_paths_below(path)) judge(known);
    }
    return;
  }
  if (event.has(Change::Created)) {
    // A new file is judged at its close, so its empty first state is never reported; only a new
    // hard link, which no close follows, is judged at once.
    const auto facts = platform::entry_facts(path);
    if (facts && facts->links > 1) judge(path);
    return;
  }
  judge(path);
}

void VaultWatcher::watch_and_judge(const std::string& folder, bool is_root, bool judge_files) {
  if (!is_root) {
    const auto facts = platform::entry_facts(folder);
    if (!facts || facts->kind != platform::WalkKind::Folder) return;  // swapped for a link meanwhile
  }
  std::vector<std::string> files;
  platform::walk_tree(folder, [&](const platform::WalkEntry& entry) {
    if (!entry.root && entry.name.starts_with('.')) return false;
    if (entry.kind == platform::WalkKind::File && judge_files && has_markdown_extension(entry.name)) {
      files.push_back(entry.path);
      return false;
    }
    if (entry.kind != platform::WalkKind::Folder) return false;
    auto wd = notifier_.add_watch(entry.path, is_root && entry.root);
    if (wd) {
      watches_[*wd] = entry.path;  // a folder moved inside the vault keeps its watch: new path
    } else {
      core::print_line(stderr, "[Watcher] Notifier error: {}", wd.error().text);
    }
    return true;  // its files are judged even when it could not be watched
  });
  for (const auto& path : files) judge(path);
}

void VaultWatcher::forget_watches_below(const std::string& folder) {
  const std::string prefix = below(folder);
  for (auto it = watches_.begin(); it != watches_.end();) {
    if (it->first != root_watch_ && (it->second == folder || it->second.starts_with(prefix))) {
      (void)notifier_.remove_watch(it->first);
      it = watches_.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<std::string> VaultWatcher::known_paths_below(const std::string& folder) {
  const std::string prefix = below(folder);
  std::vector<std::string> out;
  std::lock_guard lock(map_mu_);
  for (auto it = checksums_.lower_bound(prefix); it != checksums_.end() && it->first.starts_with(prefix); ++it) {
    out.push_back(it->first);
  }
  return out;
}

bool VaultWatcher::judged_by_rule(const std::string& path) const {
  if (!root_is_folder_) return path == root_ && has_markdown_extension(path);
  const std::string prefix = below(root_);
  if (!path.starts_with(prefix) || path.size() == prefix.size()) return false;
  std::string_view rest = std::string_view(path).substr(prefix.size());
  for (std::size_t at = 0; at <= rest.size();) {
    const std::size_t end = std::min(rest.find('/', at), rest.size());
    if (rest.substr(at, end - at).starts_with('.')) return false;
    at = end + 1;
  }
  return has_markdown_extension(rest.substr(rest.rfind('/') + 1));
}

void VaultWatcher::judge(const std::string& path) {
  if (!judged_by_rule(path)) return;
  std::optional<Variant> variant;
  std::optional<std::string> checksum;
  {
    std::lock_guard lock(map_mu_);
    if (!platform::exists_following_links(path)) {
      refused_.erase(path);
      if (checksums_.erase(path) > 0) variant = Variant::Deleted;
    } else {
      auto sum = platform::file_checksum(path);
      if (!sum) {
        // A change under another's lock is not lost: the lock's release asks for it again.
        if (sum.error().kind == platform::FsError::Kind::FileLocked) refused_.insert(path);
        return;
      }
      refused_.erase(path);
      auto [it, inserted] = checksums_.try_emplace(path, *sum);
      if (inserted) {
        variant = Variant::Created;
      } else if (it->second != *sum) {
        it->second = *sum;
        variant = Variant::Modified;
      }
      if (variant) checksum = std::move(*sum);
    }
  }
  if (variant) report(*variant, path, checksum);
}

void VaultWatcher::report(Variant variant, const std::string& path, const std::optional<std::string>& checksum) {
  const std::string_view name = variant_name(int(variant));
  core::print_line(stdout, "[Watcher] File change: {} - {}", name, path);
  core::print_line(stdout, "[Watcher] File change detected: {} - {}", name, path);
  if (!core::is_valid_utf8(path)) {
    // The map keeps its new state: the same change is not reported again.
    core::print_line(stderr, "Failed to emit file change event: {}", "the path is not valid UTF-8");
    return;
  }
  core::JsonWriter payload;
  payload.begin_object().field("path", path).field("change_type", name).field("new_checksum", checksum).end_object();
  app_.emit("vault-file-changed", payload.take());
}

void VaultWatcher::record_checksum(const std::string& old_path, const std::string& new_path) {
  std::lock_guard lock(map_mu_);
  auto node = checksums_.extract(old_path);
  if (node.empty()) return;
  checksums_.insert_or_assign(new_path, std::move(node.mapped()));
}

void VaultWatcher::record_written(const std::string& path, const std::string& checksum) {
  if (!judged_by_rule(path)) return;
  std::lock_guard lock(map_mu_);
  checksums_.insert_or_assign(path, checksum);
}

void VaultWatcher::judge_again(const std::string& path) {
  {
    std::lock_guard lock(queue_mu_);
    queue_.push_back(Item{{}, path});
  }
  queue_cv_.notify_one();
}

core::Result<void> VaultWatcher::unwatch_root() {
  auto removed = notifier_.remove_watch(root_watch_);
  if (!removed) return core::fail(notifier_error(removed.error().text));
  return {};
}

// --- the commands ---------------------------------------------------------------------------------

core::Result<void> watch_vault(database::Pool& pool, const std::string& path, core::AppHandle& app,
                               WatcherState& state) {
  if (!platform::exists_following_links(path)) return core::fail("Vault path does not exist");
  // Only a vault folder itself: a watch reports the checksum of every note file below it.
  auto roots = workspace_vault_paths(pool);
  if (!roots) return std::unexpected(roots.error());
  auto canonical = platform::canonical_path(path);
  if (!canonical) return core::fail(fmt::format("Invalid path: {}", canonical.error().os_text));
  if (std::ranges::find(*roots, *canonical) == roots->end()) return core::fail(kNotAVault);
  return watch_folder(path, app, state);
}

core::Result<void> watch_folder(const std::string& path, core::AppHandle& app, WatcherState& state) {
  if (!platform::exists_following_links(path)) return core::fail("Vault path does not exist");
  core::print_line(stdout, "[Watcher] Starting vault watcher for: {}", path);
  auto started = VaultWatcher::start(path, app);
  if (!started) return std::unexpected(started.error());
  core::print_line(stdout, "[Watcher] Vault watcher started successfully");
  std::shared_ptr<VaultWatcher> old;
  {
    std::lock_guard lock(state.mu);
    old = std::exchange(state.watcher, std::shared_ptr<VaultWatcher>(std::move(*started)));
  }
  return {};  // `old` stops here, outside the lock: a judgement it is finishing holds no one up
}

core::Result<void> stop_watching(WatcherState& state) {
  std::shared_ptr<VaultWatcher> old;
  {
    std::lock_guard lock(state.mu);
    if (!state.watcher) return {};
    if (auto removed = state.watcher->unwatch_root(); !removed) return removed;
    old = std::move(state.watcher);
  }
  return {};
}

void judge_released_path(WatcherState& state, const std::string& path) {
  std::lock_guard lock(state.mu);
  if (state.watcher) state.watcher->judge_again(path);
}

}  // namespace kavex::workspaces
