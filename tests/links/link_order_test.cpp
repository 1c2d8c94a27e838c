// A link resolves to the same note whatever the order in which notes appeared, were retitled,
// deleted and restored: each case below used to leave a link where a synchronisation of every
// note against the final notes would not, and the seeded sequences compare whole histories with
// such a synchronisation.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>

#include "core/json_writer.hpp"
#include "links/links.hpp"
#include "links/wikilink_patterns.hpp"
#include "nodes/file_names.hpp"
#include "nodes/wiki_fixture.hpp"

namespace kavex::testing {
namespace {

using Strings = std::set<std::string>;

class LinkOrder : public WikiGraph {
 protected:
  std::string create(const std::string& title, const std::string& text = {}, const std::string& file = {}) {
    Json input{{"title", title}, {"canvas_x", 0}, {"canvas_y", 0}, {"workspace_id", "w"}};
    if (!text.empty()) input["markdown_content"] = text;
    if (!file.empty()) input["file_path"] = file;
    return ok("create_node", {{"input", input}})["id"].get<std::string>();
  }
  void sync(const std::string& id) { ok("sync_node_wikilinks", {{"nodeId", id}}); }
  Json record(const std::string& id) {
    std::string out;
    core::JsonWriter w(out);
    database::write_json(w, *row(id));
    return Json::parse(out);
  }
  void restore(const std::string& id) { ok("restore_node", {{"node", record(id)}}); }
  std::string sync_all() {
    ::testing::internal::CaptureStdout();
    ok("sync_all_wikilinks", Json::object());
    return ::testing::internal::GetCapturedStdout();
  }
};

// "[[reference-manual/manual]]" written before its note existed bound to another "manual" through its
// last segment, and stayed there once the note it names exactly appeared.
TEST_F(LinkOrder, AFallbackBoundLinkMovesToTheNoteItsFullKeyNames) {
  note("other", "manual", "", file("other/manual.md"));
  note("s", "S", "[[reference-manual/manual]] [[Reference-Manual/Manual#Tests|tests]]");
  sync("s");
  ASSERT_EQ(edges(), Strings{"s>other"});
  const std::string exact = create("Reference Manual", {}, file("reference-manual/manual.md"));
  EXPECT_EQ(edges(), Strings{"s>" + exact});
  EXPECT_EQ(pending(), Strings{});
}

// A link naming two or more folders reaches its note only through the last segment, which the
// waiting rows were never searched by.
TEST_F(LinkOrder, AMultiFolderLinkResolvesWhenItsNoteAppears) {
  static constexpr std::string_view kLinks[] = {"[[projects/2024/Plan]]", "[[a/b/c/plan#Goals|goals]]",
                                                "[[Projects/2024/PLAN]]"};
  for (const auto link : kLinks) {
    SCOPED_TRACE(link);
    note("s", "S", std::string(link));
    sync("s");
    ASSERT_EQ(pending().size(), 1u);
    const std::string plan = create("Plan", {}, file("projects/2024/Plan.md"));
    EXPECT_EQ(edges(), Strings{"s>" + plan});
    EXPECT_EQ(pending(), Strings{});
    ASSERT_TRUE(pool().execute_batch("DELETE FROM edges; DELETE FROM nodes;").has_value());
  }
}

// The index gives a shared key to the note later in its order; a link bound to the earlier note
// stayed with it when the later one was created.
TEST_F(LinkOrder, ANewNoteThatWinsATitleTakesItsLinks) {
  note("first", "Alpha", "");
  note("s", "S", "[[alpha]] [[x/Alpha]]");
  sync("s");
  ASSERT_EQ(edges(), Strings{"s>first"});
  const std::string second = create("Alpha");
  EXPECT_EQ(edges(), Strings{"s>" + second});
}

// Retitling resolved the waiting links with the file path from before the rename, so a link to
// the new file name kept waiting.
TEST_F(LinkOrder, ARetitledNoteAnswersItsNewFileName) {
  write_file(vault_ / "notes/Alpha.md", "body");
  note("a", "Alpha", "body", file("notes/Alpha.md"));
  note("s", "S", "[[notes/Beta]]");
  note("t", "T", "[[Notes/Gamma|g]]");
  note("gamma", "Gamma", "");
  sync("s");
  sync("t");
  ASSERT_EQ(pending(), Strings{"s:notes/beta"});
  ASSERT_EQ(edges(), Strings{"t>gamma"});
  EXPECT_EQ(ok("update_node_title", {{"id", "a"}, {"title", "Beta"}})["filePath"], file("notes/Beta.md"));
  EXPECT_EQ(edges(), (Strings{"s>a", "t>gamma"}));
  EXPECT_EQ(pending(), Strings{});
  // The second retitle renames it to notes/Gamma.md: t's link now names it exactly.
  ok("update_node_title", {{"id", "a"}, {"title", "Gamma"}});
  EXPECT_EQ(edges(), (Strings{"s>a", "t>a"}));
}

// The retitled note's own links and its neighbours' were bound against its old title: a link to
// the title it takes over became a link to itself, yet the edge to the note that had it stayed.
// And s's link was rewritten to [[x/Beta]], which then named both notes titled Beta: it is left,
// waiting for a note that answers x/Alpha.
TEST_F(LinkOrder, ARetitleRebindsTheLinksAroundTheNote) {
  add_note({.id = "a", .title = "Alpha", .workspace_id = "w", .z_index = 1});
  set_text("a", "[[Beta]]");
  note("b", "Beta", "");
  note("s", "S", "[[x/Alpha]]");
  sync("a");
  sync("s");
  ASSERT_EQ(edges(), (Strings{"a>b", "s>a"}));
  const Json r = ok("update_node_title", {{"id", "a"}, {"title", "Beta"}});
  EXPECT_EQ(r["left"], Json::parse(R"([{"id":"s","title":"S"}])"));
  EXPECT_EQ(text("s"), "[[x/Alpha]]");
  EXPECT_EQ(edges(), Strings{});  // a owns "beta" now: its link is to itself
  EXPECT_EQ(pending(), Strings{"s:x/alpha"});
}

// A restore resolved only the waiting rows its keys named exactly, and left the restored note's
// own links bound as they were when it was deleted.
TEST_F(LinkOrder, ARestoreBindsWaitingLinksAndTheNotesOwn) {
  note("plan", "Plan", "", file("projects/2024/Plan.md"));
  note("s", "S", "[[projects/2024/Plan]]");
  note("first", "Index", "");
  note("n", "N", "[[Index]]");
  sync("s");
  sync("n");
  ASSERT_EQ(edges(), (Strings{"s>plan", "n>first"}));
  ok("delete_node", {{"id", "plan"}});
  sync("s");
  ASSERT_EQ(pending(), Strings{"s:projects/2024/plan"});
  ok("delete_node", {{"id", "n"}});
  const std::string second = create("Index");  // wins "index" while n is away

  restore("plan");
  EXPECT_EQ(pending(), Strings{});
  restore("n");
  EXPECT_EQ(edges(), (Strings{"s>plan", "n>" + second}));
}

// A full run skips a note whose text is unchanged, so its waiting link stayed pending although
// a note stored since (by an import, say) answers it.
TEST_F(LinkOrder, AFullRunResolvesWaitingLinksOfTheNotesItSkips) {
  note("s", "S", "[[projects/2024/Plan]]");
  note("t", "T", "[[Nowhere]]");
  sync_all();
  ASSERT_EQ(pending(), (Strings{"s:projects/2024/plan", "t:nowhere"}));
  note("plan", "Plan", "", file("projects/2024/Plan.md"));
  EXPECT_EQ(sync_all(), "[SyncWikilinks] Done: 1 created, 1 synced, 2 unchanged (skipped) for workspace None\n");
  EXPECT_EQ(edges(), Strings{"s>plan"});
  EXPECT_EQ(pending(), Strings{"t:nowhere"});
  EXPECT_EQ(sync_all(), "[SyncWikilinks] Done: 0 created, 0 synced, 3 unchanged (skipped) for workspace None\n");
}

// A new note's links are found through the stored link keys, which follow every change of a
// note's title, file or row, also one made straight in SQL by another program.
TEST_F(LinkOrder, ANewNotesLinksFollowTitlesChangedOutsideTheProgram) {
  struct Case {
    std::string name;
    std::string change;  // SQL run after the notes below are stored
    std::string link;    // the new note's text
    Strings edges;       // the new note's, "new" standing for its id
  };
  const Case cases[] = {
      {"retitled", "UPDATE nodes SET title = 'Ünïcode Title' WHERE id = 'a'", "[[ÜNÏCODE title]]", {"new>a"}},
      {"old title gone", "UPDATE nodes SET title = 'Else' WHERE id = 'a'", "[[Alpha]]", {"new>b"}},
      {"file moved", "UPDATE nodes SET file_path = '" + file("deep/place.md") + "' WHERE id = 'a'", "[[deep/place]]",
       {"new>a"}},
      {"deleted", "UPDATE nodes SET deleted_at = 5 WHERE id = 'a'", "[[Alpha]]", {"new>b"}},
      {"row gone", "DELETE FROM nodes WHERE id = 'a'", "[[Alpha]]", {"new>b"}},
      {"a later twin wins", "UPDATE nodes SET z_index = 3 WHERE id = 'b'", "[[Alpha]]", {"new>b"}},
      {"added", "INSERT INTO nodes (id, title, node_type, canvas_x, canvas_y, width, height, z_index, is_collapsed, "
                "created_at, updated_at, workspace_id) VALUES ('c', 'Gamma', 'note', 0, 0, 1, 1, 0, 0, 9, 9, 'w')",
       "[[gamma]]", {"new>c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pool().execute_batch("DELETE FROM edges; DELETE FROM pending_wikilinks; DELETE FROM nodes;"));
    note("a", "Alpha", "", file("a.md"));
    note("b", "Alpha", "");
    EXPECT_TRUE(pool().execute("UPDATE nodes SET z_index = 1 WHERE id = 'a'").has_value());
    // A first note with a link brings the stored keys up to date before the change.
    create("First", "[[Alpha]]");
    ASSERT_TRUE(pool().execute_batch("DELETE FROM edges; DELETE FROM pending_wikilinks;"));
    ASSERT_TRUE(pool().execute_batch(c.change));
    const std::string id = create("New", c.link);
    Strings expected;
    for (const auto& e : c.edges) expected.insert(e.substr(0, 3) == "new" ? id + e.substr(3) : e);
    EXPECT_EQ(edges(), expected);
  }
}

// --- Seeded histories ------------------------------------------------------------------------

// splitmix64: the same numbers from a seed on every machine and library.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return std::size_t(next() % n); }
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) { return items[below(N)]; }

 private:
  std::uint64_t state_;
};

// Titles, folders and links that meet: shared titles in two cases, a title with a slash, folder
// keys that a title also gives, links with one, two and three folders, headings and aliases.
constexpr const char* kTitles[] = {"Plan", "plan", "Manual", "Index", "Alpha", "2024", "projects/plan", "Beta"};
constexpr const char* kFolders[] = {"", "projects", "projects/2024", "reference-manual", "archive"};
constexpr const char* kStems[] = {"Plan", "manual", "Index", "Alpha", "notes", "Beta"};
constexpr const char* kLinks[] = {
    "[[Plan]]",          "[[projects/2024/Plan]]", "[[2024/plan]]",       "[[reference-manual/manual]]",
    "[[Manual#Intro|s]]",  "[[archive/Alpha]]",      "[[x/y/Index]]",       "[[Index]]",
    "[[ALPHA]]",         "[[projects/plan]]",      "[[projects/Plan#a]]", "[[Beta]]",
    "[[archive/notes]]", "[[2024]]"};


class LinkHistories : public LinkOrder {
 protected:
  // Hundreds of histories commit thousands of times; none of them needs to reach the disk, so
  // every connection the pool will lend stops waiting for it.
  void SetUp() override {
    LinkOrder::SetUp();
    std::vector<database::PooledConnection> leases;
    for (std::size_t i = 0; i < database::PoolOptions{}.max_connections; ++i) {
      auto lease = pool().acquire();
      ASSERT_TRUE(lease.has_value());
      ASSERT_TRUE((*lease)->execute_batch("PRAGMA synchronous = OFF;").has_value());
      leases.push_back(std::move(*lease));
    }
  }

