// An in-memory native side for tests. It is installed as the shell's injected object, so the real
// bridge code runs; it records every call with its arguments and emits events on demand.

import type {
  BuiltinCommands,
  CommandArgs,
  CommandName,
  CommandResult,
  Edge,
  EventName,
  Events,
  ImportOntologyInput,
  Node,
  OkfBackfillReport,
  OntologyImportResult,
  PdfAnnotation,
  Storyline,
  StorylineNode,
  Theme,
  Workspace,
} from '../src/bridge/contracts'
import type { KavexShellGlobal, ShellChannel, ShellEventEnvelope } from '../src/bridge/shell'
import {
  TitleIndex,
  extractWikilinkTargets,
  nodeLinkKeys,
  resolveWikilinkTargets,
  retargetWikilinks,
  lowerCase,
  sanitizeFileName,
  unlinkWikilinksTo,
} from './fakeLinks'
import { BUILTIN_THEME_TEXTS } from './fixtures/builtinThemes'
import { linkRecord, noteRecord } from './fixtures/records'
import { textChecksum } from '../src/stores/checksum'

/** A class or individual an ontology file declares, for `import_ontology`. */
export interface OntologyTerm {
  iri: string
  title: string
  kind: 'class' | 'individual'
}

export interface RecordedCall {
  cmd: string
  args: Record<string, unknown>
}

type Handler<K extends CommandName> = (args: CommandArgs<K>) => CommandResult<K> | Promise<CommandResult<K>>
type Handlers = { [K in CommandName]?: Handler<K> }

const now = () => Math.floor(Date.now() / 1000)

let idCounter = 0
const newId = () => `fake-${++idCounter}`

const uniqueEdgeText =
  'Database error: UNIQUE constraint failed: edges.source_node_id, edges.target_node_id, edges.link_type'
const foreignKeyText = 'Database error: FOREIGN KEY constraint failed'
const noFileText = 'Invalid path: No such file or directory'
const outsideVaultsText = 'Access denied: path is not within any workspace vault'

const builtinThemes = [
  ['light', 'Light'],
  ['dark', 'Dark'],
  ['pitch-black', 'Pitch Black'],
  ['cyber', 'Cyber'],
] as const

/**
 * The shell's own rule for `shell|open`, on the text as given (its parser reads addresses as
 * RFC 3986 does, not as the page's URL parser): http and https with a host, mailto, tel, and no
 * "%" that starts no escape. tests/shell/external_url_test.cpp holds the shell's cases.
 */
