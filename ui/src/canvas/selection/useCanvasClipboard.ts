// Copying cards to the system clipboard as a JSON payload, and pasting them back; other text is
// pasted as one note, and a bare DOI as the note of its paper.

import type { CreateEdgeInput, CreateNodeInput, Edge, Node } from '../../bridge/contracts'
import { readClipboardText, writeClipboardText } from '../../bridge/invoke'
import { createLogger } from '../../bridge/logger'
import { t } from '../../i18n/translate'
import { extractDoi, paperToMarkdown, semanticScholarClient } from '../../text/citations'
import { clampCoordinate, clampSize, isValidColor, isValidCoordinate } from '../../stores/nodes'

const log = createLogger('Canvas')

export const CLIPBOARD_TYPE = 'kavex-nodes'
/** Copy and paste both stop at this many notes: the payload stays a size the clipboard carries. */
export const MAX_CLIPBOARD_NODES = 1000
const TEXT_NOTE = { width: 300, height: 200 }
const PAPER_NOTE = { width: 350, height: 250 }
const MAX_TITLE_LENGTH = 100

export interface ClipboardNode {
  title: string
  markdown_content: string
  canvas_x: number
  canvas_y: number
  width: number
  height: number
  color_theme: string | null
}

export interface ClipboardEdge {
  source_index: number
  target_index: number
  label: string | null
  link_type: string
  color: string | null
}

export interface NodeClipboardPayload {
  type: typeof CLIPBOARD_TYPE
  nodes: ClipboardNode[]
  edges?: ClipboardEdge[]
}

type ToastType = 'info' | 'success' | 'warning' | 'error'

export interface CanvasClipboardOptions {
  store: {
    getSelectedNodeIds: () => readonly string[]
    getNode: (id: string) => Node | undefined
    getFilteredEdges: () => readonly Edge[]
    /** `skipEdgeReload`: the paste loads the links once, after its last note. */
    createNode: (input: CreateNodeInput, options?: { skipEdgeReload?: boolean }) => Promise<Node>
    /** Loads the links from kavex.db, with those the native side bound for the new notes. */
    reloadEdges: () => Promise<void>
    createEdge: (input: CreateEdgeInput) => Promise<Edge>
    setSelectedNodeIds: (ids: string[]) => void
  }
  screenToCanvas: (clientX: number, clientY: number) => { x: number; y: number }
  /**
   * The canvas area in pixels. Hand it the viewport's bounding rectangle: with `left` and `top`
   * the paste lands at the centre of the area wherever it sits in the window.
   */
  getViewportSize: () => { width: number; height: number; left?: number; top?: number }
  showToast?: (message: string, type: ToastType) => void
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)

/** Whether a parsed clipboard value is a payload of ours that can be pasted as it stands. */
export function isNodeClipboardPayload(value: unknown): value is NodeClipboardPayload {
  if (!isRecord(value) || value.type !== CLIPBOARD_TYPE) return false
  const nodes = value.nodes
  if (!Array.isArray(nodes) || nodes.length < 1 || nodes.length > MAX_CLIPBOARD_NODES) return false
  for (const n of nodes) {
    if (!isRecord(n) || typeof n.title !== 'string') return false
    if (![n.canvas_x, n.canvas_y, n.width, n.height].every(isValidCoordinate)) return false
  }
  if (value.edges === undefined) return true
  if (!Array.isArray(value.edges)) return false
  const inRange = (i: unknown) => typeof i === 'number' && Number.isInteger(i) && i >= 0 && i < nodes.length
  return value.edges.every((e) => isRecord(e) && inRange(e.source_index) && inRange(e.target_index))
}

function parsePayload(text: string): NodeClipboardPayload | null {
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    return null
  }
  return isNodeClipboardPayload(value) ? value : null
}

// Only a lone DOI, "doi:" DOI or resolver link looks a paper up; a paragraph that cites one is text.
const bareDoi = /^(?:doi:|https?:\/\/(?:dx\.)?doi\.org\/)?10\.\d{4,}\/\S+$/i

/** The DOI of a clipboard text that is nothing but a DOI or a DOI link, else null. */
export function bareDoiOf(text: string): string | null {
  const token = text.trim()
  return bareDoi.test(token) ? extractDoi(token) : null
}