  struct Wikilinks {
    std::multiset<std::string> edges;
    Strings pending;
    bool operator==(const Wikilinks&) const = default;
  };

  std::string label(const std::string& id) {
    const auto it = labels_.find(id);
    return it == labels_.end() ? id : it->second;
  }

  // The wikilink edges between live notes and the pending rows of live notes. Opposite links
  // share one edge whose direction depends on which note was synchronised first, so the edge of
  // a pair of notes that link each other is written without a direction.
  Wikilinks state(const std::set<std::pair<std::string, std::string>>& links) {
    Wikilinks out;
    auto all = pool().fetch_all(
        "SELECT e.* FROM edges e JOIN nodes a ON a.id = e.source_node_id JOIN nodes b ON b.id = e.target_node_id "
        "WHERE e.link_type = 'wikilink' AND a.deleted_at IS NULL AND b.deleted_at IS NULL",
        database::edge_from_row);
    EXPECT_TRUE(all.has_value());
    for (const auto& e : all ? *all : std::vector<database::Edge>{}) {
      const std::string s = label(e.source_node_id), t = label(e.target_node_id);
      if (links.contains({e.source_node_id, e.target_node_id}) && links.contains({e.target_node_id, e.source_node_id})) {
        out.edges.insert(std::min(s, t) + "~" + std::max(s, t));
      } else {
        out.edges.insert(s + (e.directed ? ">" : "-") + t);
      }
    }
    auto rows = pool().fetch_all(
        "SELECT p.source_node_id, p.target_key FROM pending_wikilinks p JOIN nodes n ON n.id = p.source_node_id "
        "WHERE n.deleted_at IS NULL",
        [](const database::Row& r) -> database::DbResult<std::string> {
          database::RowDecoder d(r);
          std::string s = d.text(0) + "\n" + d.text(1);
          if (auto st = d.status(); !st) return std::unexpected(st.error());
          return s;
        });
    EXPECT_TRUE(rows.has_value());
    for (const auto& r : rows ? *rows : std::vector<std::string>{}) {
      const std::size_t cut = r.find('\n');
      out.pending.insert(label(r.substr(0, cut)) + ":" + r.substr(cut + 1));
    }
    return out;
  }

