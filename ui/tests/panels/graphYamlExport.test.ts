import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { parse } from 'yaml'
import type { Node } from '../../src/bridge/contracts'
import { escapeYamlString, useGraphYamlExport, type GraphYamlEdgeLine } from '../../src/panels/useGraphYamlExport'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../fakeNative'

function note(id: string, title: string, x: number, y: number, width: number | null = 200, height: number | null = 120): Node {
  return {
    id, title, file_path: null, markdown_content: null, node_type: 'note', canvas_x: x, canvas_y: y,
    width, height, z_index: 0, color_theme: null, is_collapsed: false, tags: null, workspace_id: null,
    checksum: null, created_at: 0, updated_at: 0, deleted_at: null,
  } as Node
}

const line = (id: string, source: string, target: string, path: string, style = 'orthogonal'): GraphYamlEdgeLine =>
  ({ id, source_node_id: source, target_node_id: target, style, path })

let native: FakeNative
beforeEach(() => {
  native = installFakeNative()
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date('2026-03-01T09:30:00Z'))
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  uninstallFakeNative()
})

async function exportWith(opts: { nodes: Node[]; lines?: GraphYamlEdgeLine[]; selected?: string[]; neighborhood?: boolean }) {
  const toasts: [string, string][] = []
  const { exportGraphAsYaml } = useGraphYamlExport({
    getSelectedNodeIds: () => opts.selected ?? [],
    displayNodes: ref(opts.nodes),
    edgeLines: () => opts.lines ?? [],
    neighborhoodMode: ref(opts.neighborhood ?? false),
    showToast: (message, type) => toasts.push([type, message]),
  })
  await exportGraphAsYaml()
  return { text: native.clipboardText, toasts }
}

describe('the export text', () => {
  it('two selected notes: the edge between them and not the one to a third', async () => {
    const nodes = [note('a', 'Alpha', 0, 0), note('b', 'Beta', 400.5, -20, 250, 90), note('c', 'Gamma', 0, 300)]
    const lines = [line('e1', 'a', 'b', 'M200,60 L395,60'), line('e2', 'b', 'c', 'M 1 2 L 3,4', 'straight')]
    const { text, toasts } = await exportWith({ nodes, lines, selected: ['b', 'a'] })
    expect(text).toBe([
      '# Graph Export - 2026-03-01T09:30:00.000Z',
      '# Nodes: 2, Edges: 1',
      '# Selection: subgraph',
      '# Neighborhood mode: false',
      '',
      'nodes:',
      '  - id: "a"',
      '    title: "Alpha"',
      '    x: 0',
      '    y: 0',
      '    width: 200',
      '    height: 120',
      '  - id: "b"',
      '    title: "Beta"',
      '    x: 400.5',
      '    y: -20',
      '    width: 250',
      '    height: 90',
      '',
      'edges:',
      '  - id: "e1"',
      '    source: "a"',
      '    target: "b"',
      '    style: "orthogonal"',
      '    path: "M200,60 L395,60"',
      '',
    ].join('\n'))
    expect(toasts).toEqual([['success', 'Copied 2 nodes, 1 edges as YAML']])
  })

  it.each<[string, Partial<{ title: string; width: number | null; height: number | null; x: number }>, Record<string, unknown>]>([
    ['a quote and a line break stay on one line, escaped', { title: 'Say "hi"\nthen go' }, { title: 'Say "hi"\nthen go' }],
    ['no title: Untitled', { title: '' }, { title: 'Untitled' }],
    ['no stored size: the default card size', { width: null, height: null }, { width: 200, height: 120 }],
    ['a tiny coordinate in plain decimal', { x: 1e-7 }, { x: 1e-7 }],
    ['backslashes, tabs and other control characters', { title: 'a\\b\tc\rd\u0001e\u001f' }, { title: 'a\\b\tc\rd\u0001e\u001f' }],
  ])('%s', async (_name, change, expected) => {
    const n = note('n', change.title ?? 'T', change.x ?? 10, 20, change.width === undefined ? 200 : change.width,
      change.height === undefined ? 120 : change.height)
    const { text } = await exportWith({ nodes: [n] })
    const nodeLines = text!.split('\n').slice(6, 12)
    expect(nodeLines.every((l) => l.startsWith('  '))).toBe(true)
    expect(text).not.toMatch(/e-7/)
    expect(parse(text!).nodes[0]).toMatchObject(expected)
  })

  it('in neighbourhood mode without a selection: the shown neighbourhood, and the header says so', async () => {
    const neighbourhood = [note('f', 'Focus', 0, 0), note('n1', 'Near', 300, 0)]
    const { text } = await exportWith({ nodes: neighbourhood, lines: [line('e', 'f', 'n1', 'M 0 0 L 1,1')], neighborhood: true })
    const head = text!.split('\n').slice(0, 4)
    expect(head.slice(1)).toEqual(['# Nodes: 2, Edges: 1', '# Selection: all', '# Neighborhood mode: true'])
    expect(parse(text!).nodes.map((n: { id: string }) => n.id)).toEqual(['f', 'n1'])
  })

  it('with nothing shown: empty lists, only the line breaks remain', async () => {
    const { text, toasts } = await exportWith({ nodes: [] })
    expect(text).toBe('# Graph Export - 2026-03-01T09:30:00.000Z\n# Nodes: 0, Edges: 0\n# Selection: all\n# Neighborhood mode: false\n\nnodes:\n\nedges:\n')
    expect(toasts).toEqual([['success', 'Copied 0 nodes, 0 edges as YAML']])
  })

  it('keeps the shown order and the lines\' order, whatever the selection order', async () => {
    const nodes = [note('a', 'A', 0, 0), note('b', 'B', 0, 0), note('c', 'C', 0, 0)]
    const lines = [line('e2', 'c', 'a', 'p2'), line('e1', 'a', 'c', 'p1')]
    const { text } = await exportWith({ nodes, lines, selected: ['c', 'a', 'gone'] })
    const doc = parse(text!)
    expect(doc.nodes.map((n: { id: string }) => n.id)).toEqual(['a', 'c'])
    expect(doc.edges.map((e: { id: string }) => e.id)).toEqual(['e2', 'e1'])
  })
})

describe('escapeYamlString', () => {
  it.each<[string | null | undefined, string]>([
    [null, ''], [undefined, ''], ['', ''], ['plain', 'plain'],
    ['back\\slash', 'back\\\\slash'], ['"quoted"', '\\"quoted\\"'], ['\\"', '\\\\\\"'],
    ['a\nb\rc\td', 'a\\nb\\rc\\td'], ['\u0000\u0007\u001b\u001f', '\\x00\\x07\\x1b\\x1f'], [' \u007f', ' \u007f'],
  ])('%j → %j', (value, expected) => {
    expect(escapeYamlString(value)).toBe(expected)
  })
})

it('reports a clipboard failure and copies nothing', async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(native.shell, 'invoke').mockRejectedValueOnce('The clipboard is not available')
  const { text, toasts } = await exportWith({ nodes: [note('a', 'A', 0, 0)] })
  expect(text).toBeNull()
  expect(toasts).toEqual([['error', 'Failed to copy to clipboard']])
  expect(console.error).toHaveBeenCalledWith('[EXPORT] Clipboard failed:', 'The clipboard is not available')
})
