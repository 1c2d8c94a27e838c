#include "nodes/vault_import.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "core/checksum.hpp"
#include "core/log_line.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "database/queries.hpp"
#include "links/link_keys.hpp"
#include "links/links.hpp"
#include "links/wikilink_patterns.hpp"
#include "platform/files.hpp"
#include "workspaces/vault_files.hpp"

namespace kavex::nodes {

namespace {

// Files (and, in the link phase, notes) per transaction: one commit per statement made a large
// vault take minutes, while a few hundred keep the write lock for milliseconds at a time.
constexpr std::size_t kFilesPerBatch = 500;

constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

struct LinkJob {
  std::string node_id;
  std::vector<std::string> targets;
};

struct Removal {
  std::string path;      // as the walk gave it
  std::string checksum;  // of the bytes imported
};

// What one batch of the file loop adds; merged into the call's lists once its commit holds.
struct BatchOutcome {
  std::vector<database::Node> nodes;
  std::vector<std::string> path_texts;  // one per node
  std::vector<LinkJob> jobs;
  std::vector<Removal> removals;
};

struct ImportState {
  std::vector<database::Node> imported;
  std::vector<database::SkippedFile> skipped;
  std::uint32_t existing = 0;
  std::vector<LinkJob> jobs;
  std::vector<Removal> removals;
};

void skip(std::vector<database::SkippedFile>& skipped, const std::string& path_text, std::string reason) {
  core::print_line(stderr, "Skipping {}: {}", path_text, reason);
  skipped.push_back({path_text, std::move(reason)});
}

std::string title_of(const std::string& path) {
  const std::string stem = std::filesystem::path(path).stem().string();
  if (stem.empty() || !core::is_valid_utf8(stem)) return "Untitled";
  return stem;
}

// One file of the loop on the batch's connection. A failed lookup or deletion is passed over:
// the insert that follows tells whether the file can come in.
void import_file(database::Connection& conn, const std::string& path, const std::optional<std::string>& workspace_id,
                 bool delete_originals, std::size_t imported_before, BatchOutcome& batch, ImportState& state) {
  const std::string path_text = core::to_valid_utf8(path);
  if (auto row = database::get_node_by_file_path(conn, path_text); row && *row) {
    if (!(*row)->deleted_at) {
      ++state.existing;
      return;
    }
    (void)conn.execute(database::sql::kDeleteNodeRow, (*row)->id);
  }
  auto bytes = platform::read_regular_file(path, platform::kMaxUserFileBytes);
  if (!bytes) return skip(state.skipped, path_text, bytes.error().display());
  if (!core::is_valid_utf8(*bytes)) return skip(state.skipped, path_text, std::string(kInvalidUtf8));

  database::Node node;
  node.title = title_of(path);
  std::vector<std::string> targets = links::extract_wikilink_targets(*bytes);
  const std::string checksum = core::content_checksum(*bytes);
  const std::size_t n = imported_before + batch.nodes.size();
  node.canvas_x = double(n % 5) * 250.0 + 100.0;
  node.canvas_y = double(n / 5) * 250.0 + 100.0;
  const std::int64_t now = core::unix_seconds_now();
  node.id = core::new_uuid_v4();
  if (!delete_originals) {
    node.file_path = path_text;
    node.checksum = checksum;
  }
  node.markdown_content = std::move(*bytes);
  node.node_type = "note";
  node.width = 200.0;
  node.height = 120.0;
  node.workspace_id = workspace_id;
  node.created_at = now;
  node.updated_at = now;

  if (auto inserted = database::insert_node(conn, node); !inserted) {
    return skip(state.skipped, path_text, inserted.error().display());
  }
  if (delete_originals) batch.removals.push_back({path, checksum});
  batch.jobs.push_back({node.id, std::move(targets)});
  batch.nodes.push_back(std::move(node));
  batch.path_texts.push_back(path_text);
}

// The files of one transaction. A batch whose transaction cannot begin or commit leaves none of
// its files in: each is skipped with that error, as a failed insert would be.
void import_batch(database::Pool& pool, std::span<const std::pair<std::string, std::string>> files,
                  const std::optional<std::string>& workspace_id, bool delete_originals, ImportState& state) {
  auto tx = database::Transaction::begin(pool);
  if (!tx) {
    for (const auto& file : files) skip(state.skipped, core::to_valid_utf8(file.first), tx.error().display());
    return;
  }
  BatchOutcome batch;
  for (const auto& file : files) {
    import_file(tx->conn(), file.first, workspace_id, delete_originals, state.imported.size(), batch, state);
  }
  if (auto committed = tx->commit(); !committed) {
    for (const auto& path_text : batch.path_texts) skip(state.skipped, path_text, committed.error().display());
    return;
  }
  for (auto& node : batch.nodes) state.imported.push_back(std::move(node));
  for (auto& job : batch.jobs) state.jobs.push_back(std::move(job));
  for (auto& removal : batch.removals) state.removals.push_back(std::move(removal));
}

// One note's links under a savepoint of the batch, so that a failure takes back only its own work.
std::int64_t link_note(database::Connection& conn, const LinkJob& job, const links::TitleIndex& index) {
  const auto failed = [&](const std::string& text) {
    core::print_line(stderr, "Failed to sync wikilinks for {}: {}", job.node_id, text);
    return std::int64_t(0);
  };
  if (auto begun = conn.execute_batch("SAVEPOINT import_links"); !begun) return failed(begun.error().display());
  auto done = links::sync_node_wikilink_edges(conn, job.node_id, job.targets, index);
  if (!done) {
    (void)conn.execute_batch("ROLLBACK TO import_links; RELEASE import_links");
    return failed(done.error().text);
  }
  if (auto released = conn.execute_batch("RELEASE import_links"); !released) {
    (void)conn.execute_batch("ROLLBACK TO import_links; RELEASE import_links");
    return failed(released.error().display());
  }
  return done->created;
}

std::uint64_t link_imported(database::Pool& pool, const std::vector<LinkJob>& jobs, const links::TitleIndex& index) {
  std::uint64_t created = 0;
  for (std::size_t start = 0; start < jobs.size(); start += kFilesPerBatch) {
    const auto batch = std::span(jobs).subspan(start, std::min(kFilesPerBatch, jobs.size() - start));
    auto tx = database::Transaction::begin(pool);
    if (!tx) {
      for (const auto& job : batch) {
        core::print_line(stderr, "Failed to sync wikilinks for {}: {}", job.node_id, tx.error().display());
      }
      continue;
    }
    std::uint64_t batch_created = 0;
    for (const auto& job : batch) batch_created += std::uint64_t(link_note(tx->conn(), job, index));
    if (auto committed = tx->commit(); !committed) {
      for (const auto& job : batch) {
        core::print_line(stderr, "Failed to sync wikilinks for {}: {}", job.node_id, committed.error().display());
      }
      continue;
    }
    created += batch_created;
  }
  return created;
}

// Whether the file is still the regular file whose bytes were imported: another program may have
// written it since, and those bytes are in no note.
bool unchanged_since_import(const Removal& removal) {
  struct stat st{};
  if (::lstat(removal.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto bytes = platform::read_regular_file(removal.path, platform::kMaxUserFileBytes);
  return bytes && core::content_checksum(*bytes) == removal.checksum;
}

std::uint32_t remove_originals(const std::vector<Removal>& removals, const ImportHooks& hooks) {
  std::uint32_t removed = 0;
  for (const auto& removal : removals) {
    struct stat st{};
    if (::lstat(removal.path.c_str(), &st) != 0) continue;  // already gone
    const std::string shown = quoted_for_log(core::to_valid_utf8(removal.path));
    if (hooks.before_removal) hooks.before_removal(removal.path);
    if (!unchanged_since_import(removal)) {
      core::print_line(stderr, "Failed to delete file {}: changed since import", shown);
      continue;
    }
    if (::unlink(removal.path.c_str()) != 0) {
      core::print_line(stderr, "Failed to delete file {}: {}", shown, std::string(std::strerror(errno)));
      continue;
    }
    ++removed;
    core::print_line(stdout, "Deleted original file: {}", shown);
  }
  core::print_line(stdout, "Deleted {} original files after import", removed);
  return removed;
}

}  // namespace

std::string quoted_for_log(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", unsigned(c));
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += fmt::format("\\u{{{:x}}}", unsigned(static_cast<unsigned char>(text[i + 1])));  // U+0080..U+009F
      ++i;
    } else {
      out += char(c);
    }
  }
  out += '"';
  return out;
}

core::Result<database::ImportVaultResult> import_vault(database::Pool& pool, const std::string& path,
                                                       const std::optional<std::string>& workspace_id,
                                                       std::optional<bool> delete_originals) {
  return import_vault_with_hooks(pool, path, workspace_id, delete_originals, {});
}

core::Result<database::ImportVaultResult> import_vault_with_hooks(database::Pool& pool, const std::string& path,
                                                                  const std::optional<std::string>& workspace_id,
                                                                  std::optional<bool> delete_originals,
                                                                  const ImportHooks& hooks) {
  const bool remove = delete_originals.value_or(false);
  const std::string folder_text = core::to_valid_utf8(path);
  const std::string workspace_text =
      workspace_id ? fmt::format("Some({})", quoted_for_log(*workspace_id)) : std::string("None");
  core::print_line(stdout, "Importing vault from: {}, workspace_id: {}, delete_originals: {}",
                   quoted_for_log(folder_text), workspace_text, std::string(remove ? "true" : "false"));

  struct stat st{};
  if (platform::has_nul(path) || ::stat(path.c_str(), &st) != 0) return core::fail("Vault path does not exist");

  const auto files = workspaces::list_vault_markdown_files(path);
  ImportState state;
  for (std::size_t start = 0; start < files.size(); start += kFilesPerBatch) {
    const auto batch = std::span(files).subspan(start, std::min(kFilesPerBatch, files.size() - start));
    import_batch(pool, batch, workspace_id, remove, state);
  }

  // Only this call's notes: a link to a note held before waits as a pending link.
  const links::TitleIndex index = links::build_title_index(std::span<const database::Node>(state.imported));
  const std::uint64_t edges = link_imported(pool, state.jobs, index);

  const std::int64_t duplicates = pool.execute(database::sql::kDeleteDuplicates).value_or(0);

  std::uint32_t removed = 0;
  if (!state.removals.empty()) removed = remove_originals(state.removals, hooks);

  const std::string suffix = remove ? fmt::format(", {} files deleted", removed) : std::string();
  core::print_line(stdout,
                   "Import complete: {} nodes imported, {} skipped, {} edges created, {} duplicates removed{}",
                   state.imported.size(), state.existing, edges, duplicates, suffix);
  return database::ImportVaultResult{std::move(state.imported), std::move(state.skipped)};
}

}  // namespace kavex::nodes