  // What the notes' stored texts link to through the index: the pairs (linking, linked).
  std::set<std::pair<std::string, std::string>> links_of(const links::TitleIndex& index) {
    std::set<std::pair<std::string, std::string>> out;
    auto notes = database::get_all_nodes(pool());
    EXPECT_TRUE(notes.has_value());
    for (const auto& note : notes ? *notes : std::vector<database::Node>{}) {
      const auto targets = links::extract_wikilink_targets(note.markdown_content.value_or(""));
      for (const auto& id : links::resolve_wikilink_targets(index, note.id, targets).linked_ids) {
        out.emplace(note.id, id);
      }
    }
    return out;
  }

  // Every live note synchronised afresh, from its stored text, against the final notes.
  void synchronise_afresh(const links::TitleIndex& index) {
    ASSERT_TRUE(pool().execute_batch("DELETE FROM edges WHERE link_type = 'wikilink'; DELETE FROM pending_wikilinks;")
                    .has_value());
    auto notes = database::get_all_nodes(pool());
    ASSERT_TRUE(notes.has_value());
    for (const auto& note : *notes) {
      const auto targets = links::extract_wikilink_targets(note.markdown_content.value_or(""));
      ASSERT_TRUE(links::sync_node_wikilink_edges(pool(), note.id, targets, index).has_value());
    }
  }

