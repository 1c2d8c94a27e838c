// The front-matter backfill: note files of a workspace that lack a block get one in place, their
// own text following unchanged. Only files inside a workspace vault are read or written: a stored
// `file_path` elsewhere (a dropped file, a note made by hand) is not the program's to rewrite.

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "database/database.hpp"
#include "database/queries.hpp"
#include "documents/documents.hpp"
#include "documents/front_matter.hpp"
#include "documents/okf.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "workspaces/path_guard.hpp"

namespace kavex::documents {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

struct Considered {
  std::vector<database::Node> notes;
  std::vector<std::string> roots;
};

core::Result<Considered> considered_notes(database::Pool& pool, const std::optional<std::string>& workspace_id) {
  auto all = database::to_result(database::get_all_nodes(pool));
  if (!all) return std::unexpected(all.error());
  auto roots = workspaces::workspace_vault_paths(pool);
  if (!roots) return std::unexpected(roots.error());
  return Considered{.notes = okf_workspace_nodes(std::move(*all), workspace_id), .roots = std::move(*roots)};
}

std::string_view without_bom(std::string_view text) {
  return text.starts_with(kByteOrderMark) ? text.substr(kByteOrderMark.size()) : text;
}

}  // namespace

std::vector<database::Node> okf_workspace_nodes(std::vector<database::Node> nodes,
                                                const std::optional<std::string>& workspace_id) {
  std::erase_if(nodes, [&](const database::Node& n) { return n.workspace_id != workspace_id; });
  return nodes;
}

bool opens_front_matter_past_bom(std::string_view text) { return has_front_matter_opening(without_bom(text)); }

core::Result<OkfBackfillReport> survey_okf_backfill(database::Pool& pool,
                                                    const std::optional<std::string>& workspace_id) {
  auto considered = considered_notes(pool, workspace_id);
  if (!considered) return std::unexpected(considered.error());
  OkfBackfillReport report;
  report.total_nodes = std::int64_t(considered->notes.size());
  for (const auto& note : considered->notes) {
    if (!note.file_path) {
      ++report.without_file;
      continue;
    }
    auto inside = workspaces::path_within_vaults(*note.file_path, considered->roots);
    auto text = inside ? platform::read_regular_file(*inside, platform::kMaxUserFileBytes)
                       : platform::FsResult<std::string>(std::unexpected(platform::FsError{}));
    if (!text || !core::is_valid_utf8(*text)) {
      ++report.unreadable;
    } else if (opens_front_matter_past_bom(*text)) {
      ++report.already_conformant;
    } else {
      ++report.would_add;
      report.would_add_titles.push_back(note.title);
    }
  }
  return report;
}

core::Result<std::int64_t> apply_okf_backfill(database::Pool& pool, const std::optional<std::string>& workspace_id) {
  auto considered = considered_notes(pool, workspace_id);
  if (!considered) return std::unexpected(considered.error());
  std::int64_t written = 0;
  for (const auto& note : considered->notes) {
    if (!note.file_path) continue;
    auto inside = workspaces::path_within_vaults(*note.file_path, considered->roots);
    if (!inside) continue;
    // Reached from its vault root, never through a link swapped in since the check; read and
    // rewritten under one lock, so no other writer's change can fall between the two.
    auto reached = workspaces::reach_within(*inside, considered->roots);
    if (!reached) continue;
    auto fd = platform::open_locked_at(reached->place, *note.file_path);
    if (!fd) {
      if (fd.error().kind == platform::FsError::Kind::FileLocked) return core::fail(fd.error().display());
      // A file we may read but not write is a failed write, as for any other write failure.
      auto readable = platform::read_regular_file(*inside, platform::kMaxUserFileBytes);
      if (fd.error().kind == platform::FsError::Kind::Io && readable && core::is_valid_utf8(*readable) &&
          !opens_front_matter_past_bom(*readable)) {
        return core::fail(fd.error().display());
      }
      continue;
    }
    auto text = platform::read_all(*fd, platform::kMaxUserFileBytes, *note.file_path);
    if (!text || !core::is_valid_utf8(*text) || opens_front_matter_past_bom(*text)) continue;
    // A byte-order mark stays out of the body: before a first heading it would hide the heading.
    const std::string content = fmt::format("{}\n{}", okf_front_matter(note), without_bom(*text));
    if (auto replaced = platform::replace_content(*fd, content); !replaced) return core::fail(replaced.error().display());
    ++written;
  }
  return written;
}

}  // namespace kavex::documents
