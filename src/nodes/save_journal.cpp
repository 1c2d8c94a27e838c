// The journal around a save that rewrites a note's file in place. The write keeps the file's inode
// (other programs' locks are on it), so a kill in the middle of it could leave the start of the new
// text over the rest of the old one. Before the write, the new text and the file's identity are
// kept in an entry in the data folder, synced; after the row is stored the entry goes. The next
// start finishes every entry left behind, so the file holds its whole old or whole new text and
// the row agrees with it.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

#include "core/checksum.hpp"
#include "core/log_line.hpp"
#include "database/queries.hpp"
#include "nodes/nodes.hpp"
#include "platform/files.hpp"
#include "platform/save_journal.hpp"

namespace kavex::nodes {

namespace {

using Json = nlohmann::json;

// What a start needs to finish one save.
struct Entry {
  std::string node_id;
  std::string path;
  platform::FileIdentity identity;
  std::string old_checksum;  // of the file before the save; empty when it could not be read
  std::string new_checksum;
  std::string content;  // the row's text
  std::string text;     // the file's new text (the content under the file's front matter)
  // The file's bytes before the save, when they were text: what tells a torn mix of the old and
  // the new text (which holds nothing of its own) from an edit made elsewhere.
  std::optional<std::string> old_text;
};

Json to_json(const Entry& e) {
  Json json = {{"node_id", e.node_id},     {"path", e.path},
               {"device", e.identity.device}, {"inode", e.identity.inode},
               {"old_checksum", e.old_checksum}, {"new_checksum", e.new_checksum},
               {"content", e.content},     {"text", e.text}};
  if (e.old_text) json["old_text"] = *e.old_text;
  return json;
}

std::string encode(const Entry& e) { return to_json(e).dump(); }

std::optional<Entry> decode_one(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  Entry e;
  auto text = [&](const char* key, std::string& into) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  auto number = [&](const char* key, std::uint64_t& into) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_number_unsigned()) return false;
    into = it->get<std::uint64_t>();
    return true;
  };
  if (!text("node_id", e.node_id) || !text("path", e.path) || !number("device", e.identity.device) ||
      !number("inode", e.identity.inode) || !text("old_checksum", e.old_checksum) ||
      !text("new_checksum", e.new_checksum) || !text("content", e.content) || !text("text", e.text)) {
    return std::nullopt;
  }
  if (auto old = json.find("old_text"); old != json.end() && old->is_string()) e.old_text = old->get<std::string>();
  return e;
}

// The saves of one entry: a single save's object, or a batch's {"saves": [...]}.
std::optional<std::vector<Entry>> decode(const std::string& bytes) {
  const Json json = Json::parse(bytes, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  std::vector<Entry> out;
  if (const auto batch = json.find("saves"); batch != json.end()) {
    if (!batch->is_array()) return std::nullopt;
    for (const auto& item : *batch) {
      auto e = decode_one(item);
      if (!e) return std::nullopt;
      out.push_back(std::move(*e));
    }
    return out;
  }
  auto e = decode_one(json);
  if (!e) return std::nullopt;
  out.push_back(std::move(*e));
  return out;
}

// Whether every byte of `found` is the byte of the new or of the old text at its offset (or, past
// the old text's end, the zero of the space reserved for the new one): what a kill in the middle
// of the in-place write leaves, in whatever order the pages reached the disk.
bool torn_between(std::string_view found, std::string_view old_text, std::string_view new_text) {
  if (found.size() > std::max(old_text.size(), new_text.size())) return false;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const char c = found[i];
    if (i < new_text.size() && c == new_text[i]) continue;
    if (i < old_text.size() ? c == old_text[i] : c == '\0') continue;
    return false;
  }
  return true;
}

enum class Finished { Done, Waits };