  void reset() {
    ASSERT_TRUE(pool().execute_batch("DELETE FROM edges; DELETE FROM pending_wikilinks; DELETE FROM nodes;").has_value());
    std::filesystem::remove_all(vault_);
    std::filesystem::create_directories(vault_);
    labels_.clear();
  }

  bool path_taken(const std::string& path) {
    return text_of("SELECT id FROM nodes WHERE file_path = ?", path) != "<none>";
  }

  // Runs one history; the log says what happened, for the failure message.
  void run(std::uint64_t seed, std::ostringstream& log) {
    Rng rng(seed);
    std::vector<std::string> ids;
    auto deleted = [&](bool wanted) {  // the notes deleted, or the live ones
      std::vector<std::string> out;
      for (const auto& id : ids) {
        if (row(id)->deleted_at.has_value() == wanted) out.push_back(id);
      }
      return out;
    };
    const std::size_t steps = 6 + rng.below(14);
    for (std::size_t step = 0; step < steps && !HasFailure(); ++step) {
      const std::size_t what = ids.size() < 2 ? 0 : rng.below(10);
      if (what < 4) {  // create
        const std::string title = rng.pick(kTitles);
        std::string text;
        for (std::size_t n = rng.below(4); n > 0; --n) text += std::string(rng.pick(kLinks)) + " ";
        std::string path;
        if (rng.below(4) != 0) {
          const std::string folder = rng.pick(kFolders);
          path = (folder.empty() ? vault_ : vault_ / folder).string() + "/" + rng.pick(kStems) + ".md";
          if (path_taken(path)) path.clear();
        }
        const bool with_file = !path.empty() && rng.below(2) == 0;
        if (with_file) write_file(path, text);
        const std::string id = create(title, text, path);
        labels_[id] = "n" + std::to_string(ids.size());
        ids.push_back(id);
        log << "create " << labels_[id] << " \"" << title << "\" "
            << (path.empty() ? "-" : path.substr(vault_.string().size())) << (with_file ? " (file)" : "") << " "
            << text << "\n";
      } else if (what < 7) {  // retitle, now and then a deleted note
        const auto candidates = rng.below(8) == 0 ? ids : deleted(false);
        if (candidates.empty()) continue;
        const std::string id = candidates[rng.below(candidates.size())];
        const std::string title = rng.pick(kTitles);
        // A rename onto the path of another row fails on the unique path, which is no link matter.
        const auto note = row(id);
        if (note->file_path && std::filesystem::exists(*note->file_path) &&
            path_taken((std::filesystem::path(*note->file_path).parent_path() / nodes::sanitize_file_name(title)).string())) {
          continue;
        }
        ok("update_node_title", {{"id", id}, {"title", title}});
        log << "retitle " << label(id) << " \"" << title << "\"" << (note->deleted_at ? " (deleted)" : "") << "\n";
      } else if (what < 9) {  // delete
        const auto candidates = deleted(false);
        if (candidates.empty()) continue;
        const std::string id = candidates[rng.below(candidates.size())];
        ok("delete_node", {{"id", id}});
        log << "delete " << label(id) << "\n";
      } else {  // restore
        const auto candidates = deleted(true);
        if (candidates.empty()) continue;
        const std::string id = candidates[rng.below(candidates.size())];
        restore(id);
        log << "restore " << label(id) << "\n";
      }
    }
    for (auto away = deleted(true); !away.empty() && !HasFailure(); away = deleted(true)) {
      const std::string id = away[rng.below(away.size())];
      restore(id);
      log << "restore " << label(id) << "\n";
    }
  }

