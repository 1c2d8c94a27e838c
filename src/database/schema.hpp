#pragma once
// The schema scripts of the migration sequence. A fresh file runs every one of them, so a column
// that a later step adds stands after the base columns, as it does in a file of an older release.

namespace kavex::database::schema {

// Version 0.9.0: the two settings, six tables (referenced tables first), seven indexes. The
// edges table has its three-column uniqueness but a plain storyline_id; the rebuild gives it
// the reference.
inline constexpr const char* kBase = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS workspaces (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    color TEXT,
    vault_path TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS frames (
    id TEXT PRIMARY KEY,
    workspace_id TEXT REFERENCES workspaces(id) ON DELETE CASCADE,
    title TEXT,
    canvas_x REAL NOT NULL DEFAULT 0.0,
    canvas_y REAL NOT NULL DEFAULT 0.0,
    width REAL NOT NULL DEFAULT 600.0,
    height REAL NOT NULL DEFAULT 400.0,
    color TEXT,
    is_collapsed INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS nodes (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    file_path TEXT UNIQUE,
    markdown_content TEXT,
    node_type TEXT NOT NULL DEFAULT 'note',
    canvas_x REAL NOT NULL DEFAULT 0.0,
    canvas_y REAL NOT NULL DEFAULT 0.0,
    width REAL NOT NULL DEFAULT 200.0,
    height REAL NOT NULL DEFAULT 120.0,
    z_index INTEGER NOT NULL DEFAULT 0,
    frame_id TEXT REFERENCES frames(id) ON DELETE SET NULL,
    color_theme TEXT,
    is_collapsed INTEGER NOT NULL DEFAULT 0,
    tags TEXT,
    workspace_id TEXT REFERENCES workspaces(id) ON DELETE SET NULL,
    checksum TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER
);

CREATE TABLE IF NOT EXISTS edges (
    id TEXT PRIMARY KEY,
    source_node_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
    target_node_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
    label TEXT,
    link_type TEXT NOT NULL DEFAULT 'related',
    weight REAL NOT NULL DEFAULT 1.0,
    color TEXT,
    storyline_id TEXT,
    created_at INTEGER NOT NULL,
    directed INTEGER NOT NULL DEFAULT 1,
    UNIQUE(source_node_id, target_node_id, link_type)
);

CREATE TABLE IF NOT EXISTS typst_cache (
    node_id TEXT PRIMARY KEY REFERENCES nodes(id) ON DELETE CASCADE,
    raw_typst_code TEXT NOT NULL,
    rendered_svg TEXT NOT NULL,
    compiled_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS canvas_views (
    id TEXT PRIMARY KEY,
    workspace_id TEXT REFERENCES workspaces(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    zoom REAL NOT NULL DEFAULT 1.0,
    pan_x REAL NOT NULL DEFAULT 0.0,
    pan_y REAL NOT NULL DEFAULT 0.0,
    filter TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_nodes_file_path ON nodes(file_path);
CREATE INDEX IF NOT EXISTS idx_nodes_workspace ON nodes(workspace_id);
CREATE INDEX IF NOT EXISTS idx_nodes_type ON nodes(node_type);
CREATE INDEX IF NOT EXISTS idx_nodes_deleted ON nodes(deleted_at);
CREATE INDEX IF NOT EXISTS idx_edges_source ON edges(source_node_id);
CREATE INDEX IF NOT EXISTS idx_edges_target ON edges(target_node_id);
CREATE INDEX IF NOT EXISTS idx_frames_workspace ON frames(workspace_id);
)sql";

// Version 0.9.1: storylines and their ordered members.
inline constexpr const char* kStorylines = R"sql(
CREATE TABLE IF NOT EXISTS storylines (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    description TEXT,
    color TEXT,
    workspace_id TEXT REFERENCES workspaces(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS storyline_nodes (
    id TEXT PRIMARY KEY,
    storyline_id TEXT NOT NULL REFERENCES storylines(id) ON DELETE CASCADE,
    node_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
    sequence_order INTEGER NOT NULL,
    UNIQUE(storyline_id, node_id),
    UNIQUE(storyline_id, sequence_order)
);

CREATE INDEX IF NOT EXISTS idx_storylines_workspace ON storylines(workspace_id);
CREATE INDEX IF NOT EXISTS idx_storyline_nodes_storyline ON storyline_nodes(storyline_id);
CREATE INDEX IF NOT EXISTS idx_storyline_nodes_node ON storyline_nodes(node_id);
CREATE INDEX IF NOT EXISTS idx_storyline_nodes_order ON storyline_nodes(storyline_id, sequence_order);
)sql";

inline constexpr const char* kStorylineColor = "ALTER TABLE storylines ADD COLUMN color TEXT;";
inline constexpr const char* kEdgeColor = "ALTER TABLE edges ADD COLUMN color TEXT;";
inline constexpr const char* kEdgeStoryline =
    "ALTER TABLE edges ADD COLUMN storyline_id TEXT REFERENCES storylines(id) ON DELETE SET NULL;";

inline constexpr const char* kThemes = R"sql(
CREATE TABLE IF NOT EXISTS themes (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL,
    yaml_content TEXT NOT NULL,
    is_builtin INTEGER NOT NULL DEFAULT 0,
    workspace_id TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    FOREIGN KEY (workspace_id) REFERENCES workspaces(id) ON DELETE SET NULL
);

CREATE INDEX IF NOT EXISTS idx_themes_name ON themes(name);
CREATE INDEX IF NOT EXISTS idx_themes_workspace ON themes(workspace_id);
)sql";

inline constexpr const char* kEdgeDirected = "ALTER TABLE edges ADD COLUMN directed INTEGER NOT NULL DEFAULT 1";

// Migration 008: edges unique per (source, target, link type), storyline_id a reference.
inline constexpr const char* kEdgesRebuild = R"sql(
CREATE TABLE edges_new (
    id TEXT PRIMARY KEY,
    source_node_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
    target_node_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
    label TEXT,
    link_type TEXT NOT NULL DEFAULT 'related',
    weight REAL NOT NULL DEFAULT 1.0,
    color TEXT,
    storyline_id TEXT REFERENCES storylines(id) ON DELETE SET NULL,
    created_at INTEGER NOT NULL,
    directed INTEGER NOT NULL DEFAULT 1,
    UNIQUE(source_node_id, target_node_id, link_type)
);

-- Older files can hold edges whose storyline or end node is gone (the old storyline column had
-- no reference). Copy them as the reference actions would have left them: a missing storyline
-- becomes NULL, an edge without both of its nodes goes, so the copy cannot fail on them.
INSERT INTO edges_new (id, source_node_id, target_node_id, label, link_type, weight, color, storyline_id, created_at, directed)
SELECT id, source_node_id, target_node_id, label, link_type, weight, color,
       CASE WHEN storyline_id IN (SELECT id FROM storylines) THEN storyline_id END,
       created_at, directed
FROM edges
WHERE source_node_id IN (SELECT id FROM nodes) AND target_node_id IN (SELECT id FROM nodes);

DROP TABLE edges;
ALTER TABLE edges_new RENAME TO edges;

CREATE INDEX IF NOT EXISTS idx_edges_source ON edges(source_node_id);
CREATE INDEX IF NOT EXISTS idx_edges_target ON edges(target_node_id);
CREATE INDEX IF NOT EXISTS idx_edges_storyline ON edges(storyline_id);
)sql";

inline constexpr const char* kWorkspaceSync =
    "ALTER TABLE workspaces ADD COLUMN sync_enabled INTEGER NOT NULL DEFAULT 0;";
inline constexpr const char* kFrameFolder =
    "ALTER TABLE frames ADD COLUMN folder_path TEXT;\n"
    "CREATE INDEX IF NOT EXISTS idx_frames_folder_path ON frames(folder_path);";
inline constexpr const char* kFrameParent =
    "ALTER TABLE frames ADD COLUMN parent_frame_id TEXT REFERENCES frames(id);\n"
    "CREATE INDEX IF NOT EXISTS idx_frames_parent ON frames(parent_frame_id);";

inline constexpr const char* kMcpTrustedClients = R"sql(
CREATE TABLE IF NOT EXISTS mcp_trusted_clients (
    token_hash TEXT PRIMARY KEY,
    label TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL,
    last_used_at INTEGER NOT NULL
);
)sql";

inline constexpr const char* kStorylineSortOrder = "ALTER TABLE storylines ADD COLUMN sort_order INTEGER";
inline constexpr const char* kWikilinkSyncedHash = "ALTER TABLE nodes ADD COLUMN wikilink_synced_hash TEXT";

// Run statement by statement.
inline constexpr const char* kPendingWikilinks = R"sql(
CREATE TABLE IF NOT EXISTS pending_wikilinks (
    source_node_id TEXT NOT NULL,
    target_key TEXT NOT NULL,
    PRIMARY KEY (source_node_id, target_key)
);
CREATE INDEX IF NOT EXISTS idx_pending_wikilinks_target ON pending_wikilinks(target_key);
)sql";

// The link keys of every note (its lower-cased title, its folder key), so that a wikilink finds
// its note through an index instead of a pass over all notes. The keys need the full Unicode
// lower-case mapping, which SQL has not: triggers only queue the notes whose keys may have
// changed, by whichever program changed them, and the program brings the keys of the queued notes
// up to date before it reads any. Liveness and order are read from the note's row.
inline constexpr const char* kLinkKeys = R"sql(
CREATE TABLE IF NOT EXISTS link_keys (
    key TEXT NOT NULL,
    node_id TEXT NOT NULL,
    PRIMARY KEY (key, node_id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_link_keys_node ON link_keys(node_id);
CREATE TABLE IF NOT EXISTS link_keys_stale (node_id TEXT PRIMARY KEY) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS link_keys_after_insert AFTER INSERT ON nodes BEGIN
    INSERT OR IGNORE INTO link_keys_stale (node_id) VALUES (NEW.id);
END;
CREATE TRIGGER IF NOT EXISTS link_keys_after_update AFTER UPDATE OF id, title, file_path ON nodes BEGIN
    INSERT OR IGNORE INTO link_keys_stale (node_id) VALUES (OLD.id);
    INSERT OR IGNORE INTO link_keys_stale (node_id) VALUES (NEW.id);
END;
CREATE TRIGGER IF NOT EXISTS link_keys_after_delete AFTER DELETE ON nodes BEGIN
    INSERT OR IGNORE INTO link_keys_stale (node_id) VALUES (OLD.id);
END;
)sql";

inline constexpr const char* kOntologyPendingRelations = R"sql(
CREATE TABLE IF NOT EXISTS ontology_pending_relations (
    workspace_key TEXT NOT NULL,
    source_iri TEXT NOT NULL,
    target_iri TEXT NOT NULL,
    link_type TEXT NOT NULL,
    color TEXT,
    PRIMARY KEY (workspace_key, source_iri, target_iri, link_type)
);
)sql";

// What a vault import has done, one row per note it made, until the import has finished: a run
// cut off (a crash, a kill) leaves its rows, and the next import of the same folder takes its
// notes as already made, links those not linked yet and removes the originals it was asked to.
// `relative` is the file's path below the folder as hexadecimal bytes: a name need not be text.
// Run statement by statement.
inline constexpr const char* kImportProgress = R"sql(
CREATE TABLE IF NOT EXISTS import_progress (
    node_id TEXT PRIMARY KEY REFERENCES nodes(id) ON DELETE CASCADE,
    folder TEXT NOT NULL,
    relative TEXT NOT NULL,
    path TEXT NOT NULL,
    checksum TEXT NOT NULL,
    remove_original INTEGER NOT NULL,
    linked INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_import_progress_folder ON import_progress(folder);
)sql";

}  // namespace kavex::database::schema
