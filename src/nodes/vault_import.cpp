#include "nodes/vault_import.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/checksum.hpp"
#include "core/log_line.hpp"
#include "core/utf8.hpp"
#include "database/queries.hpp"
#include "links/link_keys.hpp"
#include "links/links.hpp"
#include "links/wikilink_patterns.hpp"
#include "nodes/file_note.hpp"
#include "nodes/nodes.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/removal.hpp"
#include "workspaces/vault_files.hpp"

namespace kavex::nodes {

namespace {

// Files (and, in the link phase, notes) per transaction: one commit per statement made a large
// vault take minutes, while a few hundred keep the write lock for milliseconds at a time.
constexpr std::size_t kFilesPerBatch = 500;

constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";
// Two names that differ only in bytes that are not UTF-8 read as one path text, and a note's
// file_path can hold only one of them.
constexpr std::string_view kSamePathText =
    "its path reads the same as another file's once bytes that are not UTF-8 are replaced";

// The import's record of its notes (the table import_progress): written with each note, marked
// when its links are made, dropped when the whole import is done.
constexpr std::string_view kRecordImported =
    "INSERT INTO import_progress (node_id, folder, relative, path, checksum, remove_original) "
    "VALUES (?, ?, ?, ?, ?, ?)";
constexpr std::string_view kMarkLinked = "UPDATE import_progress SET linked = 1 WHERE node_id = ?";
constexpr std::string_view kForgetImported = "DELETE FROM import_progress WHERE node_id = ?";
constexpr std::string_view kEarlierImports =
    "SELECT node_id, relative, path, checksum, remove_original, linked FROM import_progress WHERE folder = ?";

// The hidden name a file takes while its removal judges it: the walks leave names with a leading
// "." out, and the note's id makes it the file's own, also for a run that finds it after a crash.
std::string aside_name(const std::string& node_id) { return ".kavex-import-" + node_id; }

std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

std::optional<std::string> bytes_of_hex(std::string_view hex) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += char(high * 16 + low);
  }
  return out;
}

struct LinkJob {
  std::string node_id;
  std::vector<std::string> targets;
};

struct Removal {
  std::string node_id;
  workspaces::FoundFile file;
  std::string checksum;  // of the bytes imported
};

// A note that an earlier import of this folder made and did not see to its end.
struct EarlierNote {
  database::Node node;
  workspaces::FoundFile file;
  std::string checksum;
  bool remove_original = false;
  bool linked = false;
  bool made_anew = false;  // deleted since, and its file imported again by this run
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
  std::unordered_set<std::string> path_texts;  // of every file met
  std::vector<EarlierNote> earlier;
  std::unordered_map<std::string, std::size_t> earlier_by_path;
};

// What one call works with.
struct ImportRun {
  const workspaces::HeldFolder& folder;
  const std::string& folder_text;
  const std::optional<std::string>& workspace_id;
  bool delete_originals;
};

void skip(std::vector<database::SkippedFile>& skipped, const std::string& path_text, std::string reason) {
  core::print_line(stderr, "Skipping {}: {}", path_text, reason);
  skipped.push_back({path_text, std::move(reason)});
}

// One file of the loop on the batch's connection. A failed lookup or deletion is passed over:
// the insert that follows tells whether the file can come in.
void import_file(database::Connection& conn, const workspaces::FoundFile& file, const ImportRun& run,
                 std::size_t imported_before, BatchOutcome& batch, ImportState& state) {
  const std::string path_text = core::to_valid_utf8(file.path);
  if (!state.path_texts.insert(path_text).second) return skip(state.skipped, path_text, std::string(kSamePathText));
  if (const auto it = state.earlier_by_path.find(path_text); it != state.earlier_by_path.end()) {
    EarlierNote& earlier = state.earlier[it->second];
    if (!earlier.node.deleted_at) {
      ++state.existing;
      earlier.file = file;
      return;
    }
    (void)conn.execute(database::sql::kDeleteNodeRow, earlier.node.id);
    earlier.made_anew = true;
  }
  if (auto row = database::get_node_by_file_path(conn, path_text); row && *row) {
    if (!(*row)->deleted_at) {
      ++state.existing;
      return;
    }
    (void)conn.execute(database::sql::kDeleteNodeRow, (*row)->id);
  }
  auto bytes = run.folder.read(file);
  if (!bytes) return skip(state.skipped, path_text, workspaces::read_failure(bytes.error()));
  if (!core::is_valid_utf8(*bytes)) return skip(state.skipped, path_text, std::string(kInvalidUtf8));

  std::vector<std::string> targets = links::extract_wikilink_targets(*bytes);
  const std::string checksum = core::content_checksum(*bytes);
  // Originals to be removed leave notes of their own, bound to no file.
  const bool bound = !run.delete_originals;
  database::Node node = note_from_file({.path = file.path,
                                        .text = std::move(*bytes),
                                        .file_path = bound ? std::optional(path_text) : std::nullopt,
                                        .checksum = bound ? std::optional(checksum) : std::nullopt,
                                        .workspace_id = run.workspace_id},
                                       imported_before + batch.nodes.size(), kImportRowPitch);

  if (auto inserted = database::insert_node(conn, node); !inserted) {
    return skip(state.skipped, path_text, inserted.error().display());
  }
  // In the note's transaction: a note is never made without its record, which a run after a
  // crash needs to know the note, its links and its original.
  if (auto recorded = conn.execute(kRecordImported, node.id, run.folder_text, hex_of(file.relative), path_text,
                                   checksum, run.delete_originals);
      !recorded) {
    (void)conn.execute(database::sql::kDeleteNodeRow, node.id);
    return skip(state.skipped, path_text, recorded.error().display());
  }
  if (run.delete_originals) batch.removals.push_back({node.id, file, checksum});
  batch.jobs.push_back({node.id, std::move(targets)});
  batch.nodes.push_back(std::move(node));
  batch.path_texts.push_back(path_text);
}