/** The title of a note made from pasted text: its first line without heading marks. */
export function pastedNoteTitle(text: string): string {
  const first = text.trim().split(/\r?\n/, 1)[0] ?? ''
  const title = Array.from(first.replace(/^[#\s]+/, '').trimEnd()).slice(0, MAX_TITLE_LENGTH).join('')
  return title === '' ? t('clipboard.pastedNoteTitle') : title
}

export function useCanvasClipboard(options: CanvasClipboardOptions) {
  const { store } = options
  const toast = (message: string, type: ToastType) => options.showToast?.(message, type)

  function pastePoint(): { x: number; y: number } {
    const area = options.getViewportSize()
    return options.screenToCanvas((area.left ?? 0) + area.width / 2, (area.top ?? 0) + area.height / 2)
  }

  async function copySelectedNodes(): Promise<void> {
    const nodes: Node[] = []
    for (const id of store.getSelectedNodeIds()) {
      const node = store.getNode(id)
      if (node) nodes.push(node)
    }
    if (nodes.length === 0) return
    if (nodes.length > MAX_CLIPBOARD_NODES) {
      toast(t('clipboard.copyLimit'), 'error')
      return
    }
    const minX = Math.min(...nodes.map((n) => n.canvas_x))
    const minY = Math.min(...nodes.map((n) => n.canvas_y))
    const index = new Map(nodes.map((n, i) => [n.id, i]))
    const edges: ClipboardEdge[] = []
    for (const e of store.getFilteredEdges()) {
      const source = index.get(e.source_node_id)
      const target = index.get(e.target_node_id)
      if (source === undefined || target === undefined) continue
      edges.push({ source_index: source, target_index: target, label: e.label ?? null, link_type: e.link_type, color: e.color ?? null })
    }
    const payload: NodeClipboardPayload = {
      type: CLIPBOARD_TYPE,
      nodes: nodes.map((n) => ({
        title: n.title,
        markdown_content: n.markdown_content ?? '',
        canvas_x: n.canvas_x - minX,
        canvas_y: n.canvas_y - minY,
        // A card without a stored size shows at the default; a payload without one would not paste.
        width: n.width || 200,
        height: n.height || 120,
        color_theme: n.color_theme ?? null,
      })),
      edges,
    }
    try {
      await writeClipboardText(JSON.stringify(payload, null, 2))
    } catch (e) {
      console.error('Failed to copy to clipboard:', e)
      toast(t('clipboard.copyFailed'), 'error')
      return
    }
    const n = nodes.length
    const m = edges.length
    toast(m > 0 ? t('clipboard.copiedWithEdges', { n, m }) : t('clipboard.copied', { n }), 'success')
  }

  async function pastePayload(payload: NodeClipboardPayload, p: { x: number; y: number }): Promise<string[]> {
    const r = 20 + Math.random() * 50
    const ids: string[] = []
    for (const entry of payload.nodes) {
      const input: CreateNodeInput = {
        title: entry.title,
        markdown_content: typeof entry.markdown_content === 'string' ? entry.markdown_content : '',
        canvas_x: clampCoordinate(p.x + entry.canvas_x + r),
        canvas_y: clampCoordinate(p.y + entry.canvas_y + r),
        width: clampSize(entry.width),
        height: clampSize(entry.height),
      }
      // The text may come from anywhere; a colour ends up in a style.
      if (isValidColor(entry.color_theme)) input.color_theme = entry.color_theme
      ids.push((await store.createNode(input, { skipEdgeReload: true })).id)
    }
    // Once for all: a load per note costs more than the note, and the copied links must find the
    // wikilinks the native side made from the pasted texts, or they would be made a second time.
    await store.reloadEdges()
    let edgeCount = 0
    for (const e of payload.edges ?? []) {
      const source = ids[e.source_index]
      const target = ids[e.target_index]
      if (source === undefined || target === undefined) continue
      const input: CreateEdgeInput = {
        source_node_id: source,
        target_node_id: target,
        link_type: typeof e.link_type === 'string' && e.link_type !== '' ? e.link_type : 'related',
      }
      if (typeof e.label === 'string') input.label = e.label
      if (isValidColor(e.color)) input.color = e.color
      await store.createEdge(input)
      edgeCount++
    }
    store.setSelectedNodeIds([...ids])
    const n = ids.length
    toast(edgeCount > 0 ? t('clipboard.pastedWithEdges', { n, m: edgeCount }) : t('clipboard.pasted', { n }), 'success')
    return ids
  }

  // Null when the paper is unknown: the text is then pasted as a note like any other.
  async function pastePaper(doi: string, p: { x: number; y: number }): Promise<string[] | null> {
    toast(t('clipboard.fetchingPaper', { doi }), 'info')
    try {
      const paper = await semanticScholarClient.getPaperByDOI(doi)
      if (!paper) {
        toast(t('clipboard.paperNotFound', { doi }), 'error')
        return null
      }
      const title = paper.title || doi
      const created = await store.createNode({
        title,
        markdown_content: paperToMarkdown(paper),
        canvas_x: p.x,
        canvas_y: p.y,
        ...PAPER_NOTE,
      })
      store.setSelectedNodeIds([created.id])
      toast(t('clipboard.paperCreated', { title }), 'success')
      return [created.id]
    } catch (e) {
      console.error('Failed to fetch paper:', e)
      toast(t('clipboard.fetchFailed', { doi }), 'error')
      return []
    }
  }

  async function pasteText(text: string, p: { x: number; y: number }): Promise<string[]> {
    const created = await store.createNode({
      title: pastedNoteTitle(text),
      markdown_content: text,
      canvas_x: p.x,
      canvas_y: p.y,
      ...TEXT_NOTE,
    })
    store.setSelectedNodeIds([created.id])
    toast(t('clipboard.pastedAsNote'), 'success')
    return [created.id]
  }

  /** Pastes the clipboard at the centre of the canvas; resolves to the ids of the new notes. */
  async function pasteNodes(): Promise<string[]> {
    try {
      const text = await readClipboardText()
      const p = pastePoint()
      const payload = parsePayload(text)
      if (payload) return await pastePayload(payload, p)
      const doi = bareDoiOf(text)
      if (doi !== null) {
        const pasted = await pastePaper(doi, p)
        if (pasted !== null) return pasted
      }
      if (text.trim() === '') return []
      return await pasteText(text, p)
    } catch (e) {
      // An empty clipboard ends here too; a failed creation was already shown by the store.
      log.debug('Paste failed:', e)
      return []
    }
  }

  return { copySelectedNodes, pasteNodes }
}