export function shellOpens(url: string): boolean {
  const parts = /^([A-Za-z][A-Za-z0-9+.-]*):(.*)$/s.exec(url)
  if (!parts || /%(?![0-9A-Fa-f]{2})/.test(url) || url.includes('\0')) return false
  const scheme = parts[1]!.toLowerCase()
  if (scheme === 'mailto' || scheme === 'tel') return true
  if (scheme !== 'http' && scheme !== 'https') return false
  const authority = /^\/\/([^/?#]*)/.exec(parts[2]!)
  if (!authority) return false
  return authority[1]!.replace(/^.*@/, '').replace(/:[0-9]*$/, '') !== ''
}

function isInside(path: string, folder: string): boolean {
  const base = folder.endsWith('/') ? folder : `${folder}/`
  return path.startsWith(base)
}

// The text after its closed front matter block ("---" lines), the line breaks right after it
// removed; the whole text when it opens no block or never closes it. As the native rule.
function stripFrontMatter(text: string): string {
  if (!text.startsWith('---\n') && !text.startsWith('---\r\n')) return text
  let pos = text.indexOf('\n') // the opening line
  while (pos !== -1 && pos + 1 < text.length) {
    const start = pos + 1
    const nl = text.indexOf('\n', start)
    const end = nl === -1 ? text.length : nl + 1
    if (text.slice(start, end).replace(/[ \t\r\n]+$/, '') === '---') return text.slice(end).replace(/^[\r\n]+/, '')
    pos = nl
  }
  return text
}

export class FakeNative {
  readonly calls: RecordedCall[] = []
  readonly opened: string[] = []
  readonly nodes = new Map<string, Node>()
  readonly edges = new Map<string, Edge>()
  readonly storylines = new Map<string, Storyline>()
  readonly memberships: StorylineNode[] = []
  readonly workspaces = new Map<string, Workspace>()
  readonly themes = new Map<string, Theme>()
  /** Storyline ids in the order `reorder_storylines` last gave; the others follow, oldest first. */
  readonly storylineOrder: string[] = []
  /** Vault files by path; `trash` records paths whose move to the trash must fail. */
  readonly files = new Map<string, string>()
  /** The folder `watch_vault` was last given, until `stop_watching`. */
  watchedVault: string | null = null
  readonly unmovable = new Set<string>()
  /** The protected secret store, by name. */
  readonly secrets = new Map<string, string>()
  /** Links to titles not present yet, in the order they were recorded: source note and key. */
  readonly pending: { source: string; key: string }[] = []
  /** Edit locks held: node id to the file path locked. */
  readonly locks = new Map<string, string>()
  /** What `plugin:window|is_fullscreen` answers; a test sets it. */
  fullscreen = false
  /** What `plugin:window|scale_factor` answers; a test sets it. */
  scaleFactor = 1
  /**
   * Paths dropped onto the window during this run. As the shell does, emitting "window-file-drop"
   * records its paths before any listener hears of them; the guarded reads then admit them.
   */
  readonly droppedPaths = new Set<string>()
  /** The web view's page zoom factor, as `plugin:webview|set_webview_zoom` last set it. */
  webviewZoom = 1
  /** The system clipboard's one text slot; null while it holds no text. */
  clipboardText: string | null = null
  /**
   * The answers of the built-ins a test scripts, given the call's arguments: a value (or a promise
   * of one), or a throw for a failure. By default they answer as the shell of this platform does,
   * which has no self-updater.
   */
  readonly builtinAnswers: {
    [K in 'plugin:app|version' | 'plugin:updater|check' | 'plugin:updater|download_and_install' | 'plugin:process|restart']: (
      args: BuiltinCommands[K]['args'],
    ) => BuiltinCommands[K]['result'] | Promise<BuiltinCommands[K]['result']>
  } = {
    'plugin:app|version': () => '1.6.0',
    'plugin:updater|check': () => {
      throw 'plugin:updater|check is not supported on this platform'
    },
    'plugin:updater|download_and_install': () => {
      throw 'plugin:updater|download_and_install is not supported on this platform'
    },
    'plugin:process|restart': () => null,
  }
  /** How many times `plugin:process|restart` was called, failed calls included. */
  restarts = 0
  /** Trusted MCP clients remembered; the bridge itself never runs here. */
  mcpTrustedClients = 0
  /**
   * The platform chooser of `plugin:dialog|open`, given its options: a path, a list of paths, or
   * null for a cancel; a throw is the chooser failing. A test sets it.
   */
  openDialog: (options: Record<string, unknown>) => string | string[] | null = () => null
  /** The folder that `export_okf_bundle` asks for natively; null is a cancelled choice. */
  exportFolder: () => string | null = () => null
  /** Bundles written by `export_okf_bundle`: the folder, the workspace, the documents written and the bundle folder. */
  readonly okfBundles: { folder: string; workspaceId: string | null; count: number; path: string }[] = []
  /** What the PDF commands read from a file whose text begins "%PDF-"; one blank page by default. */
  readonly pdfs = new Map<string, { text: string; annotations: PdfAnnotation[] }>()
  /** What the save dialog of `save_export_file` answers: a path, or null when it is cancelled. */
  saveDialogAnswer: string | null = null
  /** The bytes `save_export_file` saved, by path. */
  readonly savedExports = new Map<string, Uint8Array>()
  readonly #listeners = new Map<string, Set<(envelope: ShellEventEnvelope) => void>>()
  readonly #overrides: Handlers = {}
  #channelId = 0

  constructor() {
    for (const [i, [name, displayName]] of builtinThemes.entries()) {
      const id = `builtin-${name}`
      this.themes.set(id, {
        id,
        name,
        display_name: displayName,
        yaml_content: BUILTIN_THEME_TEXTS[name]!,
        is_builtin: 1,
        workspace_id: null,
        created_at: i,
        updated_at: i,
      })
    }
  }

  /** A workspace row, as one the native side holds. */
  addWorkspace(partial: Partial<Workspace> & { id: string; name: string }): Workspace {
    const t = now()
    const workspace: Workspace = {
      color: null,
      vault_path: null,
      sync_enabled: false,
      created_at: t,
      updated_at: t,
      ...partial,
    }
    this.workspaces.set(workspace.id, workspace)
    return workspace
  }

  /** The commands this fake carries out itself; the conformance table covers each of them. */
  served(): string[] {
    return Object.keys(this.#commands)
  }

  /** Replaces one command's behaviour, e.g. to make it fail. */
  handle<K extends CommandName>(cmd: K, handler: Handler<K>): void {
    ;(this.#overrides as Record<string, unknown>)[cmd] = handler
  }

  callsOf(cmd: CommandName): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args)
  }

  /** Every position stored, in order: one note's alone, or several in one `update_node_positions`. */
  positionWrites(): { id: string; x: number; y: number }[] {
    type Place = { id: string; x: number; y: number }
    return this.calls.flatMap((c) => {
      if (c.cmd === 'update_node_position') return [c.args as Place]
      if (c.cmd === 'update_node_positions') return c.args.positions as Place[]
      return []
    })
  }

  emit<E extends EventName>(event: E, payload: Events[E]): void {
    if (event === 'window-file-drop') {
      for (const path of (payload as Events['window-file-drop']).paths) this.droppedPaths.add(path)
    }
    for (const listener of this.#listeners.get(event) ?? []) listener({ event, payload })
  }

  listenerCount(event: string): number {
    return this.#listeners.get(event)?.size ?? 0
  }

  addNode(partial: Partial<Node> & { title: string }): Node {
    const t = now()
    const node = noteRecord({ id: newId(), created_at: t, updated_at: t, ...partial })
    this.nodes.set(node.id, node)
    return node
  }

  /** An edge row as it is stored, without the checks of `create_edge` (twins included). */
  addEdge(partial: Partial<Edge> & { source_node_id: string; target_node_id: string }): Edge {
    const edge = linkRecord({ id: newId(), created_at: now(), ...partial })
    this.edges.set(edge.id, edge)
    return edge
  }

  // The shell's own built-ins, answered with the texts of src/shell/builtins.cpp. The IPC driver
  // has no window or web view to answer them, so they stay outside the conformance table.
  readonly #builtins: Record<string, ((args: Record<string, unknown>) => unknown) | undefined> = {
    'plugin:webview|set_webview_zoom': (args) => {
      const invalid = 'invalid args `value` for command `set_webview_zoom`'
      if (!('value' in args)) throw `${invalid}: command set_webview_zoom missing required key value`
      const value = args.value
      if (typeof value !== 'number') {
        const type = value === null ? 'null' : Array.isArray(value) ? 'array' : typeof value
        throw `${invalid}: invalid type: ${type}, expected a number`
      }
      if (!Number.isFinite(value) || value <= 0) throw `invalid zoom level ${value}: it must be above 0`
      this.webviewZoom = value
      return null
    },
    'plugin:window|is_fullscreen': () => this.fullscreen,
    'plugin:window|scale_factor': () => this.scaleFactor,
    'plugin:clipboard-manager|read_text': () => {
      if (this.clipboardText === null) throw 'The clipboard holds no text'
      return this.clipboardText
    },
    'plugin:clipboard-manager|write_text': (args) => {
      const invalid = 'invalid args `text` for command `write_text`'
      if (!('text' in args)) throw `${invalid}: command write_text missing required key text`
      const text = args.text
      if (typeof text !== 'string') {
        const type = text === null ? 'null' : Array.isArray(text) ? 'array' : typeof text
        throw `${invalid}: invalid type: ${type}, expected a string`
      }
      this.clipboardText = text
      return null
    },
    // The options may come flat or under "options"; a chosen list is answered whole only for multiple.
    'plugin:dialog|open': (args) => {
      const nested = args.options
      const options =
        nested !== null && typeof nested === 'object' && !Array.isArray(nested) ? (nested as Record<string, unknown>) : args
      const chosen = this.openDialog(options)
      if (chosen === null || (Array.isArray(chosen) && chosen.length === 0)) return null
      if (options.multiple === true) return Array.isArray(chosen) ? chosen : [chosen]
      return Array.isArray(chosen) ? chosen[0] : chosen
    },
    'plugin:app|version': () => this.builtinAnswers['plugin:app|version']({}),
    'plugin:updater|check': () => this.builtinAnswers['plugin:updater|check']({}),
    'plugin:updater|download_and_install': (args) =>
      this.builtinAnswers['plugin:updater|download_and_install'](
        args as BuiltinCommands['plugin:updater|download_and_install']['args'],
      ),
    'plugin:process|restart': () => {
      this.restarts++
      return this.builtinAnswers['plugin:process|restart']({})
    },
  }

  /** The object injected as the shell's global. */
  readonly shell: KavexShellGlobal = {
    invoke: async (cmd, args) => {
      this.calls.push({ cmd, args })
      const builtin = this.#builtins[cmd]
      if (builtin) return builtin(args)
      const handler =
        (this.#overrides as Record<string, ((a: unknown) => unknown) | undefined>)[cmd] ??
        (this.#commands as Record<string, ((a: unknown) => unknown) | undefined>)[cmd]
      // The shell rejects names that match no command; mirror that so a typo cannot pass a test.
      if (!handler) throw `Command ${cmd} not found`
      return structuredClone(await handler(args))
    },
    listen: async (event, handler) => {
      let set = this.#listeners.get(event)
      if (!set) this.#listeners.set(event, (set = new Set()))
      set.add(handler)
      return () => set.delete(handler)
    },
    openWithSystem: async (path) => {
      if (!shellOpens(path)) {
        throw `Not allowed to open ${path}: only absolute http, https, mailto and tel URLs are opened`
      }
      this.opened.push(path)
    },
    createChannel: <T>(onmessage: (message: T) => void): ShellChannel<T> => ({
      id: ++this.#channelId,
      onmessage,
    }),
  }

  #liveNode(id: string): Node {
    const node = this.nodes.get(id)
    if (!node || node.deleted_at !== null) throw 'Node not found'
    return node
  }

  // The native updates change whatever row has the id and succeed when there is none.
  #touch(id: string, change: Partial<Node>): null {
    const node = this.nodes.get(id)
    if (node) this.nodes.set(id, { ...node, ...change, updated_at: now() })
    return null
  }

  // Why the note's file cannot go to the trash beside it, or null when it can (or has no file).
  // A file named ".kavex-trash" where the folder would go fails as it does natively.
  #trashFailure(node: Node): string | null {
    if (!node.file_path) return null
    if (this.unmovable.has(node.file_path)) return 'IO error: Permission denied'
    const folder = node.file_path.slice(0, node.file_path.lastIndexOf('/'))
    if (this.files.has(`${folder}/.kavex-trash`)) return 'Failed to create trash dir: Not a directory'
    return null
  }

  #vaultOf(workspaceId: string | null): string | null {
    if (workspaceId === null) return null
    return this.workspaces.get(workspaceId)?.vault_path ?? null
  }

  // The native guard resolves the path first, so a missing file is told apart before the vaults.
  // A dropped path is admitted wherever it lies, unless the guard keeps to vaults (`admitDropped`).
  #pathGuard(path: string, admitDropped = true): void {
    if (!this.files.has(path)) throw noFileText
    if (admitDropped && this.droppedPaths.has(path)) return
    const inVault = [...this.workspaces.values()].some((w) => w.vault_path && isInside(path, w.vault_path))
    if (!inVault) throw outsideVaultsText
  }

  // A file under an edit lock refuses every other reader.
  #readLockGuard(path: string): void {
    if ([...this.locks.values()].includes(path)) throw `Failed to read ${path}: Resource temporarily unavailable`
  }

  // The native updates of a workspace succeed for an id that names none.
  #touchWorkspace(id: string, change: Partial<Workspace>): null {
    const workspace = this.workspaces.get(id)
    if (workspace) this.workspaces.set(id, { ...workspace, ...change, updated_at: now() })
    return null
  }

  // SHA-256, as the native side: the interface compares a text's own checksum with a note's.
  #checksum(text: string): string {
    return textChecksum(text)
  }

  // ---- Typst math: an answer per expression on demand ----
  /**
   * What `render_typst_math` answers for an expression: a text (the SVG, or '' for nothing typeset)
   * or `{ error }` for a failure. Any other expression gets a small SVG holding it as text.
   */
  readonly typstAnswers = new Map<string, string | { error: string }>()

  #typstMath(math: string, displayMode: boolean): string {
    const answer = this.typstAnswers.get(math)
    if (typeof answer === 'object') throw answer.error
    if (answer !== undefined) return answer
    const text = math.replace(/[&<>]/g, (ch) => (ch === '&' ? '&amp;' : ch === '<' ? '&lt;' : '&gt;'))
    const height = displayMode ? 24 : 18
    return `<svg class="typst-doc" viewBox="0 0 40 ${height}" width="40pt" height="${height}pt" xmlns="http://www.w3.org/2000/svg"><text x="2" y="14">${text}</text></svg>`
  }
  // ---- end of Typst math ----

  /** The checksum the fake gives a text, as its file commands and `create_node_from_file` do. */
  checksumOf(text: string): string {
    return this.#checksum(text)
  }

  // ---- Ontology import: the terms a file declares, on demand ----
  /**
   * What `import_ontology` reads from an ontology file: the classes and individuals it declares,
   * or `{ error }` for a file the reader refuses. A file without an entry declares nothing, as a
   * Turtle file of prefixes only. The fake reads no relations, so it makes no edges.
   */
  readonly ontologyTerms = new Map<string, OntologyTerm[] | { error: string }>()

  // As the native command: the entry first, then the vault guard (a dropped file or folder
  // passes), then the file or the folder's own "ttl", "rdf", "owl" and "jsonld" entries. A term
  // whose IRI a note of the workspace already stands for ("**URI:** " line) is not made again.
  // Grid of 5 columns 250 apart.
  #importOntology(input: ImportOntologyInput): OntologyImportResult {
    const path = input.filePath
    if (!this.#hasEntry(path)) throw 'Ontology file/directory does not exist'
    const inVault = [...this.workspaces.values()].some(
      (w) => w.vault_path && (path === w.vault_path || isInside(path, w.vault_path)),
    )
    if (!inVault && !this.droppedPaths.has(path)) throw outsideVaultsText
    let terms: OntologyTerm[] = []
    if (this.files.has(path)) {
      const declared = this.ontologyTerms.get(path)
      if (declared && !Array.isArray(declared)) throw `Failed to parse ontology: ${declared.error}`
      terms = declared ?? []
    } else {
      const base = path.endsWith('/') ? path : `${path}/`
      for (const file of this.files.keys()) {
        const name = file.slice(base.length)
        if (!file.startsWith(base) || name.includes('/') || !/\.(ttl|rdf|owl|jsonld)$/.test(name)) continue
        const declared = this.ontologyTerms.get(file)
        if (Array.isArray(declared)) terms.push(...declared)
      }
      if (terms.length === 0) throw 'No ontology data found in directory'
    }
    const workspaceId = input.workspaceId ?? null
    const known = new Set<string>()
    for (const n of this.nodes.values()) {
      if (n.deleted_at !== null || n.workspace_id !== workspaceId) continue
      const lines = (n.markdown_content ?? '').split('\n').map((l) => l.replace(/\r$/, ''))
      const iri = lines.find((l) => l.length > 8 && l.startsWith('**URI:** '))?.slice(9).trim()
      if (iri) known.add(iri)
    }
    const made: Node[] = []
    const make = (term: OntologyTerm, at: number, kind: string, width: number, height: number) => {
      if (known.has(term.iri)) return
      known.add(term.iri)
      made.push(
        this.addNode({
          title: term.title,
          markdown_content: `# ${term.title}\n\n**URI:** ${term.iri}\n`,
          node_type: kind,
          width,
          height,
          canvas_x: 100 + 250 * (at % 5),
          canvas_y: 100 + 250 * Math.floor(at / 5),
          workspace_id: workspaceId,
        }),
      )
    }
    if (input.createIndividualNodes ?? false) {
      const individuals = terms.filter((x) => x.kind === 'individual')
      for (const [i, term] of individuals.entries()) make(term, i, 'individual', 220, 160)
    }
    const individualCount = made.length
    if (input.createClassNodes ?? true) {
      const classes = terms.filter((x) => x.kind === 'class')
      for (const [j, term] of classes.entries()) make(term, individualCount + j, 'class', 200, 120)
    }
    return {
      nodesCreated: made.length,
      edgesCreated: 0,
      classNodesCreated: made.length - individualCount,
      nodeIds: made.map((n) => n.id),
    }
  }
  // ---- end of Ontology import ----

  readonly #commands: Handlers = {
    render_typst_math: ({ math, displayMode }) => this.#typstMath(math, displayMode),
    import_ontology: ({ input }) => this.#importOntology(input),
    get_nodes: () =>
      [...this.nodes.values()]
        .filter((n) => n.deleted_at === null)
        .sort((a, b) => a.z_index - b.z_index || a.created_at - b.created_at),
    get_node: ({ id }) => {
      const node = this.nodes.get(id)
      return node && node.deleted_at === null ? node : null
    },
    create_node: ({ input }) => {
      const { tags, workspace_id, ...rest } = input
      // As the native side: a note keeps a file only inside its workspace's vault (any vault for a
      // note of no workspace).
      if (rest.file_path) {
        const owner = workspace_id ? this.workspaces.get(workspace_id) : undefined
        const vaults = workspace_id
          ? [owner?.vault_path ?? null]
          : [...this.workspaces.values()].map((w) => w.vault_path)
        if (!vaults.some((v) => v && isInside(rest.file_path!, v))) {
          throw 'Access denied: path is not within any workspace vault'
        }
      }
      const node = this.addNode({
        ...rest,
        tags: tags ? JSON.stringify(tags) : null,
        workspace_id: workspace_id ?? null,
      })
      const targets = extractWikilinkTargets(node.markdown_content ?? '')
      if (node.markdown_content !== null && targets.length > 0) {
        this.#syncEdges(node.id, targets, this.#titleIndex())
        this.#mergeMutualWikilinks()
      }
      this.#resolvePending(node)
      return node
    },
    create_node_from_file: ({ filePath, workspaceId }) => {
      if (filePath === '' || filePath.includes('..')) throw 'Invalid file path'
      if (!filePath.endsWith('.md')) throw 'Only .md files can be imported'
      const vault = this.#vaultOf(workspaceId)
      if (!vault || !isInside(filePath, vault)) throw 'File must be within workspace vault'
      const taken = [...this.nodes.values()].some((n) => n.deleted_at === null && n.file_path === filePath)
      if (taken) throw 'Node already exists for this file'
      const base = filePath.split('/').pop()!.replace(/\.md$/, '')
      const content = this.files.get(filePath) ?? ''
      const node = this.addNode({
        title: base || 'Untitled',
        file_path: filePath,
        markdown_content: content,
        workspace_id: workspaceId,
        checksum: this.#checksum(content),
        canvas_x: 100,
        canvas_y: 100,
      })
      this.#syncEdges(node.id, extractWikilinkTargets(content), this.#titleIndex())
      this.#resolvePending(node)
      return node
    },
    update_node_position: ({ id, x, y }) => this.#touch(id, { canvas_x: x, canvas_y: y }),
    update_node_positions: ({ positions }) => {
      let written = 0
      for (const { id, x, y } of positions) {
        if (!this.nodes.has(id)) continue
        this.#touch(id, { canvas_x: x, canvas_y: y })
        written++
      }
      return written
    },
    update_node_size: ({ id, width, height }) => this.#touch(id, { width, height }),
    update_node_color: ({ id, color }) => this.#touch(id, { color_theme: color }),
    update_node_content: ({ id, content }) => this.#saveContent(id, content),
    save_node_content: ({ id, content }) => {
      const before = new Map([...this.edges].map(([key, edge]) => [key, JSON.stringify(edge)]))
      const checksum = this.#saveContent(id, content)
      if (this.nodes.get(id)?.deleted_at === null) {
        this.#syncEdges(id, extractWikilinkTargets(content), this.#titleIndex())
        this.#mergeMutualWikilinks()
      }
      const edges_added = [...this.edges.values()]
        .filter((edge) => before.get(edge.id) !== JSON.stringify(edge))
        .map((edge) => ({ ...edge }))
      const edges_removed = [...before.keys()].filter((key) => !this.edges.has(key))
      return { checksum, edges_added, edges_removed }
    },
    update_node_content_from_file: ({ id, content, checksum }) =>
      this.#touch(id, { markdown_content: content, checksum }),
    // As the native side: the title, then the file's new name (only a file that was renamed
    // is named), then the links that waited for the title, then the notes linking to it. The
    // front matter of files is not modelled here: no "title:" is written, and a link is never
    // left (tests that need either answer for themselves).
    update_node_title: ({ id, title }) => {
      const before = this.nodes.get(id)
      const oldTitle = before && before.deleted_at === null ? before.title : null
      this.#touch(id, { title })
      const note = this.nodes.get(id)
      if (!note || note.deleted_at !== null) return { filePath: null, relinked: [], left: [], content: null, checksum: null }
      const filePath = this.#renameNoteFile(note)
      this.#resolvePending(note)
      const relinked: { id: string; content: string }[] = []
      if (oldTitle !== null && oldTitle !== title) {
        const others: string[] = []
        for (const e of this.edges.values()) {
          if (e.source_node_id !== id && e.target_node_id !== id) continue
          const other = e.source_node_id === id ? e.target_node_id : e.source_node_id
          if (!others.includes(other)) others.push(other)
        }
        for (const other of others) {
          const linking = this.nodes.get(other)
          if (!linking || linking.deleted_at !== null) continue
          const text = linking.markdown_content ?? ''
          const rewritten = retargetWikilinks(text, oldTitle, title)
          if (rewritten === text) continue
          this.#saveContent(other, rewritten)
          relinked.push({ id: other, content: rewritten })
        }
      }
      return { filePath, relinked, left: [], content: null, checksum: null }
    },
    update_node_tags: ({ id, tags }) => this.#touch(id, { tags: JSON.stringify(tags) }),
    update_node_workspace: ({ id, workspaceId }) => this.#touch(id, { workspace_id: workspaceId }),
    update_node_file_path: ({ id, filePath }) => {
      // A dropped file counts only for a note of no workspace, as natively.
      if (filePath !== null) this.#pathGuard(filePath, (this.nodes.get(id)?.workspace_id ?? null) === null)
      return this.#touch(id, { file_path: filePath, checksum: null })
    },
    delete_node: ({ id }) => {
      const node = this.nodes.get(id)
      const failure = node && node.deleted_at === null ? this.#trashFailure(node) : null
      if (failure !== null) throw failure
      return this.#touch(id, { deleted_at: now() })
    },
    // As the native side: the live notes whose files moved, in the order they were made, then the
    // ids that name no live note (nothing to move), in the order given; all of them are marked.
    delete_nodes: ({ ids }) => {
      const asked = new Set(ids)
      const live = [...this.nodes.values()].filter((n) => asked.has(n.id) && n.deleted_at === null)
      const marked: string[] = []
      const reasons: string[] = []
      for (const node of live) {
        const failure = this.#trashFailure(node)
        if (failure !== null) {
          reasons.push(`${node.title}: ${failure}`)
          continue
        }
        marked.push(node.id)
      }
      const liveIds = new Set(live.map((n) => n.id))
      for (const id of ids) if (!liveIds.has(id)) marked.push(id)
      const why = reasons.join('; ')
      if (marked.length === 0) throw `No nodes deleted. Could not move to trash: ${why}`
      for (const id of marked) this.#touch(id, { deleted_at: now() })
      if (reasons.length > 0) {
        throw `Deleted ${marked.length} of ${ids.length} nodes. Could not move to trash: ${why}`
      }
      return marked
    },
    restore_node: ({ node }) => {
      this.nodes.set(node.id, { ...node, deleted_at: null })
      this.#resolvePending(this.nodes.get(node.id)!)
      return null
    },
    export_nodes_to_files: ({ workspaceId }) => {
      const vault = this.#vaultOf(workspaceId)
      if (!vault) throw 'Workspace has no vault path'
      let written = 0
      for (const n of this.nodes.values()) {
        if (n.deleted_at !== null || n.workspace_id !== workspaceId || n.file_path) continue
        const path = `${vault}/${n.title}.md`
        if (this.files.has(path)) continue
        this.files.set(path, n.markdown_content ?? '')
        this.nodes.set(n.id, { ...n, file_path: path })
        written++
      }
      return written
    },

    get_edges: ({ workspaceId }) =>
      [...this.edges.values()].filter((e) => {
        const s = this.nodes.get(e.source_node_id)
        const t = this.nodes.get(e.target_node_id)
        return (
          s && t && s.deleted_at === null && t.deleted_at === null &&
          s.workspace_id === workspaceId && t.workspace_id === workspaceId
        )
      }),
    create_edge: ({ input }) => {
      if (!this.nodes.has(input.source_node_id) || !this.nodes.has(input.target_node_id)) throw foreignKeyText
      const linkType = input.link_type ?? 'related'
      const clash = [...this.edges.values()].some(
        (e) =>
          e.source_node_id === input.source_node_id &&
          e.target_node_id === input.target_node_id &&
          e.link_type === linkType,
      )
      if (clash) throw uniqueEdgeText
      const edge: Edge = {
        id: newId(),
        source_node_id: input.source_node_id,
        target_node_id: input.target_node_id,
        label: input.label ?? null,
        link_type: linkType,
        weight: 1,
        color: input.color ?? null,
        storyline_id: input.storyline_id ?? null,
        created_at: now(),
        directed: input.directed ?? true,
      }
      this.edges.set(edge.id, edge)
      return edge
    },
    restore_edge: ({ edge }) => {
      const twin = [...this.edges.values()].some(
        (e) =>
          e.source_node_id === edge.source_node_id &&
          e.target_node_id === edge.target_node_id &&
          e.link_type === edge.link_type,
      )
      if (twin) throw uniqueEdgeText
      if (this.edges.has(edge.id)) throw 'Database error: UNIQUE constraint failed: edges.id'
      this.edges.set(edge.id, edge)
      return null
    },
    // A "wikilink" edge takes its links in the notes' texts with it: the source's links to the
    // target, and for an undirected (merged) edge the target's links to the source too.
    delete_edge: ({ id }) => {
      const edge = this.edges.get(id)
      if (edge?.link_type === 'wikilink') {
        const live = (nodeId: string) => {
          const n = this.nodes.get(nodeId)
          return n && n.deleted_at === null ? n : undefined
        }
        const source = live(edge.source_node_id)
        const target = live(edge.target_node_id)
        if (source && target) {
          const unlink: [Node, string][] = [[source, target.title]]
          if (!edge.directed) unlink.push([target, source.title])
          for (const [note, title] of unlink) {
            if (note.markdown_content === null) continue
            const text = unlinkWikilinksTo(note.markdown_content, title)
            if (text !== note.markdown_content) this.#saveContent(note.id, text)
          }
        }
      }
      this.edges.delete(id)
      return null
    },
    update_edge_label: ({ id, label }) => this.#edgeChange(id, { label }),
    update_edge_color: ({ id, color }) => this.#edgeChange(id, { color }),
    update_edge_directed: ({ id, directed }) => this.#edgeChange(id, { directed }),
    update_edge_link_type: ({ id, linkType }) => {
      const edge = this.edges.get(id)
      if (!edge) return null
      const clash = [...this.edges.values()].some(
        (e) =>
          e.id !== id &&
          e.source_node_id === edge.source_node_id &&
          e.target_node_id === edge.target_node_id &&
          e.link_type === linkType,
      )
      if (clash) throw 'An edge of that type already connects these nodes'
      return this.#edgeChange(id, { link_type: linkType })
    },
    merge_bidirectional_edges: () => this.#mergeMutualWikilinks(),
    // Of each source, target and link type the oldest edge stays (created_at, then id).
    deduplicate_edges: () => this.#deduplicateEdges(),
    cleanup_orphan_edges: () => {
      let removed = 0
      for (const e of [...this.edges.values()]) {
        const live = (id: string) => this.nodes.get(id)?.deleted_at === null
        if (!live(e.source_node_id) || !live(e.target_node_id)) {
          this.edges.delete(e.id)
          removed++
        }
      }
      return removed
    },
    sync_node_wikilinks: ({ nodeId }) => {
      const note = this.#liveNode(nodeId)
      const created = this.#syncEdges(nodeId, extractWikilinkTargets(note.markdown_content ?? ''), this.#titleIndex())
      this.#mergeMutualWikilinks()
      return created
    },
    sync_all_wikilinks: () => 0,

    get_storylines: ({ workspaceId }) => {
      const rank = (s: Storyline) => {
        const at = this.storylineOrder.indexOf(s.id)
        return at === -1 ? Number.MAX_SAFE_INTEGER : at
      }
      return [...this.storylines.values()]
        .filter((s) => s.workspace_id === workspaceId)
        .sort((a, b) => rank(a) - rank(b) || a.created_at - b.created_at)
    },
    create_storyline: ({ input }) => {
      const t = now()
      const storyline: Storyline = {
        id: newId(),
        title: input.title,
        description: input.description ?? null,
        color: input.color ?? null,
        workspace_id: input.workspace_id ?? null,
        created_at: t,
        updated_at: t,
      }
      this.storylines.set(storyline.id, storyline)
      return storyline
    },
    update_storyline: ({ id, title, description, color }) => {
      const s = this.storylines.get(id)
      if (s) this.storylines.set(id, { ...s, title, description, color, updated_at: now() })
      return null
    },
    delete_storyline: ({ id }) => {
      this.storylines.delete(id)
      this.#setMembers(id, [])
      for (const e of this.edges.values()) if (e.storyline_id === id) e.storyline_id = null
      return null
    },
    reorder_storylines: ({ ids }) => {
      this.storylineOrder.splice(0, this.storylineOrder.length, ...ids.filter((id) => this.storylines.has(id)))
      return null
    },
    get_storyline_nodes: ({ storylineId }) =>
      this.#members(storylineId)
        .map((m) => this.nodes.get(m.node_id))
        .filter((n): n is Node => n !== undefined && n.deleted_at === null),
    add_node_to_storyline: ({ storylineId, nodeId, position }) => {
      if (!this.storylines.has(storylineId) || !this.nodes.has(nodeId)) throw foreignKeyText
      const members = this.#members(storylineId)
      const existing = members.find((m) => m.node_id === nodeId)
      if (existing) return existing
      const at = Math.min(position ?? members.length, members.length)
      const entry: StorylineNode = { id: newId(), storyline_id: storylineId, node_id: nodeId, sequence_order: at }
      members.splice(at, 0, entry)
      this.#setMembers(storylineId, members)
      return entry
    },
    remove_node_from_storyline: ({ storylineId, nodeId }) => {
      this.#setMembers(storylineId, this.#members(storylineId).filter((m) => m.node_id !== nodeId))
      return null
    },
    reorder_storyline_nodes: ({ storylineId, nodeIds }) => {
      const members = this.#members(storylineId)
      const ordered = nodeIds
        .map((id) => members.find((m) => m.node_id === id))
        .filter((m): m is StorylineNode => m !== undefined)
      this.#setMembers(storylineId, ordered)
      return null
    },

    create_workspace: ({ input }) => {
      if (this.workspaces.has(input.id)) throw 'Database error: UNIQUE constraint failed: workspaces.id'
      return this.addWorkspace({ id: input.id, name: input.name, color: input.color ?? null })
    },
    rename_workspace: ({ id, newName }) => this.#touchWorkspace(id, { name: newName }),
    set_workspace_vault_path: ({ id, vaultPath }) => this.#touchWorkspace(id, { vault_path: vaultPath ?? null }),
    set_workspace_sync: ({ id, syncEnabled }) => this.#touchWorkspace(id, { sync_enabled: syncEnabled }),
    // As the native side: with files, only the live notes' own "*.md" files inside the vault go.
    delete_workspace: ({ id, deleteFiles }) => {
      const vault = this.#vaultOf(id)
      const notes = [...this.nodes.values()].filter((n) => n.workspace_id === id)
      if (deleteFiles) {
        for (const n of notes) {
          const path = n.file_path
          if (n.deleted_at !== null || !path || !this.files.has(path)) continue
          if (vault && path.endsWith('.md') && isInside(path, vault)) this.files.delete(path)
        }
      }
      const gone = new Set(notes.map((n) => n.id))
      for (const [edgeId, e] of this.edges) {
        if (gone.has(e.source_node_id) || gone.has(e.target_node_id)) this.edges.delete(edgeId)
      }
      for (const nodeId of gone) this.nodes.delete(nodeId)
      for (const [storylineId, s] of this.storylines) {
        if (s.workspace_id === id) this.storylines.delete(storylineId)
      }
      const kept = this.memberships.filter((m) => this.storylines.has(m.storyline_id) && !gone.has(m.node_id))
      this.memberships.splice(0, this.memberships.length, ...kept)
      for (const [themeId, t] of this.themes) {
        if (t.workspace_id === id) this.themes.set(themeId, { ...t, workspace_id: null })
      }
      this.workspaces.delete(id)
      return null
    },
    acquire_edit_lock: ({ nodeId }) => {
      if (this.locks.has(nodeId)) return null
      const node = this.#liveNode(nodeId)
      const path = node.file_path
      if (!path || !this.files.has(path)) return null
      if ([...this.locks.values()].includes(path)) throw 'File is being edited in another application'
      this.locks.set(nodeId, path)
      return null
    },
    release_edit_lock: ({ nodeId }) => {
      this.locks.delete(nodeId)
      return null
    },
    check_file_available: ({ path }) => {
      if (!this.files.has(path)) return true
      this.#pathGuard(path)
      return ![...this.locks.values()].includes(path)
    },
    // The bridge is stopped in a fresh process; tests that need it running answer through `handle`.
    get_mcp_status: () => ({ running: false, port: null, pending_connections: 0 }),
    get_mcp_trusted_count: () => this.mcpTrustedClients,
    forget_mcp_trusted_clients: () => {
      const forgotten = this.mcpTrustedClients
      this.mcpTrustedClients = 0
      return forgotten
    },
    get_workspaces: () => [...this.workspaces.values()].sort((a, b) => a.created_at - b.created_at),
    get_workspace: ({ id }) => this.workspaces.get(id) ?? null,
    // The fake has no notifier: a workspace's vault folder (which the fake takes to exist even
    // while empty) starts nothing; any other path it knows (a file, a folder holding one) is refused.
    watch_vault: ({ path }) => {
      const known =
        this.files.has(path) ||
        [...this.files.keys()].some((f) => isInside(f, path)) ||
        [...this.workspaces.values()].some((w) => w.vault_path === path)
      if (!known) throw 'Vault path does not exist'
      if (![...this.workspaces.values()].some((w) => w.vault_path === path)) {
        throw 'Access denied: path is not within any workspace vault'
      }
      this.watchedVault = path
      return null
    },
    stop_watching: () => {
      this.watchedVault = null
      return null
    },
    read_file_content: ({ path }) => {
      this.#pathGuard(path)
      this.#readLockGuard(path)
      return this.files.get(path)!
    },
    read_file_with_checksum: ({ path }) => {
      this.#pathGuard(path)
      this.#readLockGuard(path)
      const content = this.files.get(path)!
      return { content, checksum: this.#checksum(content) }
    },

    // The vault synchronisation over `files`, as the native commands do it over the disk. The
    // fake holds no folders of their own (a folder is there while a file is in it), no links and
    // no text that is not UTF-8, and walks files in the order they were added, where the native
    // walk takes the order the file system lists them in.
    import_vault: ({ path, workspaceId, deleteOriginals }) => {
      if (!this.#hasEntry(path)) throw 'Vault path does not exist'
      const imported: Node[] = []
      const skipped: { path: string; reason: string }[] = []
      const removals: { path: string; text: string }[] = []
      for (const file of this.#markdownFiles(path)) {
        const row = [...this.nodes.values()].find((n) => n.file_path === file)
        if (row && row.deleted_at === null) continue // counted as held, not skipped
        if (row) this.#dropNodeRow(row.id)
        if ([...this.locks.values()].includes(file)) {
          skipped.push({ path: file, reason: 'File is locked by another application' })
          continue
        }
        if (workspaceId !== null && !this.workspaces.has(workspaceId)) {
          skipped.push({ path: file, reason: foreignKeyText })
          continue
        }
        const text = this.files.get(file)!
        const n = imported.length
        imported.push(
          this.addNode({
            title: this.#stem(file) || 'Untitled',
            file_path: deleteOriginals ? null : file,
            markdown_content: text,
            checksum: deleteOriginals ? null : this.#checksum(text),
            canvas_x: (n % 5) * 250 + 100,
            canvas_y: Math.floor(n / 5) * 250 + 100,
            workspace_id: workspaceId,
          }),
        )
        if (deleteOriginals) removals.push({ path: file, text })
      }
      // Only this call's notes: a link to a note held before waits as a pending link.
      const index = new TitleIndex(imported)
      for (const note of imported) this.#syncEdges(note.id, extractWikilinkTargets(note.markdown_content!), index)
      this.#deduplicateEdges()
      // Only a file that still holds what was imported goes.
      for (const removal of removals) {
        if (this.files.get(removal.path) === removal.text) this.files.delete(removal.path)
      }
      return { nodes: imported, skipped }
    },
    refresh_workspace: ({ workspaceId }) => {
      const notes = this.#liveNotesInOrder()
      let index: TitleIndex | null = null
      let updated = 0
      for (const note of notes) {
        if (note.workspace_id !== workspaceId || !note.file_path) continue
        const text = this.#readVaultFile(note.file_path)
        if (text === null) continue
        const checksum = this.#checksum(text)
        if (note.checksum === checksum) continue
        this.#touch(note.id, { markdown_content: text, checksum })
        index ??= new TitleIndex(notes)
        this.#syncEdges(note.id, extractWikilinkTargets(text), index)
        updated++
      }
      return updated
    },
    link_nodes_to_files: ({ workspaceId, vaultPath }) => {
      if (!this.#hasEntry(vaultPath)) throw 'Vault path does not exist'
      const needing = this.#liveNotesInOrder().filter(
        (n) => n.workspace_id === workspaceId && (!n.file_path || !this.#hasEntry(n.file_path)),
      )
      const byKey = new Map<string, string>()
      for (const file of this.#markdownFiles(vaultPath)) byKey.set(lowerCase(this.#stem(file)), file)
      let linked = 0
      for (const note of needing) {
        const file = byKey.get(lowerCase(note.title))
        if (file === undefined) continue
        const text = this.#readVaultFile(file)
        if (text === null) continue
        // Typed text is never replaced: only an empty note, or one holding the file's text with or
        // without its front matter, is bound.
        const content = note.markdown_content
        if (content !== null && content !== '' && content !== text && content !== stripFrontMatter(text)) continue
        if ([...this.nodes.values()].some((n) => n.id !== note.id && n.file_path === file)) continue // unique path
        this.#touch(note.id, { file_path: file, markdown_content: text, checksum: this.#checksum(text) })
        linked++
      }
      return linked
    },
    sync_missing_files: ({ workspaceId, vaultPath }) => {
      if (!this.#hasEntry(vaultPath)) throw 'Vault path does not exist'
      // A deleted note comes back when its file is there, with the file's text when that changed.
      for (const note of [...this.nodes.values()]) {
        if (note.deleted_at === null || note.workspace_id !== workspaceId || note.file_path === null) continue
        const text = this.#readVaultFile(note.file_path)
        if (text === null) continue
        const checksum = this.#checksum(text)
        const change = note.checksum === checksum ? {} : { markdown_content: text, checksum, updated_at: now() }
        this.nodes.set(note.id, { ...note, ...change, deleted_at: null })
      }
      const live = this.#liveNotesInOrder()
      const mine = live.filter((n) => n.workspace_id === workspaceId)
      const known = new Set(mine.map((n) => n.file_path).filter((p) => p !== null))
      let place = mine.length // a file that cannot be read takes no place, a failed insert does
      const created: Node[] = []
      for (const file of this.#markdownFiles(vaultPath)) {
        if (known.has(file)) continue
        const text = this.#readVaultFile(file)
        if (text === null) continue
        const at = place++
        const taken = [...this.nodes.values()].some((n) => n.file_path === file)
        if (!this.workspaces.has(workspaceId) || taken) continue
        const note = this.addNode({
          title: this.#stem(file) || 'Untitled',
          file_path: file,
          markdown_content: text,
          checksum: this.#checksum(text),
          canvas_x: (at % 5) * 250 + 100,
          canvas_y: Math.floor(at / 5) * 200 + 100,
          workspace_id: workspaceId,
        })
        live.push(note)
        this.#syncEdges(note.id, extractWikilinkTargets(text), new TitleIndex(live))
        this.#resolvePending(note)
        created.push(note)
      }
      return created
    },

    get_themes: () =>
      [...this.themes.values()].sort(
        (a, b) => b.is_builtin - a.is_builtin || a.name.localeCompare(b.name),
      ),
    create_theme: ({ input }) => {
      if (!input.yaml_content.includes('name:')) throw 'Invalid theme YAML: YAML parse error: missing field `name`'
      if ([...this.themes.values()].some((t) => t.name === input.name)) {
        throw `Theme with name '${input.name}' already exists`
      }
      const t = now()
      const theme: Theme = {
        id: newId(),
        name: input.name,
        display_name: input.display_name,
        yaml_content: input.yaml_content,
        is_builtin: 0,
        workspace_id: input.workspace_id ?? null,
        created_at: t,
        updated_at: t,
      }
      this.themes.set(theme.id, theme)
      return theme
    },
    update_theme: ({ input }) => {
      const theme = this.themes.get(input.id)
      if (!input.yaml_content.includes('name:')) throw 'Invalid theme YAML: YAML parse error: missing field `name`'
      if (!theme) throw 'Theme not found'
      if (theme.is_builtin === 1) throw 'Cannot modify built-in themes'
      this.themes.set(theme.id, {
        ...theme,
        yaml_content: input.yaml_content,
        display_name: input.display_name,
        updated_at: now(),
      })
      return null
    },
    // The bytes are checked before the dialog opens, with the native side's argument text.
    save_export_file: ({ data }) => {
      const invalid = 'invalid args `data` for command `save_export_file`'
      for (const value of data) {
        if (!Number.isInteger(value)) throw `${invalid}: invalid type: floating point \`${value}\`, expected u8`
        if (value < 0 || value > 255) throw `${invalid}: invalid value: integer \`${value}\`, expected u8`
      }
      const target = this.saveDialogAnswer
      if (target === null) return null
      this.savedExports.set(target, Uint8Array.from(data))
      return target
    },
    delete_theme: ({ id }) => {
      const theme = this.themes.get(id)
      if (!theme || theme.is_builtin === 1) return false
      return this.themes.delete(id)
    },
    validate_theme_yaml: ({ yamlContent }) => {
      if (!yamlContent.includes('name:')) throw 'YAML parse error: missing field `name`'
      return true
    },

    // The real engine's PDF starts with these bytes; what follows is the engine's own business.
    compile_typst_pdf: () => [37, 80, 68, 70],

    // The PDF commands behind the path guard; a file that is no PDF is refused as the parsers refuse it.
    extract_pdf_text: ({ path }) => this.#readPdf(path, 'PDF extraction failed: not a readable PDF document').text,
    extract_pdf_annotations: ({ path }) =>
      this.#readPdf(path, `Failed to load PDF: ${path}: unable to find trailer dictionary while recovering damaged file`)
        .annotations,

    // OKF: the notes of one workspace (null: those without one), as the native selection makes them.
    survey_okf_backfill: ({ workspaceId }) => {
      const report: OkfBackfillReport = {
        total_nodes: 0, without_file: 0, already_conformant: 0, would_add: 0, unreadable: 0, would_add_titles: [],
      }
      for (const note of this.#okfNotes(workspaceId)) {
        report.total_nodes++
        const state = this.#backfillState(note)
        if (state === 'none') report.without_file++
        else if (state === 'unreadable') report.unreadable++
        else if (state === 'conformant') report.already_conformant++
        else {
          report.would_add++
          report.would_add_titles.push(note.title)
        }
      }
      return report
    },
    apply_okf_backfill: ({ workspaceId }) => {
      let written = 0
      for (const note of this.#okfNotes(workspaceId)) {
        if (this.#backfillState(note) !== 'add') continue
        const path = note.file_path!
        const text = this.files.get(path)!.replace(/^\uFEFF/, '')
        this.files.set(path, `---\ntype: Note\ntitle: ${note.title}\n---\n${text}`)
        written++
      }
      return written
    },
    export_okf_bundle: ({ workspaceId }) => {
      const folder = this.exportFolder()
      if (folder === null) return null
      if (!folder.startsWith('/') || folder.includes('\0')) throw `Unusable export folder: not a local path: ${folder}`
      if (!this.#hasEntry(folder) || this.files.has(folder)) throw 'Target folder does not exist'
      if (workspaceId !== null && !this.workspaces.has(workspaceId)) throw 'Workspace not found'
      const count = this.#okfNotes(workspaceId).filter(
        (n) => n.node_type !== 'tag' && (n.markdown_content ?? '').trim() !== '',
      ).length
      // Each export makes a folder of its own: the name, else the first free "{name}-{n}" from 2.
      const base = `${folder.replace(/\/$/, '')}/${this.#okfBundleName(workspaceId)}`
      let path = base
      const taken = (p: string) => this.#hasEntry(p) || this.okfBundles.some((b) => b.path === p)
      for (let n = 2; taken(path); n++) path = `${base}-${n}`
      this.okfBundles.push({ folder, workspaceId, count, path })
      return { count, path }
    },
    secret_get: ({ name }) => {
      if (!/^[a-z0-9._-]{1,64}$/.test(name)) throw `Invalid secret name: ${name}`
      return this.secrets.get(name) ?? null
    },
    secret_set: ({ name, value }) => {
      if (value === '') this.secrets.delete(name)
      else this.secrets.set(name, value)
      return null
    },
    secret_delete: ({ name }) => this.secrets.delete(name),
  }

  // The bundle folder's name as the native export makes it from the workspace's name: the
  // characters a file name cannot hold become spaces, runs of white space one "-", the ends lose
  // "-" and ".", and all is lower-cased. Names past 100 bytes are not cut here.
  #okfBundleName(workspaceId: string | null): string {
    if (workspaceId === null) return 'default-okf'
    const name = this.workspaces.get(workspaceId)!.name
    const words = name.replace(/["*/:<>?\\|\u0000-\u001f\u007f-\u009f]/g, ' ').split(/\s+/).filter((w) => w !== '')
    const base = words.join('-').replace(/^[-.]+|[-.]+$/g, '')
    return `${(base === '' ? 'untitled' : base).toLowerCase()}-okf`
  }

  // What the native walk of a vault lists under `folder` (the path itself when it names a file):
  // entries below it whose names begin with "." are left out with what they hold, and only
  // "*.md" files are kept, but not readme.md or claude.md in any case of letters.
  #markdownFiles(folder: string): string[] {
    const isNote = (name: string) =>
      name.length > 3 && name.endsWith('.md') && !name.startsWith('.') &&
      !['readme.md', 'claude.md'].includes(name.replace(/[A-Z]/g, (c) => c.toLowerCase()))
    if (this.files.has(folder)) return isNote(folder.slice(folder.lastIndexOf('/') + 1)) ? [folder] : []
    const base = folder.endsWith('/') ? folder : `${folder}/`
    return [...this.files.keys()].filter((path) => {
      if (!path.startsWith(base)) return false
      const parts = path.slice(base.length).split('/')
      return parts.every((part) => !part.startsWith('.')) && isNote(parts[parts.length - 1]!)
    })
  }

  // A file or a folder holding one, as the native stat finds either.
  #okfNotes(workspaceId: string | null): Node[] {
    return [...this.nodes.values()].filter((n) => n.deleted_at === null && (n.workspace_id ?? null) === workspaceId)
  }

  // Only files inside a workspace vault are read or written by the backfill.
  #backfillState(note: Node): 'none' | 'unreadable' | 'conformant' | 'add' {
    if (!note.file_path) return 'none'
    const inVault = [...this.workspaces.values()].some((w) => w.vault_path && isInside(note.file_path!, w.vault_path))
    const text = inVault ? this.files.get(note.file_path) : undefined
    if (text === undefined) return 'unreadable'
    return /^\uFEFF?---\r?\n/.test(text) ? 'conformant' : 'add'
  }

  #readPdf(path: string, refusal: string): { text: string; annotations: PdfAnnotation[] } {
    this.#pathGuard(path)
    if (!this.files.get(path)!.startsWith('%PDF-')) throw refusal
    // The extraction ends a page with a form feed: a blank page reads as just that.
    return this.pdfs.get(path) ?? { text: '\f', annotations: [] }
  }

  #hasEntry(path: string): boolean {
    return path !== '' && (this.files.has(path) || [...this.files.keys()].some((f) => isInside(f, path)))
  }

  // The file's text for the vault steps, or null when it cannot be read (none, or under an edit lock).
  #readVaultFile(path: string): string | null {
    if (!this.files.has(path) || [...this.locks.values()].includes(path)) return null
    return this.files.get(path)!
  }

  // The file's name without its last extension.
  #stem(path: string): string {
    const name = path.slice(path.lastIndexOf('/') + 1)
    const dot = name.lastIndexOf('.')
    return dot <= 0 ? name : name.slice(0, dot)
  }

  // The live notes in the native order of `get_nodes` (z_index, then creation).
  #liveNotesInOrder(): Node[] {
    return [...this.nodes.values()]
      .filter((n) => n.deleted_at === null)
      .sort((a, b) => a.z_index - b.z_index || a.created_at - b.created_at)
  }

  // A row deleted for good, with what refers to it (its edges and storyline places).
  #dropNodeRow(id: string): void {
    this.nodes.delete(id)
    for (const [edgeId, e] of this.edges) {
      if (e.source_node_id === id || e.target_node_id === id) this.edges.delete(edgeId)
    }
    const kept = this.memberships.filter((m) => m.node_id !== id)
    this.memberships.splice(0, this.memberships.length, ...kept)
  }

  // The native save of a note's text: into its file when that sits in a synchronised vault
  // (its own workspace's, or any one for a note without workspace), else into the row only.
  #saveContent(id: string, content: string): string | null {
    const node = this.nodes.get(id)
    if (!node) return null
    const path = node.file_path
    if (path === null || !this.files.has(path) || !this.#syncedVaultRoots(node).some((root) => isInside(path, root))) {
      this.#touch(id, { markdown_content: content })
      return null
    }
    const checksum = this.#checksum(content)
    this.files.set(path, content)
    this.#touch(id, { markdown_content: content, checksum })
    return checksum
  }

  #syncedVaultRoots(node: Node): string[] {
    const candidates = node.workspace_id
      ? [this.workspaces.get(node.workspace_id)].filter((w): w is Workspace => w !== undefined)
      : [...this.workspaces.values()]
    return candidates.filter((w) => w.sync_enabled && w.vault_path !== null).map((w) => w.vault_path!)
  }

  // The file follows the title when it sits in a synchronised vault and the new name is free;
  // the new path, or null when nothing was renamed.
  #renameNoteFile(note: Node): string | null {
    const path = note.file_path
    if (path === null || !this.#syncedVaultRoots(note).some((root) => isInside(path, root))) return null
    if (!this.files.has(path)) return null
    const slash = path.lastIndexOf('/')
    const name = sanitizeFileName(note.title)
    if (path.slice(slash + 1) === name) return null
    const target = `${path.slice(0, slash)}/${name}`
    if (this.files.has(target)) return null
    this.files.set(target, this.files.get(path)!)
    this.files.delete(path)
    this.nodes.set(note.id, { ...note, file_path: target, checksum: note.checksum ?? this.#checksum(this.files.get(target)!) })
    return target
  }

  // The live notes in the order of the native title rows (z_index, then creation).
  #titleIndex(): TitleIndex {
    return new TitleIndex(
      [...this.nodes.values()]
        .filter((n) => n.deleted_at === null)
        .sort((a, b) => a.z_index - b.z_index || a.created_at - b.created_at),
    )
  }

  // A new wikilink edge unless one with the same ends exists or a note is gone from the table.
  #insertWikilinkEdge(source: string, target: string): boolean {
    if (!this.nodes.has(source) || !this.nodes.has(target)) return false
    const taken = [...this.edges.values()].some(
      (e) => e.source_node_id === source && e.target_node_id === target && e.link_type === 'wikilink',
    )
    if (taken) return false
    this.addEdge({ source_node_id: source, target_node_id: target, link_type: 'wikilink' })
    return true
  }

  // One note's outgoing wikilink edges rebuilt from its targets; any edge with a note stands in
  // for a link to it. A removed edge that was the merged form of links both ways gives the other
  // note its own edge back while its text still links this one. The number created.
  #syncEdges(noteId: string, targets: readonly string[], index: TitleIndex): number {
    const touching = [...this.edges.values()].filter((e) => e.source_node_id === noteId || e.target_node_id === noteId)
    const neighbours = new Set(touching.map((e) => (e.source_node_id === noteId ? e.target_node_id : e.source_node_id)))
    const outgoing = touching.filter((e) => e.link_type === 'wikilink' && e.source_node_id === noteId)
    const resolved = resolveWikilinkTargets(index, noteId, targets)
    const kept = this.pending.filter((p) => p.source !== noteId)
    this.pending.splice(0, this.pending.length, ...kept)
    for (const key of resolved.unresolvedKeys) this.pending.push({ source: noteId, key })
    let created = 0
    for (const linked of resolved.linkedIds) {
      if (neighbours.has(linked)) continue
      if (this.#insertWikilinkEdge(noteId, linked)) created++
    }
    const linked = new Set(resolved.linkedIds)
    for (const e of outgoing) {
      if (linked.has(e.target_node_id)) continue
      this.edges.delete(e.id)
      if (e.target_node_id !== noteId) this.#restoreLinkBack(e.target_node_id, noteId, index)
    }
    return created
  }

  #restoreLinkBack(targetId: string, noteId: string, index: TitleIndex): void {
    const target = this.nodes.get(targetId)
    if (!target || target.deleted_at !== null) return
    const resolved = resolveWikilinkTargets(index, targetId, extractWikilinkTargets(target.markdown_content ?? ''))
    if (!resolved.linkedIds.includes(noteId)) return
    for (const e of this.edges.values()) {
      const touchesTarget = e.source_node_id === targetId || e.target_node_id === targetId
      if (touchesTarget && (e.source_node_id === noteId || e.target_node_id === noteId)) return
    }
    this.#insertWikilinkEdge(targetId, noteId)
  }

  // The notes whose links waited for this note's title or folder key get their edges now.
  #resolvePending(note: Node): void {
    const sources: string[] = []
    for (const key of nodeLinkKeys(note.title, note.file_path)) {
      for (const p of this.pending) {
        if (p.key === key && p.source !== note.id && !sources.includes(p.source)) sources.push(p.source)
      }
    }
    if (sources.length === 0) return
    const index = this.#titleIndex()
    for (const id of sources) {
      const source = this.nodes.get(id)
      if (!source || source.deleted_at !== null) continue
      this.#syncEdges(id, extractWikilinkTargets(source.markdown_content ?? ''), index)
    }
  }

  // As the native pair of statements: first the smaller id of each pair of opposite "wikilink"
  // edges becomes undirected, then the larger id goes where its partner is undirected. The count
  // is of the edges deleted.
  #mergeMutualWikilinks(): number {
    const ends = (source: string, target: string) => JSON.stringify([source, target])
    const byEnds = () => {
      const map = new Map<string, Edge[]>()
      for (const e of this.edges.values()) {
        if (e.link_type !== 'wikilink') continue
        const key = ends(e.source_node_id, e.target_node_id)
        map.set(key, [...(map.get(key) ?? []), e])
      }
      return map
    }
    const before = byEnds()
    for (const list of before.values()) {
      for (const e1 of list) {
        const partners = before.get(ends(e1.target_node_id, e1.source_node_id)) ?? []
        if (partners.some((e2) => e1.id < e2.id)) this.edges.set(e1.id, { ...e1, directed: false })
      }
    }
    const after = byEnds()
    const doomed: string[] = []
    for (const list of after.values()) {
      for (const e2 of list) {
        const partners = after.get(ends(e2.target_node_id, e2.source_node_id)) ?? []
        if (partners.some((e1) => e1.id < e2.id && !e1.directed)) doomed.push(e2.id)
      }
    }
    for (const id of doomed) this.edges.delete(id)
    return doomed.length
  }

  // Of each source, target and link type the oldest edge stays (created_at, then id).
  #deduplicateEdges(): number {
    const kept = new Map<string, Edge>()
    const doomed: string[] = []
    const order = [...this.edges.values()].sort(
      (a, b) => a.created_at - b.created_at || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0),
    )
    for (const e of order) {
      const key = JSON.stringify([e.source_node_id, e.target_node_id, e.link_type])
      if (kept.has(key)) doomed.push(e.id)
      else kept.set(key, e)
    }
    for (const id of doomed) this.edges.delete(id)
    return doomed.length
  }

  #edgeChange(id: string, change: Partial<Edge>): null {
    const edge = this.edges.get(id)
    if (edge) this.edges.set(id, { ...edge, ...change })
    return null
  }

  #members(storylineId: string): StorylineNode[] {
    return this.memberships
      .filter((m) => m.storyline_id === storylineId)
      .sort((a, b) => a.sequence_order - b.sequence_order)
  }

  #setMembers(storylineId: string, members: StorylineNode[]): void {
    const others = this.memberships.filter((m) => m.storyline_id !== storylineId)
    this.memberships.splice(0, this.memberships.length, ...others)
    members.forEach((m, i) => this.memberships.push({ ...m, sequence_order: i }))
  }
}

// The bridge caches the shell object for the page's life, so the global stays one stable object
// that forwards to whichever fake the current test installed.
let current: FakeNative | undefined

const forwardingShell: KavexShellGlobal = {
  invoke: (cmd, args) => active().shell.invoke(cmd, args),
  listen: (event, handler) => active().shell.listen(event, handler),
  openWithSystem: (path, openWith) => active().shell.openWithSystem(path, openWith),
  createChannel: (onmessage) => active().shell.createChannel(onmessage),
}

function active(): FakeNative {
  if (!current) throw 'Desktop shell is not available'
  return current
}

/** Installs a fresh fake native in place of the shell's injected object and returns it. */
export function installFakeNative(): FakeNative {
  current = new FakeNative()
  Reflect.set(window, '__KAVEX__', forwardingShell)
  return current
}

export function uninstallFakeNative(): void {
  current = undefined
  Reflect.deleteProperty(window, '__KAVEX__')
}
