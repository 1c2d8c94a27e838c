// The migration sequence on real files: fresh, repeated, and written by older releases.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "database/migrations.hpp"
#include "platform/data_dir.hpp"
#include "support/early_release.hpp"
#include "support/test_db.hpp"

namespace kavex::database {
namespace {

using kavex::testing::DatabaseTest;
using kavex::testing::exec_sql;
using kavex::testing::ScopedDataHome;

// Opens real SQLite files, new ones and ones laid out by hand like older releases, and checks the
// schema, rows, file modes, printed lines and errors that follow. A test sets up its data folder
// first, then writes any old tables, and only then calls open_database, because that call runs the
// migrations. Results are read back through the pool, or through a raw connection after a failed
// start. Other tests run the edges probe and the duplicate-column batch on a bare pool, or cover
// the process-wide pool holder and the data directory lookup.
std::vector<std::string> texts(Pool& pool, const std::string& sql) {
  auto rows = pool.fetch_all(sql, one_text);
  // EXPECT rather than ASSERT: an ASSERT returns without a value, which a helper with a result
  // cannot do. The caller goes on with an empty list.
  EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().display());
  return rows ? *rows : std::vector<std::string>{};
}

// Gives -1 when the query fails or yields no row. A COUNT cannot be -1, so a test that expects 0
// does not pass on a missing answer.
std::int64_t count(Pool& pool, const std::string& sql) {
  auto n = pool.fetch_optional(sql, one_int64);
  EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().display());
  return n && *n ? **n : -1;
}

// Returns the CREATE statement as SQLite stored it, which keeps the wording and letter case of the
// original. Without an edges table the text is empty, so a search for the reference finds nothing.
std::string edges_sql(Pool& pool) {
  auto rows = texts(pool, "SELECT sql FROM sqlite_master WHERE type='table' AND name='edges'");
  return rows.empty() ? "" : rows[0];
}

// Everything the schema holds, for comparing two starts.
std::vector<std::string> schema_dump(Pool& pool) {
  // Indexes that SQLite makes for UNIQUE and PRIMARY KEY have a NULL sql, and NULL in a || chain
  // turns the whole line into NULL, hence the COALESCE. The fixed order makes two dumps comparable
  // element by element.
  return texts(pool, "SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master ORDER BY type, name");
}

