// Copies the graph as laid out on the canvas, or its selected part, to the clipboard as YAML:
// every shown note with its position and size, and every drawn edge between them with its path.

import { toValue, type MaybeRefOrGetter } from 'vue'
import type { Node } from '../bridge/contracts'
import { writeClipboardText } from '../bridge/invoke'
import { formatNumber } from '../canvas/edges/edgeRouter'
import { i18n } from '../i18n'

/** What the export reads of a drawn edge line. */
export interface GraphYamlEdgeLine {
  id: string
  source_node_id: string
  target_node_id: string
  style: string
  path: string
}

export interface GraphYamlExportOptions {
  getSelectedNodeIds: () => readonly string[]
  displayNodes: MaybeRefOrGetter<readonly Node[]>
  edgeLines: MaybeRefOrGetter<readonly GraphYamlEdgeLine[]>
  neighborhoodMode: MaybeRefOrGetter<boolean>
  showToast?: (message: string, type: 'info' | 'success' | 'warning' | 'error') => void
}

const DEFAULT_WIDTH = 200
const DEFAULT_HEIGHT = 120

/** The text inside a double-quoted YAML scalar: backslashes, quotes and control characters escaped. */
export function escapeYamlString(value: string | null | undefined): string {
  if (!value) return ''
  return value
    .replace(/\\/g, '\\\\')
    .replace(/"/g, '\\"')
    .replace(/\n/g, '\\n')
    .replace(/\r/g, '\\r')
    .replace(/\t/g, '\\t')
    .replace(/[\u0000-\u001f]/g, (c) => `\\x${c.charCodeAt(0).toString(16).padStart(2, '0')}`)
}

export interface GraphYamlInput {
  nodes: readonly Node[]
  edgeLines: readonly GraphYamlEdgeLine[]
  selection: 'subgraph' | 'all'
  neighborhoodMode: boolean
  timestamp: string
}

/** The export text of these notes and of the lines whose two ends are among them. */
export function graphYamlText(input: GraphYamlInput): { text: string; nodeCount: number; edgeCount: number } {
  const ids = new Set(input.nodes.map((n) => n.id))
  const edges = input.edgeLines.filter((l) => ids.has(l.source_node_id) && ids.has(l.target_node_id))
  const lines = [
    `# Graph Export - ${input.timestamp}`,
    `# Nodes: ${input.nodes.length}, Edges: ${edges.length}`,
    `# Selection: ${input.selection}`,
    `# Neighborhood mode: ${input.neighborhoodMode}`,
    '',
    'nodes:',
  ]
  for (const n of input.nodes) {
    lines.push(
      `  - id: "${escapeYamlString(n.id)}"`,
      `    title: "${escapeYamlString(n.title) || 'Untitled'}"`,
      `    x: ${formatNumber(n.canvas_x)}`,
      `    y: ${formatNumber(n.canvas_y)}`,
      `    width: ${formatNumber(n.width || DEFAULT_WIDTH)}`,
      `    height: ${formatNumber(n.height || DEFAULT_HEIGHT)}`,
    )
  }
  lines.push('', 'edges:')
  for (const e of edges) {
    lines.push(
      `  - id: "${e.id}"`,
      `    source: "${e.source_node_id}"`,
      `    target: "${e.target_node_id}"`,
      `    style: "${e.style}"`,
      `    path: "${e.path}"`,
    )
  }
  return { text: `${lines.join('\n')}\n`, nodeCount: input.nodes.length, edgeCount: edges.length }
}

export function useGraphYamlExport(options: GraphYamlExportOptions) {
  /** Copies the shown graph, or its selected part, to the clipboard as YAML. */
  async function exportGraphAsYaml(): Promise<void> {
    const shown = toValue(options.displayNodes)
    const selected = new Set(options.getSelectedNodeIds())
    const subgraph = selected.size > 0
    const { text, nodeCount, edgeCount } = graphYamlText({
      nodes: subgraph ? shown.filter((n) => selected.has(n.id)) : shown,
      edgeLines: toValue(options.edgeLines),
      selection: subgraph ? 'subgraph' : 'all',
      neighborhoodMode: toValue(options.neighborhoodMode),
      timestamp: new Date().toISOString(),
    })
    try {
      await writeClipboardText(text)
    } catch (e) {
      console.error('[EXPORT] Clipboard failed:', e)
      options.showToast?.(i18n.global.t('clipboard.copyFailed'), 'error')
      return
    }
    options.showToast?.(i18n.global.t('graphExport.copied', { n: nodeCount, m: edgeCount }), 'success')
  }
  return { exportGraphAsYaml }
}
