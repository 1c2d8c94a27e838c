// The native bridge: the only module that calls the desktop shell. Stores and services call these
// functions; components never import the bridge.

import type {
  BuiltinCommandName,
  BuiltinCommands,
  CommandArgs,
  CommandName,
  CommandResult,
  EventName,
  Events,
  FileWithChecksum,
  McpStatus,
  Node,
  OkfBackfillReport,
  OkfExport,
  OpenDialogOptions,
  PdfAnnotation,
  UpdateMetadata,
  Workspace,
} from './contracts'
import { createLogger } from './logger'
import {
  hasShellGlobal,
  loadCommandInterface,
  loadEventInterface,
  loadOpener,
  type ShellChannel,
  type ShellCommandInterface,
  type ShellEventInterface,
  type ShellOpener,
} from './shell'

// Filled by the first successful load and kept for the life of the page; a failed load leaves the
// slot empty so the next call tries again.
let commandSlot: ShellCommandInterface | undefined
let eventSlot: ShellEventInterface | undefined
let openerSlot: ShellOpener | undefined

const log = createLogger('Bridge')

export function shellUnavailableText(command: string): string {
  return `Desktop shell is not available: cannot run ${command}`
}

type ArgsParam<K extends CommandName> =
  Record<string, never> extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>]

/**
 * Calls a native command. Resolves with its JSON result (null for commands without one) or rejects
 * with the command's error text, unchanged.
 */
export async function invoke<K extends CommandName>(
  command: K,
  ...[args]: ArgsParam<K>
): Promise<CommandResult<K>> {
  return (await callShell(command, args ?? {})) as CommandResult<K>
}

// `use` names what needed the shell, for the failure text.
async function commandInterface(use: string): Promise<ShellCommandInterface> {
  if (!commandSlot) {
    try {
      commandSlot = await loadCommandInterface()
    } catch {
      // A text, like every native failure, so callers handle both the same way.
      throw shellUnavailableText(use)
    }
  }
  return commandSlot
}

// A loaded interface is called at once: the call reaches the shell before the caller's next step.
async function callShell(command: string, args: Record<string, unknown>): Promise<unknown> {
  return (commandSlot ?? (await commandInterface(command))).invoke(command, args)
}

/**
 * A channel for a command's channel argument: each message the native side sends on it reaches
 * `onmessage`, in order. Put the returned object itself into the arguments, never a copy: the
 * shell's object turns into the shell's reference to it when the call is sent.
 */
export async function createChannel<T>(onmessage: (message: T) => void): Promise<ShellChannel<T>> {
  return (commandSlot ?? (await commandInterface('createChannel'))).createChannel(onmessage)
}

async function invokeBuiltin<K extends BuiltinCommandName>(
  command: K,
  args: BuiltinCommands[K]['args'],
): Promise<BuiltinCommands[K]['result']> {
  return (await callShell(command, args)) as BuiltinCommands[K]['result']
}

/** Sets the web view's page zoom factor; anything but a finite number above 0 is refused here. */
export async function setWebviewZoom(value: number): Promise<null> {
  if (!Number.isFinite(value) || value <= 0) throw `invalid zoom level ${value}: it must be above 0`
  return invokeBuiltin('plugin:webview|set_webview_zoom', { value })
}

/** Whether the window is fullscreen now. */
export const isFullscreen = (): Promise<boolean> => invokeBuiltin('plugin:window|is_fullscreen', {})

/** The window's scale factor now; it changes when the window moves to another screen. */
export const windowScaleFactor = (): Promise<number> => invokeBuiltin('plugin:window|scale_factor', {})

/** The system clipboard's text; rejects with "The clipboard holds no text" when it holds none. */
export const readClipboardText = (): Promise<string> => invokeBuiltin('plugin:clipboard-manager|read_text', {})

/** Puts `text` on the system clipboard. */
export const writeClipboardText = (text: string): Promise<null> =>
  invokeBuiltin('plugin:clipboard-manager|write_text', { text })