// The files of one transaction. A batch whose transaction cannot begin or commit leaves none of
// its files in: each is skipped with that error, as a failed insert would be.
void import_batch(database::Pool& pool, std::span<const workspaces::FoundFile> files, const ImportRun& run,
                  ImportState& state) {
  auto tx = database::Transaction::begin(pool);
  if (!tx) {
    for (const auto& file : files) skip(state.skipped, core::to_valid_utf8(file.path), tx.error().display());
    return;
  }
  BatchOutcome batch;
  for (const auto& file : files) import_file(tx->conn(), file, run, state.imported.size(), batch, state);
  if (auto committed = tx->commit(); !committed) {
    for (const auto& path_text : batch.path_texts) skip(state.skipped, path_text, committed.error().display());
    return;
  }
  for (auto& node : batch.nodes) state.imported.push_back(std::move(node));
  for (auto& job : batch.jobs) state.jobs.push_back(std::move(job));
  for (auto& removal : batch.removals) state.removals.push_back(std::move(removal));
}

// One note's links under a savepoint of the batch, so that a failure takes back only its own work.
// Answers the edges made, or nothing when it failed.
std::optional<std::int64_t> link_note(database::Connection& conn, const LinkJob& job, const links::TitleIndex& index) {
  const auto failed = [&](const std::string& text) {
    core::print_line(stderr, "Failed to sync wikilinks for {}: {}", job.node_id, text);
    return std::optional<std::int64_t>();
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
    for (const auto& job : batch) {
      const auto made = link_note(tx->conn(), job, index);
      if (!made) continue;
      batch_created += std::uint64_t(*made);
      (void)tx->conn().execute(kMarkLinked, job.node_id);  // else a later run links it again
    }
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

bool is_gone(const platform::FsError& error) {
  return error.kind == platform::FsError::Kind::Io && error.os_text == std::strerror(ENOENT);
}

// Each original is removed only while it holds the bytes imported, from the folder the walk found
// it in; another program may have written it since, and those bytes are in no note.
std::uint32_t remove_originals(const workspaces::HeldFolder& folder, const std::vector<Removal>& removals,
                               const ImportHooks& hooks) {
  std::uint32_t removed = 0;
  for (const auto& removal : removals) {
    const std::string shown = quoted_for_log(core::to_valid_utf8(removal.file.path));
    const auto failed = [&](std::string_view why) {
      core::print_line(stderr, "Failed to delete file {}: {}", shown, std::string(why));
    };
    auto place = folder.reach(removal.file);
    if (!place) {
      if (!is_gone(place.error())) failed(workspaces::read_failure(place.error()));
      continue;
    }
    if (hooks.before_removal) hooks.before_removal(removal.file.path);
    auto outcome =
        platform::remove_if_unchanged(*place, aside_name(removal.node_id), removal.checksum, kTrashDirName);
    if (!outcome) {
      failed(outcome.error().kind == platform::FsError::Kind::Io ? outcome.error().os_text : outcome.error().display());
      continue;
    }
    switch (*outcome) {
      case platform::RemovalOutcome::Gone: continue;
      case platform::RemovalOutcome::Changed: failed("changed since import"); continue;
      case platform::RemovalOutcome::InUse: failed("open for writing by another program"); continue;
      case platform::RemovalOutcome::Removed: break;
    }
    ++removed;
    core::print_line(stdout, "Deleted original file: {}", shown);
  }
  core::print_line(stdout, "Deleted {} original files after import", removed);
  return removed;
}

// The notes an earlier import of this folder made and did not finish; each is known by the path
// text its file had. Rows that cannot be read count as none: the files then come in as new.
void load_earlier(database::Pool& pool, const workspaces::HeldFolder& folder, const std::string& folder_text,
                  ImportState& state) {
  struct Row {
    std::string node_id, relative, path, checksum;
    bool remove, linked;
  };
  auto rows = pool.fetch_all(
      kEarlierImports,
      [](const database::Row& row) -> database::DbResult<Row> {
        database::RowDecoder d(row);
        Row out{d.text(0), d.text(1), d.text(2), d.text(3), d.flag(4), d.flag(5)};
        if (auto s = d.status(); !s) return std::unexpected(s.error());
        return out;
      },
      folder_text);
  if (!rows) return;
  for (auto& row : *rows) {
    auto node = database::get_node_by_id(pool, row.node_id);
    auto relative = bytes_of_hex(row.relative);
    if (!node || !*node || !relative) continue;
    state.earlier_by_path.emplace(row.path, state.earlier.size());
    state.earlier.push_back({.node = std::move(**node),
                             .file = folder.file_at(std::move(*relative)),
                             .checksum = std::move(row.checksum),
                             .remove_original = row.remove,
                             .linked = row.linked});
  }
  if (!state.earlier.empty()) {
    core::print_line(stdout, "Resuming an interrupted import of this folder: {} notes made before",
                     state.earlier.size());
  }
}

void forget_progress(database::Pool& pool, const std::vector<std::string>& node_ids) {
  for (std::size_t start = 0; start < node_ids.size(); start += kFilesPerBatch) {
    auto tx = database::Transaction::begin(pool);
    if (!tx) return;
    for (std::size_t i = start; i < std::min(node_ids.size(), start + kFilesPerBatch); ++i) {
      (void)tx->conn().execute(kForgetImported, node_ids[i]);
    }
    (void)tx->commit();
  }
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

  if (!platform::exists_following_links(path)) return core::fail("Vault path does not exist");

  // Held for the whole call: every file is read and removed from this descriptor of the folder.
  // A folder that cannot be opened holds no file that could be read.
  auto folder = workspaces::HeldFolder::open(path);
  const std::vector<workspaces::FoundFile> files = folder ? folder->markdown_files() : std::vector<workspaces::FoundFile>();
  core::print_line(stdout, "Total files found: {}", files.size());
  ImportState state;
  if (folder) {
    load_earlier(pool, *folder, folder_text, state);
    const ImportRun run{*folder, folder_text, workspace_id, remove};
    for (std::size_t start = 0; start < files.size(); start += kFilesPerBatch) {
      const auto batch = std::span(files).subspan(start, std::min(kFilesPerBatch, files.size() - start));
      import_batch(pool, batch, run, state);
    }
  }

  // Only this call's notes, and those an interrupted run of this folder made: a link to a note
  // held before waits as a pending link.
  std::vector<database::Node> indexed;
  std::vector<LinkJob> jobs;
  std::vector<Removal> removals;
  std::vector<std::string> handled;
  for (auto& earlier : state.earlier) {
    if (earlier.made_anew) continue;
    handled.push_back(earlier.node.id);
    if (earlier.remove_original) removals.push_back({earlier.node.id, earlier.file, earlier.checksum});
    if (earlier.node.deleted_at) continue;
    if (!earlier.linked) {
      jobs.push_back({earlier.node.id, links::extract_wikilink_targets(earlier.node.markdown_content.value_or(""))});
    }
    indexed.push_back(earlier.node);
  }
  for (const auto& node : state.imported) {
    indexed.push_back(node);
    handled.push_back(node.id);
  }
  for (auto& job : state.jobs) jobs.push_back(std::move(job));
  for (auto& removal : state.removals) removals.push_back(std::move(removal));
  const links::TitleIndex index = links::build_title_index(std::span<const database::Node>(indexed));
  const std::uint64_t edges = link_imported(pool, jobs, index);

  const std::int64_t duplicates = pool.execute(database::sql::kDeleteDuplicates).value_or(0);

  std::uint32_t removed = 0;
  if (!removals.empty()) removed = remove_originals(*folder, removals, hooks);
  forget_progress(pool, handled);

  const std::string suffix = remove ? fmt::format(", {} files deleted", removed) : std::string();
  core::print_line(stdout,
                   "Import complete: {} nodes imported, {} skipped, {} edges created, {} duplicates removed{}",
                   state.imported.size(), state.existing, edges, duplicates, suffix);
  return database::ImportVaultResult{std::move(state.imported), std::move(state.skipped)};
}

}  // namespace kavex::nodes
