// What the interface relies on of the native side: records, command names with their argument and
// result shapes, and events with their payloads. One map, so a wrong command name, argument key or
// result use fails vue-tsc rather than the user.
//
// Records keep the native side's snake_case field names; command arguments are camelCase keys.
// Timestamps are whole seconds since the Unix epoch.

import type { ShellChannel } from './shell'

/** A note, as `get_nodes` and the other node commands send it. */
export interface Node {
  id: string
  title: string
  file_path: string | null
  markdown_content: string | null
  node_type: string
  canvas_x: number
  canvas_y: number
  width: number
  height: number
  z_index: number
  color_theme: string | null
  is_collapsed: boolean
  /** A JSON array of strings as text, unparsed; `update_node_tags` takes the array itself. */
  tags: string | null
  workspace_id: string | null
  checksum: string | null
  created_at: number
  updated_at: number
  deleted_at: number | null
}

export interface Edge {
  id: string
  source_node_id: string
  target_node_id: string
  label: string | null
  link_type: string
  weight: number
  color: string | null
  storyline_id: string | null
  created_at: number
  directed: boolean
}

export interface Workspace {
  id: string
  name: string
  color: string | null
  vault_path: string | null
  sync_enabled: boolean
  created_at: number
  updated_at: number
}

export interface Storyline {
  id: string
  title: string
  description: string | null
  color: string | null
  workspace_id: string | null
  created_at: number
  updated_at: number
}

export interface StorylineNode {
  id: string
  storyline_id: string
  node_id: string
  sequence_order: number
}

export interface Theme {
  id: string
  name: string
  display_name: string
  yaml_content: string
  /** Stays a number on the wire, unlike the other flags. */
  is_builtin: 0 | 1
  workspace_id: string | null
  created_at: number
  updated_at: number
}

/** The sixteen colour and shadow variables every theme defines. */
export type ThemeVariableName =
  | 'bg_canvas'
  | 'bg_surface'
  | 'bg_surface_alt'
  | 'bg_elevated'
  | 'text_main'
  | 'text_secondary'
  | 'text_muted'
  | 'border_default'
  | 'border_subtle'
  | 'primary_color'
  | 'danger_color'
  | 'danger_bg'
  | 'danger_border'
  | 'dot_color'
  | 'shadow_sm'
  | 'shadow_md'

export type ThemeEffectName =
  | 'node_card'
  | 'node_card_hover'
  | 'node_card_selected'
  | 'edge_glow'
  | 'edge_highlighted'
  | 'edge_selected'

export interface ThemeEffect {
  box_shadow?: string
  border_color?: string
  filter?: string
  background?: string
}

/** The parsed YAML text of a theme, as far as the interface reads it. */
export interface ThemeYaml {
  name: string
  variables: Record<ThemeVariableName, string>
  extras?: Record<string, string>
  effects?: Partial<Record<ThemeEffectName, ThemeEffect>>
}

export const BUILTIN_THEME_NAMES = ['light', 'dark', 'pitch-black', 'cyber'] as const

export type FileChangeType = 'Created' | 'Modified' | 'Deleted'

export interface FileChangeEvent {
  path: string
  change_type: FileChangeType
  /** null for "Deleted". */
  new_checksum: string | null
}

/** A save found a note's file changed by another program and kept that version first. */
export interface FileKeptEvent {
  /** The note's file, which now holds the saved text. */
  path: string
  /** Where the other program's version went: "{name}.{n}" in the trash folder beside the file. */
  kept_path: string
}

export interface CreateNodeInput {
  title: string
  canvas_x: number
  canvas_y: number
  markdown_content?: string
  node_type?: string
  width?: number
  height?: number
  color_theme?: string
  tags?: string[]
  file_path?: string
  /** null means the default workspace. */
  workspace_id?: string | null
}

export interface CreateEdgeInput {
  source_node_id: string
  target_node_id: string
  label?: string | null
  color?: string | null
  link_type?: string
  storyline_id?: string | null
  directed?: boolean
}

export interface CreateWorkspaceInput {
  /** Made by the interface. */
  id: string
  name: string
  color?: string | null
}

export interface CreateStorylineInput {
  title: string
  description?: string | null
  color?: string | null
  workspace_id?: string | null
}

/** A note's place on the canvas, as `update_node_positions` stores many at once. */
export interface NodePosition {
  id: string
  x: number
  y: number
}

export interface CreateThemeInput {
  name: string
  display_name: string
  yaml_content: string
  workspace_id?: string | null
}

export interface UpdateThemeInput {
  id: string
  yaml_content: string
  display_name: string
}

/** The one input with camelCase keys. */
export interface ImportOntologyInput {
  filePath: string
  workspaceId?: string | null
  createClassNodes?: boolean
  createIndividualNodes?: boolean
  layout?: 'grid' | 'hierarchical'
}