  std::map<std::string, std::string> labels_;
};

// Replay one history with KAVEX_LINK_ORDER_SEED=<seed>.
TEST_F(LinkHistories, EveryHistoryEndsAsAFreshSynchronisation) {
  std::vector<std::uint64_t> seeds;
  if (const char* one = std::getenv("KAVEX_LINK_ORDER_SEED")) {
    seeds.push_back(std::strtoull(one, nullptr, 10));
  } else {
    for (std::uint64_t s = 1; s <= 300; ++s) seeds.push_back(s);
  }
  for (const auto seed : seeds) {
    reset();
    std::ostringstream log;
    ::testing::internal::CaptureStderr();
    run(seed, log);
    (void)::testing::internal::GetCapturedStderr();
    if (HasFailure()) {
      ADD_FAILURE() << "seed " << seed << " (replay with KAVEX_LINK_ORDER_SEED=" << seed << "):\n" << log.str();
      return;
    }
    auto rows = links::load_title_rows(pool());
    ASSERT_TRUE(rows.has_value());
    const links::TitleIndex index = links::build_title_index(std::span<const links::TitleRow>(*rows));
    const auto linked = links_of(index);
    const Wikilinks kept = state(linked);
    synchronise_afresh(index);
    const Wikilinks fresh = state(linked);
    if (kept != fresh) {
      std::ostringstream diff;
      for (const auto& e : kept.edges) diff << " " << e;
      diff << " | pending";
      for (const auto& p : kept.pending) diff << " " << p;
      diff << "\nfresh:";
      for (const auto& e : fresh.edges) diff << " " << e;
      diff << " | pending";
      for (const auto& p : fresh.pending) diff << " " << p;
      ADD_FAILURE() << "seed " << seed << " (replay with KAVEX_LINK_ORDER_SEED=" << seed << "):\n"
                    << log.str() << "kept: " << diff.str();
      return;
    }
  }
}

// The missing-file synchronisation stores its new notes in batches, in the order the folder lists
// the files, each new note answering the links that wait for it (some written by notes of the
// same batch): the run ends as a fresh synchronisation too.
TEST_F(LinkHistories, AMissingFileRunEndsAsAFreshSynchronisation) {
  for (std::uint64_t seed = 1; seed <= 60 && !HasFailure(); ++seed) {
    reset();
    Rng rng(seed);
    std::ostringstream log;
    const auto links_text = [&] {
      std::string text;
      for (std::size_t n = rng.below(4); n > 0; --n) text += std::string(rng.pick(kLinks)) + " ";
      return text;
    };
    for (std::size_t n = rng.below(4); n > 0; --n) {
      const std::string title = rng.pick(kTitles), text = links_text();
      const std::string id = create(title, text);
      labels_[id] = "n" + std::to_string(labels_.size());
      log << "create " << labels_[id] << " \"" << title << "\" " << text << "\n";
    }
    for (std::size_t n = 2 + rng.below(9); n > 0; --n) {
      const std::string folder = rng.pick(kFolders);
      const std::string path = (folder.empty() ? vault_ : vault_ / folder).string() + "/" + rng.pick(kStems) + ".md";
      if (std::filesystem::exists(path)) continue;
      const std::string text = links_text();
      write_file(path, text);
      log << "file " << path.substr(vault_.string().size()) << " " << text << "\n";
    }
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ok("sync_missing_files", {{"workspaceId", "w"}, {"vaultPath", vault_.string()}});
    (void)::testing::internal::GetCapturedStdout();
    (void)::testing::internal::GetCapturedStderr();

    auto rows = links::load_title_rows(pool());
    ASSERT_TRUE(rows.has_value());
    const links::TitleIndex index = links::build_title_index(std::span<const links::TitleRow>(*rows));
    const auto linked = links_of(index);
    const Wikilinks kept = state(linked);
    synchronise_afresh(index);
    const Wikilinks fresh = state(linked);
    EXPECT_EQ(kept.edges, fresh.edges) << "seed " << seed << ":\n" << log.str();
    EXPECT_EQ(kept.pending, fresh.pending) << "seed " << seed << ":\n" << log.str();
  }
}

}  // namespace
}  // namespace kavex::testing