/**
 * The platform's file chooser: the chosen path, the chosen paths with `multiple`, or null when the
 * user cancelled.
 */
export function openDialog(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>
export function openDialog(options?: OpenDialogOptions & { multiple?: false }): Promise<string | null>
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invokeBuiltin('plugin:dialog|open', { options })
}

/** One folder chosen by the user, or null when the choice was cancelled. */
export const chooseFolder = (title: string): Promise<string | null> =>
  openDialog({ directory: true, multiple: false, title })

/** The product version fixed at build time, as text. */
export const appVersion = (): Promise<string> => invokeBuiltin('plugin:app|version', {})

/**
 * The newer version the update manifest announces, or null when there is none; rejects when no
 * answer can be had (and always on a platform without the self-updater).
 */
export const checkForAppUpdate = (): Promise<UpdateMetadata | null> => invokeBuiltin('plugin:updater|check', {})

/**
 * Downloads, verifies and installs the update whose handle `rid` a check returned; resolves once the
 * installer has it. `onEvent` (from `createChannel`) receives the download's progress.
 */
export const downloadAndInstallUpdate = (rid: number, onEvent: ShellChannel<unknown>): Promise<null> =>
  invokeBuiltin('plugin:updater|download_and_install', { rid, onEvent })

/** Restarts the application. */
export const restartApp = (): Promise<null> => invokeBuiltin('plugin:process|restart', {})

/** Subscribes to a native event; the handler gets the payload only. Resolves with the unsubscriber. */
export async function listen<E extends EventName>(
  event: E,
  handler: (payload: Events[E]) => void,
): Promise<() => void> {
  if (!eventSlot) {
    try {
      eventSlot = await loadEventInterface()
    } catch {
      return () => {}
    }
  }
  return eventSlot.listen(event, (envelope) => handler(envelope.payload as Events[E]))
}

export function isDesktopShell(): boolean {
  return typeof window !== 'undefined' && hasShellGlobal()
}

const externalSchemes = new Set(['http:', 'https:', 'mailto:', 'tel:'])
// The shell's address parser refuses a "%" that does not start an escape; the page's parser keeps
// such a "%" as it is.
const brokenEscape = /%(?![0-9A-Fa-f]{2})/

/**
 * The address handed to the shell for `url`, or null when it is not an absolute http, https (both
 * with a host), mailto or tel URL. The page's parser reads `https:example.org` or `http:\\a/b` as a
 * browser would; the shell gets that reading, never the raw text, and its own rule is applied here.
 */
export function externalHref(url: string): string | null {
  let parsed: URL
  try {
    parsed = new URL(url)
  } catch {
    return null
  }
  if (!externalSchemes.has(parsed.protocol)) return null
  if ((parsed.protocol === 'http:' || parsed.protocol === 'https:') && parsed.hostname === '') return null
  if (brokenEscape.test(parsed.href)) return null
  return parsed.href
}

/** True for absolute http, https, mailto and tel URLs: the only links handed outside the page. */
export function isExternalUrlAllowed(url: string): boolean {
  return externalHref(url) !== null
}

/**
 * Opens a link with the system, or in a new page window outside the shell. Any other scheme
 * (javascript:, file:, the shell's own) could run code or reach local files, so it is refused.
 * Inside the shell nothing falls back to the page's window opening: the shell opens no window.
 */
export async function openExternal(url: string): Promise<void> {
  const href = externalHref(url)
  if (href === null) {
    log.warn('Refused to open a link that is not an absolute http, https, mailto or tel URL')
    return
  }
  if (isDesktopShell()) {
    try {
      if (!openerSlot) openerSlot = await loadOpener()
      await openerSlot.openWithSystem(href, null)
    } catch (e) {
      log.warn(`The system could not open the link: ${errorText(e)}`)
    }
    return
  }
  window.open(href, '_blank')
}