export interface OntologyImportResult {
  nodesCreated: number
  edgesCreated: number
  classNodesCreated: number
  nodeIds: string[]
}

/** Result of a title change; camelCase keys. */
export interface TitleUpdateResult {
  /** The file path after the change; absent or null when the note has no file. */
  filePath?: string | null
  /** Notes whose wikilinks to the old title were rewritten, with their new text. */
  relinked: { id: string; content: string }[]
  /** Notes with links that meant the note and were left as written: the new title cannot be linked to unambiguously. */
  left: { id: string; title: string }[]
  /** The note's own text, when the new title went into its front matter and the text carries that block. */
  content: string | null
  /** The checksum of the note's file, when the new title went into the file's front matter. */
  checksum: string | null
}

/** What a save of a note's text changed. */
export interface ContentSaveResult {
  /** The checksum of the note file written, or null when no file was written. */
  checksum: string | null
  /** Edges the save's links made, or changed (put in place by id). */
  edges_added: Edge[]
  /** Ids of the edges the save's links removed. */
  edges_removed: string[]
}

export interface FileWithChecksum {
  content: string
  checksum: string
}

export interface ImportVaultResult {
  nodes: Node[]
  skipped: { path: string; reason: string }[]
}

/** What an OKF export wrote: the number of note files, and the bundle folder they went into. */
export interface OkfExport {
  count: number
  path: string
}

export interface OkfBackfillReport {
  total_nodes: number
  without_file: number
  already_conformant: number
  would_add: number
  unreadable: number
  would_add_titles: string[]
}

/**
 * A markup annotation of a PDF. The native side sends every key, null where the PDF has no value;
 * the keys the interface does not read are optional so that a highlight can be made up in tests.
 */
export interface PdfAnnotation {
  annotation_type?: 'highlight' | 'underline' | 'strikeout' | 'squiggly'
  content: string
  comment?: string | null
  page: number
  color?: string | null
  /** The PDF's own date text, unparsed. */
  created_at?: string | null
  author?: string | null
}

/** One request of the native HTTP relay. The native side takes the headers and the body as given. */
export interface HttpRequestInput {
  url: string
  method: string
  headers: Record<string, string>
  body?: string
  /** Bounds the whole exchange, connecting to the last byte of the body; 60000 when left out. */
  timeout_ms?: number
}

/** A relayed answer, whatever its status: the caller judges the status. */
export interface HttpResponse {
  status: number
  body: string
}

export interface WebSearchResult {
  title: string
  url: string
  content: string
}

type NoArgs = Record<string, never>

/** Every native command the interface calls: name -> argument object and result. */
export interface Commands {
  // Nodes and node files
  get_nodes: { args: NoArgs; result: Node[] }
  /** A live note by id, or null. */
  get_node: { args: { id: string }; result: Node | null }
  create_node: { args: { input: CreateNodeInput }; result: Node }
  create_node_from_file: { args: { filePath: string; workspaceId: string | null }; result: Node }
  update_node_position: { args: { id: string; x: number; y: number }; result: null }
  /** One transaction; answers the rows written (unknown ids are not counted). */
  update_node_positions: { args: { positions: readonly NodePosition[] }; result: number }
  update_node_size: { args: { id: string; width: number; height: number }; result: null }
  update_node_color: { args: { id: string; color: string | null }; result: null }
  /** The checksum of the note file written, or null when no file was written. */
  update_node_content: { args: { id: string; content: string }; result: string | null }
  /** The editor's save: the text, its wikilinks and its own opposite links merged, in one call. */
  save_node_content: { args: { id: string; content: string }; result: ContentSaveResult }
  update_node_content_from_file: {
    args: { id: string; content: string; checksum: string }
    result: null
  }
  update_node_title: { args: { id: string; title: string }; result: TitleUpdateResult }
  update_node_tags: { args: { id: string; tags: string[] }; result: null }
  update_node_workspace: { args: { id: string; workspaceId: string | null }; result: null }
  update_node_file_path: { args: { id: string; filePath: string }; result: null }
  delete_node: { args: { id: string }; result: null }
  /** The ids deleted; a partial failure rejects with a text naming what was deleted. */
  delete_nodes: { args: { ids: string[] }; result: string[] }
  restore_node: { args: { node: Node }; result: null }
  export_nodes_to_files: { args: { workspaceId: string }; result: number }