Finished finish(database::Pool& pool, const Entry& e) {
  const std::string& path = e.path;
  auto current = platform::read_regular_file(e.path, platform::kMaxUserFileBytes);
  if (!current) {
    // An unmounted disk or a folder moved away: the next start tries again.
    core::print_line(stderr, "[Journal] An interrupted save waits for its file: {}: {}", path, current.error().display());
    return Finished::Waits;
  }
  // Another file in its place (replaced, or a link swapped in) is not the file the save was for:
  // nothing is written into it, and the entry goes.
  auto identity = platform::file_identity(e.path);
  if (!identity || !(*identity == e.identity)) {
    core::print_line(stderr, "[Journal] An interrupted save no longer finds its file: {}", e.path);
    return Finished::Done;
  }
  const std::string found = core::content_checksum(*current);
  if (found != e.new_checksum) {
    if (found != e.old_checksum && e.old_text && torn_between(*current, *e.old_text, e.text)) {
      // Torn by the kill: every byte of it is in the old text or in the new one.
      core::print_line(stdout, "[Journal] The text found in {} was torn between its old and new text: not kept", path);
    } else if (found != e.old_checksum) {
      // Edited since (or torn over a text that was not UTF-8): kept before the new text goes in.
      auto kept = platform::keep_copy_in_trash(e.path, *current, kTrashDirName);
      if (!kept) {
        core::print_line(stderr, "[Journal] An interrupted save cannot keep the text of {}: {}", path, kept.error().display());
        return Finished::Waits;
      }
      core::print_line(stdout, "[Journal] Kept the text found in {} as {}", path, *kept);
    }
    auto written = platform::write_file_locked(e.path, e.text);
    if (!written) {
      core::print_line(stderr, "[Journal] An interrupted save waits for its file: {}: {}", path, written.error().display());
      return Finished::Waits;
    }
  }
  auto stored = database::update_node_content_and_checksum(pool, e.node_id, e.content, e.new_checksum);
  if (!stored) {
    core::print_line(stderr, "[Journal] An interrupted save cannot store the note of {}: {}", path, stored.error().display());
    return Finished::Waits;
  }
  core::print_line(stdout, "[Journal] Finished an interrupted save of {}", path);
  return Finished::Done;
}

}  // namespace

core::Result<JournaledSave> begin_journaled_save(database::Pool& pool, const std::string& node_id,
                                               const std::string& path, const platform::FileIdentity& identity,
                                               const std::string& old_checksum, const std::string& content,
                                               const std::string& text, const std::optional<std::string>& old_text) {
  const Entry entry{node_id,
                    path,
                    identity,
                    old_checksum,
                    core::content_checksum(text),
                    content,
                    text,
                    old_text};
  auto written = platform::write_journal_entry(platform::journal_dir_for(pool.path()), encode(entry));
  if (!written) return core::fail(written.error().display());
  return JournaledSave{std::move(written->name), std::move(written->hold)};
}

core::Result<JournaledSave> begin_journaled_saves(database::Pool& pool, std::span<const SaveToJournal> saves) {
  Json list = Json::array();
  for (const auto& save : saves) {
    list.push_back(to_json(Entry{save.node_id, save.path, save.identity, save.old_checksum,
                                 core::content_checksum(save.text), save.content, save.text, save.old_text}));
  }
  auto written =
      platform::write_journal_entry(platform::journal_dir_for(pool.path()), Json{{"saves", list}}.dump());
  if (!written) return core::fail(written.error().display());
  return JournaledSave{std::move(written->name), std::move(written->hold)};
}

void end_journaled_save(database::Pool& pool, JournaledSave& save) {
  const std::string& name = save.name;
  if (auto removed = platform::remove_journal_entry(platform::journal_dir_for(pool.path()), name); !removed) {
    // Left behind, it is finished (as a save already done) at the next start.
    core::print_line(stderr, "[Journal] A finished save keeps its journal entry {}: {}", name,
                     removed.error().display());
  }
  save.hold.reset();
}

database::DbResult<void> finish_interrupted_saves(database::Pool& pool) {
  const std::string dir = platform::journal_dir_for(pool.path());
  auto entries = platform::journal_entries(dir);
  if (!entries) {
    core::print_line(stderr, "[Journal] The save journal cannot be read: {}", entries.error().display());
    return {};
  }
  for (const auto& item : *entries) {
    const auto saves = decode(item.bytes);
    if (!saves) {
      core::print_line(stderr, "[Journal] Removed an unreadable journal entry {}", item.name);
      (void)platform::remove_journal_entry(dir, item.name);
      continue;
    }
    // A batch's entry stays until every save in it is finished; finishing one twice does no harm.
    bool done = true;
    for (const auto& entry : *saves) done = finish(pool, entry) == Finished::Done && done;
    if (done) (void)platform::remove_journal_entry(dir, item.name);
  }
  return {};
}

}  // namespace kavex::nodes