/** The text of a command failure, whatever form it arrived in. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}

// Thin wrappers: one invoke each, results passed through unless noted.

export const readTextFile = (path: string): Promise<string> => invoke('read_file_content', { path })

export const readTextFileWithChecksum = (path: string): Promise<FileWithChecksum> =>
  invoke('read_file_with_checksum', { path })

/** Resolves with the saved path, or null when the user cancelled the save dialog. */
export const saveExportFile = (
  bytes: Uint8Array | readonly number[],
  suggestedName: string,
  extension: string,
): Promise<string | null> =>
  invoke('save_export_file', { data: Array.from(bytes), suggestedName, extension })

export async function compileTypstPdf(source: string): Promise<Uint8Array> {
  return Uint8Array.from(await invoke('compile_typst_pdf', { source }))
}

export const extractPdfText = (path: string): Promise<string> => invoke('extract_pdf_text', { path })

export const extractPdfAnnotations = (path: string): Promise<PdfAnnotation[]> =>
  invoke('extract_pdf_annotations', { path })

export const refreshWorkspace = (workspaceId: string | null): Promise<number> =>
  invoke('refresh_workspace', { workspaceId })

export const checkFileAvailable = (path: string): Promise<boolean> =>
  invoke('check_file_available', { path })

export const acquireEditLock = (nodeId: string): Promise<null> =>
  invoke('acquire_edit_lock', { nodeId })

export const releaseEditLock = (nodeId: string): Promise<null> =>
  invoke('release_edit_lock', { nodeId })

export const setWorkspaceSync = (id: string, syncEnabled: boolean): Promise<null> =>
  invoke('set_workspace_sync', { id, syncEnabled })

export const setWorkspaceVaultPath = (id: string, vaultPath: string | null): Promise<null> =>
  invoke('set_workspace_vault_path', { id, vaultPath })

export const getWorkspace = (id: string): Promise<Workspace | null> => invoke('get_workspace', { id })

export const createNodeFromFile = (filePath: string, workspaceId: string | null): Promise<Node> =>
  invoke('create_node_from_file', { filePath, workspaceId })

export const syncNodeWikilinks = (nodeId: string): Promise<number> =>
  invoke('sync_node_wikilinks', { nodeId })

export const syncAllWikilinks = (workspaceId: string | null): Promise<number> =>
  invoke('sync_all_wikilinks', { workspaceId })

export const syncMissingFiles = (workspaceId: string, vaultPath: string): Promise<Node[]> =>
  invoke('sync_missing_files', { workspaceId, vaultPath })

export const linkNodesToFiles = (workspaceId: string, vaultPath: string): Promise<number> =>
  invoke('link_nodes_to_files', { workspaceId, vaultPath })

export const exportNodesToFiles = (workspaceId: string): Promise<number> =>
  invoke('export_nodes_to_files', { workspaceId })

export const surveyOkfBackfill = (workspaceId: string | null): Promise<OkfBackfillReport> =>
  invoke('survey_okf_backfill', { workspaceId })

export const applyOkfBackfill = (workspaceId: string | null): Promise<number> =>
  invoke('apply_okf_backfill', { workspaceId })

/** Resolves with what was exported and where, or null when the folder choice was cancelled. */
export const exportOkfBundle = (workspaceId: string | null): Promise<OkfExport | null> =>
  invoke('export_okf_bundle', { workspaceId })

// The MCP bridge. Each resolves or fails with the native side's own text.
export const startMcpServer = (): Promise<number> => invoke('start_mcp_server', {})
export const stopMcpServer = (): Promise<null> => invoke('stop_mcp_server', {})
export const getMcpStatus = (): Promise<McpStatus> => invoke('get_mcp_status', {})
export const approveMcpConnection = (connectionId: string, approved: boolean): Promise<null> =>
  invoke('approve_mcp_connection', { connectionId, approved })
export const sendMcpResponse = (connectionId: string, response: string): Promise<null> =>
  invoke('send_mcp_response', { connectionId, response })
export const getMcpTrustedCount = (): Promise<number> => invoke('get_mcp_trusted_count', {})
export const forgetMcpTrustedClients = (): Promise<number> => invoke('forget_mcp_trusted_clients', {})
