#pragma once
// The running vault watcher: one notifier over the vault's folders, a reader thread that only
// drains it into a queue, and a handler thread that judges each reported path against the map of
// checksums and emits "vault-file-changed". The commands `watch_vault` and `stop_watching` own it
// through WatcherState; the retitle moves its entries with `record_checksum`.

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "platform/notifier.hpp"

namespace kavex::workspaces {

class VaultWatcher {
 public:
  // Builds the watcher for `root` (as given; a relative root is made absolute against the working
  // folder, without resolving links), watches every folder below it whose name does not begin
  // with ".", then hashes every note file of the walk, holding the map's lock throughout, and
  // prints the scan's lines. The error is the command's final text. Blocks: workers only.
  static core::Result<std::unique_ptr<VaultWatcher>> start(const std::string& root, core::AppHandle& app);

  // Ends both threads; a judgement under way finishes first.
  ~VaultWatcher();
  VaultWatcher(const VaultWatcher&) = delete;
  VaultWatcher& operator=(const VaultWatcher&) = delete;

  // Moves the checksum of `old_path` to `new_path`, replacing an entry there, so that the rename
  // which follows reports nothing. Prints and emits nothing.
  // REQUIRES: the WatcherState lock is held (the lock order is WatcherState, then the map).
  void record_checksum(const std::string& old_path, const std::string& new_path);

  // Takes `checksum` as what the file at `path` holds, so that the notification of our own write
  // there reports nothing. Call it after the write, while the write's lock is still held: a
  // judgement refused by that lock comes again after its release and then finds this checksum.
  // A path the watcher does not judge is left out. Prints and emits nothing.
  // REQUIRES: the WatcherState lock is held (the lock order is WatcherState, then the map).
  void record_written(const std::string& path, const std::string& checksum);

  // Asks the handler to judge `path` once more, and with it every path whose hash a lock refused
  // since its last judgement. Returns at once; the judgement follows the notifications already
  // queued.
  void judge_again(const std::string& path);

  // Ends the watch of the root. The error's text is the notifier's.
  core::Result<void> unwatch_root();

 private:
  enum class Variant { Created, Modified, Deleted };
  struct Item {
    platform::NotifierEvent event;
    std::optional<std::string> judge;  // a judgement asked for from outside instead of an event
  };

  VaultWatcher(std::string root_given, std::string root, core::AppHandle& app, platform::Notifier notifier);

  core::Result<void> watch_tree_at_start();
  void scan();
  void read_loop();
  void handle_loop();
  void handle(const platform::NotifierEvent& event);
  // Watches the folder at `folder` and every folder below it, then, with `judge_files`, judges
  // every Markdown file there.
  void watch_and_judge(const std::string& folder, bool is_root, bool judge_files);
  void forget_watches_below(const std::string& folder);
  std::vector<std::string> known_paths_below(const std::string& folder);
  // Whether `path` lies below the root with no component that begins with "." and has the
  // extension "md".
  bool judged_by_rule(const std::string& path) const;
  void judge(const std::string& path);
  void report(Variant variant, const std::string& path, const std::optional<std::string>& checksum);

  const std::string root_given_;  // for the lines
  const std::string root_;        // absolute; every path of the map and the notifier begins with it
  core::AppHandle& app_;
  platform::Notifier notifier_;
  bool root_is_folder_ = true;
  int root_watch_ = -1;

  std::mutex map_mu_;
  std::map<std::string, std::string> checksums_;  // Guarded by map_mu_.
  std::set<std::string> refused_;                 // paths a lock kept from being hashed; map_mu_

  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<Item> queue_;  // Guarded by queue_mu_.
  bool stopping_ = false;   // Guarded by queue_mu_.

  // The handler thread's alone once it runs (before: the starting thread's).
  std::unordered_map<int, std::string> watches_;

  std::thread reader_;
  std::thread handler_;
};

}  // namespace kavex::workspaces