  // Links
  get_edges: { args: { workspaceId: string | null }; result: Edge[] }
  create_edge: { args: { input: CreateEdgeInput }; result: Edge }
  restore_edge: { args: { edge: Edge }; result: null }
  delete_edge: { args: { id: string }; result: null }
  update_edge_label: { args: { id: string; label: string }; result: null }
  update_edge_color: { args: { id: string; color: string | null }; result: null }
  update_edge_directed: { args: { id: string; directed: boolean }; result: null }
  update_edge_link_type: { args: { id: string; linkType: string }; result: null }
  merge_bidirectional_edges: { args: NoArgs; result: number }
  deduplicate_edges: { args: NoArgs; result: number }
  cleanup_orphan_edges: { args: NoArgs; result: number }
  sync_node_wikilinks: { args: { nodeId: string }; result: number }
  sync_all_wikilinks: { args: { workspaceId: string | null }; result: number }

  // Storylines
  get_storylines: { args: { workspaceId: string | null }; result: Storyline[] }
  create_storyline: { args: { input: CreateStorylineInput }; result: Storyline }
  update_storyline: {
    args: { id: string; title: string; description: string | null; color: string | null }
    result: null
  }
  delete_storyline: { args: { id: string }; result: null }
  reorder_storylines: { args: { ids: string[] }; result: null }
  get_storyline_nodes: { args: { storylineId: string }; result: Node[] }
  add_node_to_storyline: {
    args: { storylineId: string; nodeId: string; position?: number | null }
    result: StorylineNode
  }
  remove_node_from_storyline: { args: { storylineId: string; nodeId: string }; result: null }
  reorder_storyline_nodes: { args: { storylineId: string; nodeIds: string[] }; result: null }

  // Workspaces and vault files
  get_workspaces: { args: NoArgs; result: Workspace[] }
  get_workspace: { args: { id: string }; result: Workspace | null }
  create_workspace: { args: { input: CreateWorkspaceInput }; result: Workspace }
  rename_workspace: { args: { id: string; newName: string }; result: null }
  set_workspace_vault_path: { args: { id: string; vaultPath: string | null }; result: null }
  set_workspace_sync: { args: { id: string; syncEnabled: boolean }; result: null }
  delete_workspace: { args: { id: string; deleteFiles: boolean }; result: null }
  read_file_content: { args: { path: string }; result: string }
  read_file_with_checksum: { args: { path: string }; result: FileWithChecksum }
  import_vault: {
    args: { path: string; workspaceId: string | null; deleteOriginals: boolean }
    result: ImportVaultResult
  }
  link_nodes_to_files: { args: { workspaceId: string; vaultPath: string }; result: number }
  sync_missing_files: { args: { workspaceId: string; vaultPath: string }; result: Node[] }
  refresh_workspace: { args: { workspaceId: string | null }; result: number }
  watch_vault: { args: { path: string }; result: null }
  stop_watching: { args: NoArgs; result: null }
  check_file_available: { args: { path: string }; result: boolean }

  // MCP bridge
  /** The port the bridge listens on. */
  start_mcp_server: { args: NoArgs; result: number }
  stop_mcp_server: { args: NoArgs; result: null }
  get_mcp_status: { args: NoArgs; result: McpStatus }
  /** Approved or not: the client learns either way. */
  approve_mcp_connection: { args: { connectionId: string; approved: boolean }; result: null }
  /** The answer to a relayed request, as JSON text, sent to the client unchanged. */
  send_mcp_response: { args: { connectionId: string; response: string }; result: null }
  get_mcp_trusted_count: { args: NoArgs; result: number }
  /** Answers how many were forgotten. */
  forget_mcp_trusted_clients: { args: NoArgs; result: number }
  acquire_edit_lock: { args: { nodeId: string }; result: null }
  release_edit_lock: { args: { nodeId: string }; result: null }

  // Ontology import
  import_ontology: { args: { input: ImportOntologyInput }; result: OntologyImportResult }

  // Documents and publishing
  render_typst_math: { args: { math: string; displayMode: boolean }; result: string }
  compile_typst_pdf: { args: { source: string }; result: number[] }
  secret_get: { args: { name: string }; result: string | null }
  /** The empty value deletes the entry. */
  secret_set: { args: { name: string; value: string }; result: null }
  /** True when an entry was removed. */
  secret_delete: { args: { name: string }; result: boolean }
  save_export_file: {
    args: { data: number[]; suggestedName: string; extension: string }
    result: string | null
  }
  extract_pdf_text: { args: { path: string }; result: string }
  extract_pdf_annotations: { args: { path: string }; result: PdfAnnotation[] }
  survey_okf_backfill: { args: { workspaceId: string | null }; result: OkfBackfillReport }
  apply_okf_backfill: { args: { workspaceId: string | null }; result: number }
  export_okf_bundle: { args: { workspaceId: string | null }; result: OkfExport | null }

