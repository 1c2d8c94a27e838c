#pragma once
// Test support: the first three tables as an early release wrote them (no later columns, frames
// still in use), for fixtures of files the migrations must upgrade.

namespace kavex::testing {

inline constexpr const char* kEarlyReleaseTables = R"sql(
CREATE TABLE workspaces (id TEXT PRIMARY KEY, name TEXT NOT NULL, color TEXT, vault_path TEXT,
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE frames (id TEXT PRIMARY KEY, workspace_id TEXT REFERENCES workspaces(id) ON DELETE CASCADE,
  title TEXT, canvas_x REAL NOT NULL DEFAULT 0.0, canvas_y REAL NOT NULL DEFAULT 0.0,
  width REAL NOT NULL DEFAULT 600.0, height REAL NOT NULL DEFAULT 400.0, color TEXT,
  is_collapsed INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE nodes (id TEXT PRIMARY KEY, title TEXT NOT NULL, file_path TEXT UNIQUE, markdown_content TEXT,
  node_type TEXT NOT NULL DEFAULT 'note', canvas_x REAL NOT NULL DEFAULT 0.0, canvas_y REAL NOT NULL DEFAULT 0.0,
  width REAL NOT NULL DEFAULT 200.0, height REAL NOT NULL DEFAULT 120.0, z_index INTEGER NOT NULL DEFAULT 0,
  frame_id TEXT REFERENCES frames(id) ON DELETE SET NULL, color_theme TEXT, is_collapsed INTEGER NOT NULL DEFAULT 0,
  tags TEXT, workspace_id TEXT REFERENCES workspaces(id) ON DELETE SET NULL, checksum TEXT,
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, deleted_at INTEGER);
)sql";

}  // namespace kavex::testing