// Both name lists are compared in full, so a migration that adds, renames or drops a table or
// index must change them here too.
TEST_F(DatabaseTest, FreshFileHoldsTheWholeSchema) {
  EXPECT_EQ(texts(pool(), "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
            (std::vector<std::string>{"canvas_views", "edges", "frames", "import_progress", "link_keys",
                                      "link_keys_stale", "mcp_trusted_clients", "nodes", "ontology_pending_relations",
                                      "pending_wikilinks", "storyline_nodes", "storylines", "themes", "typst_cache",
                                      "workspaces"}));
  // The sqlite_autoindex entries belong to UNIQUE and PRIMARY KEY rules, not to a CREATE INDEX in
  // the scripts, so they are left out.
  EXPECT_EQ(texts(pool(), "SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_autoindex%' "
                          "ORDER BY name"),
            (std::vector<std::string>{
                "idx_edges_source", "idx_edges_storyline", "idx_edges_target", "idx_frames_folder_path",
                "idx_frames_parent", "idx_frames_workspace", "idx_import_progress_folder", "idx_link_keys_node",
                "idx_nodes_deleted", "idx_nodes_file_path",
                "idx_nodes_type", "idx_nodes_workspace", "idx_pending_wikilinks_target",
                "idx_storyline_nodes_node", "idx_storyline_nodes_order", "idx_storyline_nodes_storyline",
                "idx_storylines_workspace", "idx_themes_name", "idx_themes_workspace"}));
  EXPECT_EQ(texts(pool(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_NE(edges_sql(pool()).find("REFERENCES storylines"), std::string::npos);
  EXPECT_EQ(texts(pool(), "SELECT name FROM themes WHERE is_builtin = 1 AND workspace_id IS NULL "
                          "AND created_at = updated_at ORDER BY name"),
            (std::vector<std::string>{"cyber", "dark", "light", "pitch-black"}));
  // One distinct value over the four rows means that they were stamped with a single time, not one
  // clock reading per theme.
  EXPECT_EQ(count(pool(), "SELECT COUNT(DISTINCT created_at) FROM themes"), 1);
  // Columns a later step adds come after the base columns, as in an upgraded file.
  EXPECT_EQ(texts(pool(), "SELECT name FROM pragma_table_info('nodes') ORDER BY cid DESC LIMIT 1"),
            std::vector<std::string>{"wikilink_synced_hash"});
  EXPECT_EQ(texts(pool(), "SELECT name FROM pragma_table_info('storylines') ORDER BY cid DESC LIMIT 1"),
            std::vector<std::string>{"sort_order"});
  EXPECT_EQ(texts(pool(), "SELECT name FROM pragma_table_info('workspaces') ORDER BY cid DESC LIMIT 1"),
            std::vector<std::string>{"sync_enabled"});
}

TEST(DatabaseOpen, FreshStartPrintsNothingAndCreatesAPrivateFolder) {
  ScopedDataHome home;
  ::testing::internal::CaptureStdout();
  auto pool = open_database(kavex::testing::startup_options());
  // The capture ends before the first ASSERT. A failing ASSERT leaves the test at once, and with
  // the capture still on, its message would go into the buffer.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(pool.has_value()) << pool.error().display();
  EXPECT_EQ(out, "");
  struct stat st {};
  ASSERT_EQ(::stat(home.app_dir().c_str(), &st), 0);
  // The mask 0777 removes the file type bits from st_mode and leaves the permissions; 0700 gives
  // them to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::is_regular_file(home.db_path()));
}

// If stat fails, st is still all zero, so the result is 0 and a comparison with 0600 or 0644 fails
// as well.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Unlike 0777, the mask 07777 also keeps the setuid, setgid and sticky bits, so an unexpected
  // one breaks the equality.
  return st.st_mode & 07777;
}

// The usual umask for the test's length: under 077 the old 0644 files would not show.
class ScopedUmask {
 public:
  // umask sets the new mask and returns the old one in a single call. The mask belongs to the
  // whole process and counts when a file is created, so the object has to exist before the
  // database is opened.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

// kavex.db, -wal and -shm used to be 0644 (SQLite's default) inside the 0700 folder.
TEST(DatabaseOpen, TheDatabaseFilesAreOnlyTheOwners) {
  ScopedUmask usual(022);
  ScopedDataHome home;
  auto pool = open_database(kavex::testing::startup_options());
  ASSERT_TRUE(pool.has_value()) << pool.error().display();
  // A write in WAL mode needs both side files, so they exist for the loop below. The pool must
  // stay open until then, since SQLite removes them when the last connection closes cleanly.
  ASSERT_TRUE((*pool)->execute("CREATE TABLE scratch (x)"));
  for (const char* suffix : {"", "-wal", "-shm"}) {
    // The suffix is appended to the string, not joined with the path operator, which would put a
    // slash before it. The empty suffix stands for the main file.
    EXPECT_EQ(mode_of(home.db_path().string() + suffix), 0600u) << suffix;
  }
}

TEST(DatabaseOpen, NarrowsTheFilesAnOlderStartLeftOpen) {
  ScopedUmask usual(022);
  ScopedDataHome home;
  // sqlite3_open creates a file but no folders, so the data folder has to be there before the raw
  // connection opens.
  ASSERT_TRUE(platform::create_private_dirs(home.app_dir().string()));
  // An older release still holding the file in WAL mode: its -wal and -shm stay on disk.
  sqlite3* older = nullptr;
  // This connection bypasses the pool, so its files get the modes that plain SQLite gives them
  // under the umask 022.
  ASSERT_EQ(sqlite3_open(home.db_path().c_str(), &older), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(older, "PRAGMA journal_mode = WAL; CREATE TABLE kept (x); INSERT INTO kept VALUES (1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Checks the starting point. If the files were already 0600 here, the same check after the start
  // would prove nothing.
  for (const char* suffix : {"", "-wal", "-shm"}) ASSERT_EQ(mode_of(home.db_path().string() + suffix), 0644u) << suffix;
  {
    // The pool lives in an inner block so that it is gone before the older handle closes. Both
    // have the same file open while the modes are checked.
    auto pool = open_database(kavex::testing::startup_options());
    ASSERT_TRUE(pool.has_value()) << pool.error().display();
    for (const char* suffix : {"", "-wal", "-shm"}) {
      EXPECT_EQ(mode_of(home.db_path().string() + suffix), 0600u) << suffix;
    }
    // The value is the x of the single row written through the older connection, so the new pool
    // reads the same database and its content outlived the change of modes.
    EXPECT_EQ(count(**pool, "SELECT x FROM kept"), 1);
  }
  // Closed last on purpose: while this handle is open, the pool's connections are not the last
  // ones, and the side files stay on disk.
  sqlite3_close(older);
}

// The paper scan runs with a small page cache; the connection it borrowed goes back to the pool
// with the cache every connection has.
TEST(DatabaseOpen, StartLeavesTheConnectionsPageCacheAsConfigured) {
  ScopedDataHome home;
  auto pool = open_database(kavex::testing::startup_options());
  ASSERT_TRUE(pool.has_value()) << pool.error().display();
  auto conn = (*pool)->acquire();
  ASSERT_TRUE(conn.has_value()) << conn.error().display();
  auto size = (*conn)->fetch_optional("PRAGMA cache_size", kavex::database::one_int64);
  ASSERT_TRUE(size.has_value()) << size.error().display();
  // SQLite reads a negative cache_size as KiB and a positive one as a number of pages, so the
  // configured size comes back negated. A missing row counts as 0 and fails the comparison.
  EXPECT_EQ(size->value_or(0), -kavex::database::ConnectionSettings{}.cache_kib);
}

TEST_F(DatabaseTest, SecondStartChangesOnlyTheBuiltinRefresh) {
  // Taken before the second start, so that a table, index or column added twice, dropped or worded
  // differently shows up as a changed line.
  const auto before = schema_dump(pool());
  // The id and created_at are part of the text, so a refresh that deleted the rows and inserted
  // new ones would be noticed. The updated_at column is not compared.
  const auto themes_before = texts(pool(), "SELECT id || ' ' || name || ' ' || created_at FROM themes ORDER BY name");
  // A built-in row edited in the file is restored from the build.
  ASSERT_TRUE(pool().execute("UPDATE themes SET display_name = 'Changed', yaml_content = 'x' WHERE name = 'light'"));
  // light_yaml holds the text of the dark row, which the edit above did not touch. It has to read
  // the same after the second start.
  const auto light_yaml = texts(pool(), "SELECT yaml_content FROM themes WHERE name = 'dark'");
  ::testing::internal::CaptureStdout();
  auto again = reopen();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(out, "");
  EXPECT_EQ(schema_dump(**again), before);
  EXPECT_EQ(texts(**again, "SELECT id || ' ' || name || ' ' || created_at FROM themes ORDER BY name"), themes_before);
  EXPECT_EQ(texts(**again, "SELECT display_name FROM themes WHERE name = 'light'"), std::vector<std::string>{"Light"});
  EXPECT_EQ(texts(**again, "SELECT yaml_content FROM themes WHERE name = 'dark'"), light_yaml);
  // Still four rows: the refresh writes into the existing ones and adds none.
  EXPECT_EQ(count(**again, "SELECT COUNT(*) FROM themes"), 4);
}

TEST_F(DatabaseTest, StoredBuiltinTextIsTheWritersOutput) {
  // No filter on is_builtin is needed, because a fresh file holds only the built-in themes.
  for (const auto& yaml : texts(pool(), "SELECT yaml_content FROM themes")) {
    EXPECT_EQ(yaml.find('\r'), std::string::npos);
  }
  auto light = texts(pool(), "SELECT yaml_content FROM themes WHERE name = 'light'");
  // The loop above also passes on an empty table; this size check is what shows that a stored row
  // was there to read, and it guards the index below.
  ASSERT_EQ(light.size(), 1u);
  // A field without a value must be written out as null in the stored text, not left out.
  EXPECT_NE(light[0].find("extras: null"), std::string::npos) << light[0];
}

// Theme names are unique, so a user's dark theme takes the place the built-in one would have. The
// start must leave that row alone and still add the other three.
TEST(DatabaseOpen, UserThemeNamedDarkIsLeftByteIdentical) {
  ScopedDataHome home;
  // The tables are made by hand before the first start, with the line ending \r\n in the user's
  // text. A pass through the theme writer would lose it, as the built-in texts hold no \r.
  exec_sql(home.db_path(),
           "CREATE TABLE workspaces (id TEXT PRIMARY KEY, name TEXT NOT NULL, color TEXT, vault_path TEXT,"
           " created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
           "CREATE TABLE themes (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE, display_name TEXT NOT NULL,"
           " yaml_content TEXT NOT NULL, is_builtin INTEGER NOT NULL DEFAULT 0, workspace_id TEXT,"
           " created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL,"
           " FOREIGN KEY (workspace_id) REFERENCES workspaces(id) ON DELETE SET NULL);"
           "INSERT INTO themes VALUES ('u1', 'dark', 'My Dark', 'name: dark\r\n', 0, NULL, 5, 6);");
  auto pool = open_database(kavex::testing::startup_options());
  ASSERT_TRUE(pool.has_value()) << pool.error().display();
  // The columns are joined into one text so that a single comparison covers them. workspace_id is
  // NULL in this row and would turn the whole text into NULL, so it stays out.
  EXPECT_EQ(texts(**pool, "SELECT id || '|' || display_name || '|' || yaml_content || '|' || is_builtin || '|' ||"
                          " created_at || '|' || updated_at FROM themes WHERE name = 'dark'"),
            std::vector<std::string>{"u1|My Dark|name: dark\r\n|0|5|6"});
  // One user theme plus the built-ins cyber, light and pitch-black make four.
  EXPECT_EQ(count(**pool, "SELECT COUNT(*) FROM themes"), 4);
  EXPECT_EQ(count(**pool, "SELECT COUNT(*) FROM themes WHERE is_builtin = 1"), 3);
}

// A file of an early release: no themes, no later columns, edges unique per pair only, frames with
// nodes in them, a fetched paper stored as a note.
const std::string kOldRelease = std::string(kavex::testing::kEarlyReleaseTables) + R"sql(
CREATE TABLE edges (id TEXT PRIMARY KEY,
  source_node_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
  target_node_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
  label TEXT, link_type TEXT NOT NULL DEFAULT 'related', weight REAL NOT NULL DEFAULT 1.0,
  created_at INTEGER NOT NULL, UNIQUE(source_node_id, target_node_id));
CREATE TABLE storylines (id TEXT PRIMARY KEY, title TEXT NOT NULL, description TEXT,
  workspace_id TEXT REFERENCES workspaces(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
INSERT INTO workspaces VALUES ('w1', 'Work', NULL, NULL, 1, 2);
INSERT INTO frames (id, workspace_id, title, created_at, updated_at) VALUES ('f1', 'w1', 'Über Größe & Co.', 1, 1);
INSERT INTO frames (id, workspace_id, title, created_at, updated_at) VALUES ('f2', 'w1', NULL, 1, 1);
INSERT INTO nodes (id, title, markdown_content, frame_id, tags, workspace_id, created_at, updated_at)
  VALUES ('n1', 'One', 'plain', 'f1', NULL, 'w1', 10, 11),
         ('n2', 'Two', 'x', 'f1', '["ueber-groesse-co"]', 'w1', 12, 13),
         ('n3', 'Three', '---' || char(13) || char(10) || 'semantic_scholar_id: abc' || char(13) || char(10) || '---',
          'f2', '["a",1]', NULL, 14, 15),
         ('n4', 'Four', '---' || char(10) || 'Semantic_Scholar_Id: abc' || char(10) || '---', NULL, NULL, NULL, 16, 17);
INSERT INTO edges VALUES ('e1', 'n1', 'n2', 'lbl', 'related', 2.5, 100);
INSERT INTO edges VALUES ('e2', 'n2', 'n3', NULL, 'wikilink', 1.0, 101);
INSERT INTO storylines VALUES ('s1', 'Story', NULL, 'w1', 1, 1);
)sql";

TEST(DatabaseOpen, OldReleaseIsUpgradedWithEveryRowKept) {
  ScopedDataHome home;
  // The old file must be complete before open_database runs, since the upgrade happens inside that
  // call.
  exec_sql(home.db_path(), kOldRelease);
  ::testing::internal::CaptureStdout();
  auto pool = open_database(kavex::testing::startup_options());
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(pool.has_value()) << pool.error().display();
  // Frame f1 becomes the tag ueber-groesse-co. n1 gains it, n2 already has it and is not counted,
  // and n3 sits in f2, which has no title, so one node is reported. Of the two notes with a paper
  // id, only n3 spells the key in lower case, so one paper is converted.
  EXPECT_EQ(out,
            "Removed 2 frames; 1 nodes gained a tag from their frame's title\n"
            "Converted 1 fetched papers from notes to citation nodes\n");
  Pool& p = **pool;
  // The old table had no color, storyline_id or directed column. The first two come out as NULL,
  // shown as a dash, and directed is 1, while id, label, weight 2.5 and created_at are carried
  // over.
  EXPECT_EQ(texts(p, "SELECT id || '|' || source_node_id || '|' || target_node_id || '|' || COALESCE(label, '-') ||"
                     " '|' || link_type || '|' || weight || '|' || COALESCE(color, '-') || '|' ||"
                     " COALESCE(storyline_id, '-') || '|' || created_at || '|' || directed FROM edges ORDER BY id"),
            (std::vector<std::string>{"e1|n1|n2|lbl|related|2.5|-|-|100|1", "e2|n2|n3|-|wikilink|1.0|-|-|101|1"}));
  EXPECT_NE(edges_sql(p).find("REFERENCES storylines"), std::string::npos);
  // The updated_at values 11, 13, 15 and 17 are those of the old file: neither the new tag on n1
  // nor the new type of n3 counts as an edit. The tag list of n3 keeps its number 1, though it is
  // not a string.
  EXPECT_EQ(texts(p, "SELECT id || '|' || COALESCE(tags, '-') || '|' || node_type || '|' || updated_at FROM nodes "
                     "ORDER BY id"),
            (std::vector<std::string>{"n1|[\"ueber-groesse-co\"]|note|11", "n2|[\"ueber-groesse-co\"]|note|13",
                                      "n3|[\"a\",1]|citation|15", "n4|-|note|17"}));
  EXPECT_EQ(count(p, "SELECT COUNT(*) FROM frames"), 0);
  EXPECT_EQ(count(p, "SELECT COUNT(*) FROM nodes WHERE frame_id IS NOT NULL"), 0);
  // A workspace from before this column starts with sync switched off.
  EXPECT_EQ(count(p, "SELECT sync_enabled FROM workspaces WHERE id = 'w1'"), 0);
  EXPECT_EQ(count(p, "SELECT COUNT(*) FROM themes"), 4);
  // Two edges between the same notes now coexist when their types differ.
  EXPECT_TRUE(p.execute("INSERT INTO edges (id, source_node_id, target_node_id, link_type, created_at)"
                        " VALUES ('e3', 'n1', 'n2', 'wikilink', 1)"));
  // e4 repeats the source, target and type of e1, which the three-column rule still refuses. The
  // insert of e3 above differed in the type alone.
  EXPECT_FALSE(p.execute("INSERT INTO edges (id, source_node_id, target_node_id, link_type, created_at)"
                         " VALUES ('e4', 'n1', 'n2', 'related', 1)"));

  // Closes the first pool, so the second start works on the upgraded file with no connection left
  // over from the first.
  p.close();
  ::testing::internal::CaptureStdout();
  auto again = open_database(kavex::testing::startup_options());
  // No frames and no convertible notes remain, so the steps that reported their work the first
  // time have nothing to print.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(again.has_value());
}

// The notes table of an older release: no wikilink_synced_hash, no frame reference.
constexpr const char* kOldNodes = R"sql(
CREATE TABLE nodes (id TEXT PRIMARY KEY, title TEXT NOT NULL, file_path TEXT UNIQUE, markdown_content TEXT,
  node_type TEXT NOT NULL DEFAULT 'note', canvas_x REAL NOT NULL DEFAULT 0.0, canvas_y REAL NOT NULL DEFAULT 0.0,
  width REAL NOT NULL DEFAULT 200.0, height REAL NOT NULL DEFAULT 120.0, z_index INTEGER NOT NULL DEFAULT 0,
  frame_id TEXT, color_theme TEXT, is_collapsed INTEGER NOT NULL DEFAULT 0,
  tags TEXT, workspace_id TEXT, checksum TEXT,
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, deleted_at INTEGER);
)sql";

// A file whose edges already have the three-column rule and a storyline_id added with its
// reference: it is current and must not be rebuilt.
TEST(DatabaseOpen, CurrentEdgesLayoutIsNotRebuilt) {
  ScopedDataHome home;
  // ALTER TABLE adds the column text to the stored CREATE statement, so the reference to
  // storylines can be found there just as in a table created with it.
  exec_sql(home.db_path(), std::string(kOldNodes) + R"sql(
CREATE TABLE edges (id TEXT PRIMARY KEY,
  source_node_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
  target_node_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
  label TEXT, link_type TEXT NOT NULL DEFAULT 'related', weight REAL NOT NULL DEFAULT 1.0,
  created_at INTEGER NOT NULL, UNIQUE(source_node_id, target_node_id, link_type));
CREATE TABLE storylines (id TEXT PRIMARY KEY, title TEXT NOT NULL, description TEXT, workspace_id TEXT,
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
ALTER TABLE edges ADD COLUMN color TEXT;
ALTER TABLE edges ADD COLUMN storyline_id TEXT REFERENCES storylines(id) ON DELETE SET NULL;
INSERT INTO nodes (id, title, created_at, updated_at) VALUES ('a', 'A', 1, 1), ('b', 'B', 1, 1);
INSERT INTO edges (id, source_node_id, target_node_id, created_at) VALUES ('e', 'a', 'b', 7);
)sql");
  auto pool = open_database(kavex::testing::startup_options());
  ASSERT_TRUE(pool.has_value()) << pool.error().display();
  // A fresh file does have this index. Its absence here is taken as the sign that the table was
  // left in place and not built anew.
  EXPECT_EQ(count(**pool, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_edges_storyline'"), 0);
  // The directed column is missing from the old table, so skipping the rebuild must not skip
  // adding it; the existing row gets 1.
  EXPECT_EQ(count(**pool, "SELECT directed FROM edges WHERE id = 'e'"), 1);
}

// Older files can name deleted storylines and deleted nodes; the copy keeps what the reference
// actions would have kept, and the start succeeds instead of failing at every launch.
TEST(DatabaseOpen, RebuildDropsDanglingReferences) {
  ScopedDataHome home;
  // The edges here carry no REFERENCES at all, which is how rows naming the missing node zz and
  // the missing storyline could get in.
  exec_sql(home.db_path(), std::string(kOldNodes) + R"sql(
CREATE TABLE storylines (id TEXT PRIMARY KEY, title TEXT NOT NULL, description TEXT, workspace_id TEXT,
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE edges (id TEXT PRIMARY KEY, source_node_id TEXT NOT NULL, target_node_id TEXT NOT NULL,
  label TEXT, link_type TEXT NOT NULL DEFAULT 'related', weight REAL NOT NULL DEFAULT 1.0, color TEXT,
  storyline_id TEXT, created_at INTEGER NOT NULL, directed INTEGER NOT NULL DEFAULT 1,
  UNIQUE(source_node_id, target_node_id));
INSERT INTO nodes (id, title, created_at, updated_at) VALUES ('a', 'A', 1, 1), ('b', 'B', 1, 1);
INSERT INTO storylines VALUES ('s', 'S', NULL, NULL, 1, 1);
INSERT INTO edges VALUES ('keep', 'a', 'b', 'l', 'related', 3.0, 'red', 's', 5, 0);
INSERT INTO edges VALUES ('gone-story', 'b', 'a', NULL, 'related', 1.0, NULL, 'deleted-story', 6, 1);
INSERT INTO edges VALUES ('gone-node', 'a', 'zz', NULL, 'related', 1.0, NULL, NULL, 7, 1);
INSERT INTO edges VALUES ('gone-source', 'zz', 'b', NULL, 'related', 1.0, NULL, 's', 8, 1);
)sql");
  auto pool = open_database(kavex::testing::startup_options());
  ASSERT_TRUE(pool.has_value()) << pool.error().display();
  // gone-story stays but loses its storyline, as ON DELETE SET NULL would do. gone-node and
  // gone-source name the node zz and are dropped, as ON DELETE CASCADE would do. The row keep has
  // directed 0, which shows that the stored value is copied and not replaced by the default 1.
  EXPECT_EQ(texts(**pool, "SELECT id || '|' || COALESCE(storyline_id, '-') || '|' || weight || '|' || directed ||"
                          " '|' || created_at FROM edges ORDER BY id"),
            (std::vector<std::string>{"gone-story|-|1.0|1|6", "keep|s|3.0|0|5"}));
  // The check yields one row for each broken reference, so a count of 0 means that the copied rows
  // all point to something that exists.
  EXPECT_EQ(count(**pool, "SELECT COUNT(*) FROM pragma_foreign_key_check('edges')"), 0);
}

// A failing copy rolls the whole rebuild back: old table, rows and indexes as they were.
TEST(DatabaseOpen, FailedRebuildLeavesTheFileUnchanged) {
  ScopedDataHome home;
  // e1 and e2 both join a to b with the default type related. The old table has no unique rule and
  // accepts both, but the three-column rule of the new table refuses the second, so the copy fails
  // halfway.
  exec_sql(home.db_path(), std::string(kOldNodes) + R"sql(
CREATE TABLE edges (id TEXT PRIMARY KEY, source_node_id TEXT NOT NULL, target_node_id TEXT NOT NULL,
  label TEXT, link_type TEXT NOT NULL DEFAULT 'related', weight REAL NOT NULL DEFAULT 1.0, color TEXT,
  storyline_id TEXT, created_at INTEGER NOT NULL, directed INTEGER NOT NULL DEFAULT 1);
CREATE INDEX idx_edges_source ON edges(source_node_id);
INSERT INTO nodes (id, title, created_at, updated_at) VALUES ('a', 'A', 1, 1), ('b', 'B', 1, 1);
INSERT INTO edges (id, source_node_id, target_node_id, created_at) VALUES ('e1', 'a', 'b', 1), ('e2', 'a', 'b', 2);
CREATE TABLE edges_new (junk TEXT);
)sql");
  auto first = open_database(kavex::testing::startup_options());
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().kind, DbError::Kind::Sql);
  EXPECT_NE(first.error().display().find("UNIQUE constraint failed"), std::string::npos) << first.error().display();

  // The file is inspected through plain SQLite, because open_database would run the migrations
  // again and fail on the same two rows.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(home.db_path().c_str(), &raw), SQLITE_OK);
  // Returns the first column of the first row as text, or an empty string for no row, NULL or a
  // statement that did not compile. Such a result matches none of the numbers expected below.
  auto scalar = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, sql, -1, &st, nullptr);
    // The text belongs to the statement and is gone after sqlite3_finalize, so it is copied into a
    // std::string first.
    std::string out = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)
                          ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "";
    // An unfinalized statement would make sqlite3_close refuse to close the connection.
    sqlite3_finalize(st);
    return out;
  };
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM edges"), "2");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_edges_source'"), "1");
  // The left-over edges_new of an interrupted run is still the old one: the drop was rolled back too.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_table_info('edges_new')"), "1");
  // instr counts from 1 and gives 0 when nothing is found, so 0 means that edges still has its old
  // definition.
  EXPECT_EQ(scalar("SELECT instr(sql, 'REFERENCES storylines') FROM sqlite_master WHERE name = 'edges'"), "0");
  sqlite3_close(raw);
}

// The probe: exactly the three columns, in order, in a unique index; the reference text matched
// case-sensitively. Each layout gets a fresh file.
TEST(EdgesProbe, RecognisesOnlyTheCurrentLayout) {
  static constexpr struct {
    const char* name;
    // Table constraints placed after the last column of the CREATE TABLE statement below. An entry
    // must therefore be valid in that position and name only columns listed there.
    const char* edges;
    bool current;
  } kCases[] = {
      {"three columns and the reference",
       "UNIQUE(source_node_id, target_node_id, link_type), FOREIGN KEY (storyline_id) REFERENCES storylines(id)", true},
      {"other order", "UNIQUE(target_node_id, source_node_id, link_type), FOREIGN KEY (storyline_id) "
                      "REFERENCES storylines(id)", false},
      {"a fourth column", "UNIQUE(source_node_id, target_node_id, link_type, label), FOREIGN KEY (storyline_id) "
                          "REFERENCES storylines(id)", false},
      {"no unique rule", "FOREIGN KEY (storyline_id) REFERENCES storylines(id)", false},
      {"reference in lower case", "UNIQUE(source_node_id, target_node_id, link_type), FOREIGN KEY (storyline_id) "
                                  "references storylines(id)", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    kavex::testing::TempDir dir;
    const auto db = dir / "probe.db";
    exec_sql(db, std::string("CREATE TABLE storylines (id TEXT PRIMARY KEY);"
                             "CREATE TABLE edges (id TEXT PRIMARY KEY, source_node_id TEXT, target_node_id TEXT,"
                             " link_type TEXT, label TEXT, storyline_id TEXT, ") + c.edges + ");");
    // Connects straight to the file, without open_database and its steps, so the probe sees the
    // table exactly as the case wrote it.
    auto pool = Pool::connect(db.string());
    ASSERT_TRUE(pool.has_value());
    auto current = edges_table_is_current(**pool);
    ASSERT_TRUE(current.has_value()) << current.error().display();
    EXPECT_EQ(*current, c.current);
  }
  // A plain index over the three columns is not a unique one.
  kavex::testing::TempDir dir;
  exec_sql(dir / "plain.db", "CREATE TABLE edges (id TEXT, source_node_id TEXT, target_node_id TEXT, link_type TEXT,"
                             " storyline_id TEXT REFERENCES storylines(id));"
                             "CREATE INDEX three ON edges(source_node_id, target_node_id, link_type);");
  auto pool = Pool::connect((dir / "plain.db").string());
  ASSERT_TRUE(pool.has_value());
  // Comparing with a whole DbResult tells a clean "no" from an error. The reference is present in
  // this table, so only the missing unique index can explain the false.
  EXPECT_EQ(edges_table_is_current(**pool), DbResult<bool>(false));
}

TEST(TolerantBatch, OnlyADuplicateColumnCountsAsDone) {
  kavex::testing::TempDir dir;
  exec_sql(dir / "t.db", "CREATE TABLE t (a TEXT);");
  auto pool = Pool::connect((dir / "t.db").string());
  ASSERT_TRUE(pool.has_value());
  Pool& p = **pool;
  // b does not exist yet, so this call really adds it. The next one then meets a true duplicate.
  ASSERT_TRUE(execute_migration_ignoring_duplicate_column(p, "ALTER TABLE t ADD COLUMN b TEXT;"));
  // The duplicate ends the batch silently: the CREATE after it does not run in this start.
  ASSERT_TRUE(execute_migration_ignoring_duplicate_column(
      p, "ALTER TABLE t ADD COLUMN b TEXT; CREATE TABLE after_alter (x);"));
  EXPECT_EQ(count(p, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'after_alter'"), 0);
  auto missing = execute_migration_ignoring_duplicate_column(p, "ALTER TABLE nope ADD COLUMN b TEXT;");
  ASSERT_FALSE(missing.has_value());
  // An error other than a duplicate column reaches the caller with SQLite's own message.
  EXPECT_EQ(missing.error(), DbError::sql("no such table: nope"));
}

TEST(DatabaseOpen, FailedStepStopsStartupAndTheNextStartResumes) {
  ScopedDataHome home;
  // A view where the storylines table belongs: the storyline script fails (a view has no index)
  // after the base script is done.
  exec_sql(home.db_path(), "CREATE VIEW storylines AS SELECT 1 AS id;");
  auto failed = open_database(kavex::testing::startup_options());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, DbError::Kind::Sql);
  exec_sql(home.db_path(), "DROP VIEW storylines;");
  // The base script's work from the failed start is already in the file, so the second start has
  // to run over it without stumbling.
  auto resumed = open_database(kavex::testing::startup_options());
  ASSERT_TRUE(resumed.has_value()) << resumed.error().display();
  // sort_order is added by a later step than the storylines table itself, so its presence shows
  // that the sequence went on past the script that failed.
  EXPECT_EQ(count(**resumed, "SELECT COUNT(*) FROM pragma_table_info('storylines') WHERE name = 'sort_order'"), 1);
}

TEST(DatabaseOpen, UnusableFileStopsAtTheFirstConnection) {
  ScopedDataHome home;
  // create_directories also makes the parent folders, so the data folder itself is fine and only
  // opening the database can fail. That is why an Sql error is expected and not a path error.
  std::filesystem::create_directories(home.db_path());  // a folder where the file should be
  auto pool = open_database(kavex::testing::startup_options());
  ASSERT_FALSE(pool.has_value());
  EXPECT_EQ(pool.error().kind, DbError::Kind::Sql);
  EXPECT_TRUE(pool.error().display().starts_with("Database error: ")) << pool.error().display();
}

TEST(DatabaseOpen, DataDirectoryFailuresArePathErrors) {
  OpenOptions unknown;
  unknown.data_dir = [] { return core::Result<std::string>(core::fail("unknown path")); };
  auto a = open_database(unknown);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().display(), "Path error: unknown path");

  kavex::testing::TempDir dir;
  // Used only to get a regular file on disk. A folder below a regular file cannot be created, and
  // the system reports that as "Not a directory".
  exec_sql(dir / "file", "CREATE TABLE x (a);");
  OpenOptions blocked;
  blocked.data_dir = [&] { return core::Result<std::string>((dir / "file" / "app").string()); };
  auto b = open_database(blocked);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().display(), "Path error: Not a directory");
}

TEST(DatabaseHolder, PublishesOnceAndRefusesASecondPool) {
  ScopedDataHome home;
  // The pool holder belongs to the process, not to the test, so this check needs a process in
  // which init_database has not yet succeeded.
  auto before = get_pool();
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().display(), "Migration error: Database not initialized");
  ASSERT_TRUE(init_database(kavex::testing::startup_options()));
  auto first = get_pool();
  ASSERT_TRUE(first.has_value());
  auto second = init_database(kavex::testing::startup_options());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().display(), "Migration error: Database already initialized");
  auto still = get_pool();
  ASSERT_TRUE(still.has_value());
  // The same pool as before: the refused call did not replace it, and the query below shows that
  // it did not close it either.
  EXPECT_EQ(*still, *first);
  EXPECT_TRUE((*still)->execute("SELECT 1"));
}

TEST(DataDir, FollowsTheEnvironment) {
  // Only an absolute XDG_DATA_HOME is used, and then HOME may be missing. A relative, empty or
  // unset one falls back to .local/share under HOME, and with neither the path is unknown. The
  // last case ends in a slash, which must not be doubled.
  static constexpr struct {
    const char* xdg;
    const char* home;
    const char* want;  // nullptr: unknown path
  } kCases[] = {
      {"/data", "/home/u", "/data/app.kavex.desktop"},
      {"relative", "/home/u", "/home/u/.local/share/app.kavex.desktop"},
      {"", "/home/u", "/home/u/.local/share/app.kavex.desktop"},
      {nullptr, "/home/u", "/home/u/.local/share/app.kavex.desktop"},
      {nullptr, nullptr, nullptr},
      {"/a b?#%/", nullptr, "/a b?#%/app.kavex.desktop"},
  };
  ScopedDataHome restore;  // puts XDG_DATA_HOME back afterwards
  const char* old_home = std::getenv("HOME");
  // Kept as a copy, because the pointer from getenv may no longer be valid once the loop changes
  // the variable.
  const std::string saved_home = old_home ? old_home : "";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want ? c.want : "unknown");
    // nullptr removes the variable, while an empty string leaves it set but empty; the table has a
    // case for each.
    c.xdg ? ::setenv("XDG_DATA_HOME", c.xdg, 1) : ::unsetenv("XDG_DATA_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    auto dir = platform::app_data_dir();
    if (c.want) {
      ASSERT_TRUE(dir.has_value());
      EXPECT_EQ(*dir, c.want);
    } else {
      ASSERT_FALSE(dir.has_value());
      EXPECT_EQ(dir.error().text, "unknown path");
    }
  }
  ::setenv("HOME", saved_home.c_str(), 1);
}

// A home folder may hold "?", "#" or "%": the file is opened by its path, not parsed as a URI.
TEST(DatabaseOpen, PathWithUriCharactersOpensThatFile) {
  kavex::testing::TempDir dir;
  // Read as a URI, the path would end at the question mark, the rest would be a query and a
  // fragment, and %20 would become a space. The folder does not exist yet, so the start also has
  // to create it under this exact name.
  const auto odd = dir / "we?ird#na%20me";
  OpenOptions options;
  options.data_dir = [&] { return core::Result<std::string>(odd.string()); };
  auto pool = open_database(options);
  ASSERT_TRUE(pool.has_value()) << pool.error().display();
  EXPECT_TRUE(std::filesystem::is_regular_file(odd / "kavex.db"));
}

}  // namespace
}  // namespace kavex::database