  // Outbound HTTP and web research
  /** Fails only when the request cannot be made or read; a 4xx or 5xx answer is a result. */
  http_request: { args: { input: HttpRequestInput }; result: HttpResponse }
  /** Each piece of the body goes through `onChunk` as it arrives; answers the status at the end. */
  http_stream_request: { args: { input: HttpRequestInput; onChunk: ShellChannel<string> }; result: number }
  web_search: { args: { query: string; apiKey?: string }; result: WebSearchResult[] }
  /** The page as plain text: scripts, styles and tags removed, white space collapsed. */
  fetch_url: { args: { url: string; useReader?: boolean }; result: string }

  // Themes
  get_themes: { args: NoArgs; result: Theme[] }
  create_theme: { args: { input: CreateThemeInput }; result: Theme }
  update_theme: { args: { input: UpdateThemeInput }; result: null }
  delete_theme: { args: { id: string }; result: boolean }
  /** True, or fails with the reason the text is no valid theme. */
  validate_theme_yaml: { args: { yamlContent: string }; result: true }
}

/**
 * Built-in commands of the desktop shell itself, called by their full names; they act on the
 * window and its web view, not on stored data.
 */
export interface BuiltinCommands {
  /** The web view's own page zoom factor; `value` must be a finite number above 0. */
  'plugin:webview|set_webview_zoom': { args: { value: number }; result: null }
  'plugin:window|is_fullscreen': { args: NoArgs; result: boolean }
  /** The window's scale factor now, a whole number: physical pixels per logical one. */
  'plugin:window|scale_factor': { args: NoArgs; result: number }
  /** The system clipboard's text; fails with "The clipboard holds no text" when it holds none. */
  'plugin:clipboard-manager|read_text': { args: NoArgs; result: string }
  'plugin:clipboard-manager|write_text': { args: { text: string }; result: null }
  /** The platform's file chooser: the chosen path, a list of paths with `multiple`, null on cancel. */
  'plugin:dialog|open': { args: { options: OpenDialogOptions }; result: string | string[] | null }
  /** The product version fixed at build time, e.g. "1.6.0". */
  'plugin:app|version': { args: NoArgs; result: string }
  /**
   * Asks the update manifest for a newer version: its metadata, or null when none is announced.
   * Fails when no answer can be had (offline, unreadable manifest, a platform without the updater).
   */
  'plugin:updater|check': { args: NoArgs; result: UpdateMetadata | null }
  /**
   * Downloads the checked update `rid`, verifies it and hands it to the installer; resolves once it
   * is handed over. `onEvent` receives the download's progress.
   */
  'plugin:updater|download_and_install': { args: { rid: number; onEvent: ShellChannel<unknown> }; result: null }
  /** Restarts the process; it answers before the restart begins. */
  'plugin:process|restart': { args: NoArgs; result: null }
}

/** A newer version the update manifest announces, as the self-updater's check reports it. */
export interface UpdateMetadata {
  /** The shell's handle of this update, for the install call. */
  rid: number
  /** The running version. */
  currentVersion: string
  /** The version on offer. */
  version: string
  date?: string
  /** Release notes. */
  body?: string
  /** The manifest's entry for this version, unread. */
  rawJson?: Record<string, unknown>
}

export interface OpenDialogOptions {
  directory?: boolean
  multiple?: boolean
  title?: string
}

export type BuiltinCommandName = keyof BuiltinCommands

export type CommandName = keyof Commands
export type CommandArgs<K extends CommandName> = Commands[K]['args']
export type CommandResult<K extends CommandName> = Commands[K]['result']

/**
 * Files dropped onto the window from outside. The shell has admitted the paths for the guarded
 * reads before it sends this; the position is in physical pixels of the view.
 */
export interface FileDropEvent {
  paths: string[]
  position?: { x: number; y: number } | null
}

/** The bridge's state; `pending_connections` counts the connections still waiting for a decision. */
export interface McpStatus {
  running: boolean
  port: number | null
  pending_connections: number
}

/** A client connected and waits for the user's decision. */
export interface McpConnectionRequest {
  connection_id: string
  peer_addr: string
}

/** A JSON-RPC request of an approved client, relayed as the client sent it. */
export interface McpMessage {
  connection_id: string
  request: { jsonrpc?: string; id?: unknown; method: string; params?: Record<string, unknown> | null }
}

export interface McpConnectionClosed {
  connection_id: string
}

/** Events the native side pushes: name -> payload. */
export interface Events {
  'vault-file-changed': FileChangeEvent
  'vault-file-kept': FileKeptEvent
  'window-file-drop': FileDropEvent
  'mcp-connection-request': McpConnectionRequest
  'mcp-message': McpMessage
  'mcp-connection-closed': McpConnectionClosed
}

export type EventName = keyof Events
