#include "workspaces/path_guard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

#include "database/queries.hpp"
#include "platform/files.hpp"

namespace kavex::workspaces {

namespace {

constexpr const char* kAccessDenied = "Access denied: path is not within any workspace vault";

struct DroppedPaths {
  std::mutex mu;
  std::set<std::string> paths;  // Guarded by mu. Canonical forms; never shrinks.
};

DroppedPaths& dropped_paths() {
  // Never destroyed: workers may still look paths up while the process exits.
  static DroppedPaths* const DROPPED_PATHS = new DroppedPaths;
  return *DROPPED_PATHS;
}

bool contains_canonical(const std::string& canonical) {
  auto& dropped = dropped_paths();
  std::lock_guard lock(dropped.mu);
  return dropped.paths.contains(canonical);
}

// Both canonical, so no "." or "..", no doubled or trailing separator: equal leading components
// are containment.
bool within(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

core::Result<std::string> admit(const std::string& canonical, const std::vector<std::string>& roots) {
  const std::filesystem::path path(canonical);
  for (const auto& root : roots) {
    if (within(std::filesystem::path(root), path)) return canonical;
  }
  return core::fail(kAccessDenied);
}

core::Result<std::string> canonical_or_invalid(const platform::FsResult<std::string>& canonical) {
  if (!canonical) return core::fail(fmt::format("Invalid path: {}", canonical.error().os_text));
  return *canonical;
}

}  // namespace

void allow_dropped_paths(const std::vector<std::string>& paths) {
  // Canonicalized before the lock, so a slow disk never holds up the guard's lookups.
  std::vector<std::string> canonical;
  canonical.reserve(paths.size());
  for (const auto& path : paths) {
    if (auto c = platform::canonical_path(path)) canonical.push_back(std::move(*c));
  }
  auto& dropped = dropped_paths();
  std::lock_guard lock(dropped.mu);
  dropped.paths.insert(std::make_move_iterator(canonical.begin()), std::make_move_iterator(canonical.end()));
}

bool is_dropped_path(const std::string& path) {
  auto canonical = platform::canonical_path(path);
  return canonical && contains_canonical(*canonical);
}

std::vector<std::string> canonical_vault_roots(const std::vector<database::Workspace>& workspaces) {
  std::vector<std::string> roots;
  for (const auto& workspace : workspaces) {
    if (!workspace.vault_path || workspace.vault_path->empty()) continue;
    if (auto root = platform::canonical_path(*workspace.vault_path)) roots.push_back(std::move(*root));
  }
  return roots;
}

core::Result<std::vector<std::string>> workspace_vault_paths(database::Pool& pool) {
  auto workspaces = database::get_all_workspaces(pool);
  if (!workspaces) return core::fail(workspaces.error().display());
  return canonical_vault_roots(*workspaces);
}

core::Result<std::string> path_within_vaults(const std::string& path, const std::vector<std::string>& roots) {
  auto canonical = canonical_or_invalid(platform::canonical_path(path));
  if (!canonical) return canonical;
  return admit(*canonical, roots);
}

core::Result<std::string> ensure_path_in_vault(database::Pool& pool, const std::string& path) {
  // Canonicalized once: the path checked is the path answered.
  const auto canonical = platform::canonical_path(path);
  if (canonical && contains_canonical(*canonical)) return *canonical;
  auto roots = workspace_vault_paths(pool);
  if (!roots) return std::unexpected(roots.error());
  auto admitted = canonical_or_invalid(canonical);
  if (!admitted) return admitted;
  return admit(*admitted, *roots);
}

}  // namespace kavex::workspaces
