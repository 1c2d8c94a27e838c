import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { readClipboardText, writeClipboardText } from '../../../src/bridge/invoke'
import { bareDoiOf, useCanvasClipboard, type CanvasClipboardOptions } from '../../../src/canvas/selection/useCanvasClipboard'
import { useEdgesStore } from '../../../src/stores/edges'
import { extractDoi, paperNoteText, semanticScholarClient } from '../../../src/text/citations'
import { installFakeNative, uninstallFakeNative } from '../../fakeNative'
import { settle, startStore, toasts } from '../../stores/storeHarness'
import { paper, startSemanticScholarFake, type FakeAnswer, type SemanticScholarFake } from '../../panels/literature/semanticScholarFake'

// The canvas area is 800 x 600 at (100, 50) in the window; the view is at scale 1, offset (0, 0)
// inside it, so the paste point is canvas (400, 300).
async function clipboardHarness(seed?: Parameters<typeof startStore>[0]) {
  const { native, store } = await startStore(seed)
  const options: CanvasClipboardOptions = {
    store: {
      getSelectedNodeIds: () => [...store.selectedNodeIds],
      getNode: store.getNode,
      getFilteredEdges: () => [...store.filteredEdges],
      createNode: store.createNode,
      reloadEdges: useEdgesStore().loadEdges,
      createEdge: useEdgesStore().createEdge,
      setSelectedNodeIds: (ids) => {
        store.selectedNodeIds = ids
      },
    },
    screenToCanvas: (x, y) => ({ x: x - 100, y: y - 50 }),
    getViewportSize: () => ({ width: 800, height: 600, left: 100, top: 50 }),
    showToast: vi.fn(),
  }
  const clipboard = useCanvasClipboard(options)
  const shown = () => vi.mocked(options.showToast!).mock.calls.map(([message, type]) => `${type}: ${message}`)
  const byTitle = (title: string) => store.filteredNodes.find((n) => n.title === title)!
  return { native, store, options, clipboard, shown, byTitle }
}

afterEach(() => {
  vi.restoreAllMocks()
})

describe('the fake clipboard through the bridge', () => {
  afterEach(() => uninstallFakeNative())

  it('holds one text, rejects a read while empty with the shell text, and logs both commands', async () => {
    const native = installFakeNative()
    await expect(readClipboardText()).rejects.toBe('The clipboard holds no text')
    await writeClipboardText('first')
    await writeClipboardText('')
    expect(await readClipboardText()).toBe('')
    expect(native.calls).toEqual([
      { cmd: 'plugin:clipboard-manager|read_text', args: {} },
      { cmd: 'plugin:clipboard-manager|write_text', args: { text: 'first' } },
      { cmd: 'plugin:clipboard-manager|write_text', args: { text: '' } },
      { cmd: 'plugin:clipboard-manager|read_text', args: {} },
    ])
  })

  it.each<[string, Record<string, unknown>, string]>([
    ['no text', {}, 'invalid args `text` for command `write_text`: command write_text missing required key text'],
    ['a number', { text: 3 }, 'invalid args `text` for command `write_text`: invalid type: number, expected a string'],
    ['null', { text: null }, 'invalid args `text` for command `write_text`: invalid type: null, expected a string'],
  ])('the fake refuses a write with %s as the shell does', async (_, args, text) => {
    const native = installFakeNative()
    native.clipboardText = 'kept'
    await expect(native.shell.invoke('plugin:clipboard-manager|write_text', args)).rejects.toBe(text)
    expect(native.clipboardText).toBe('kept')
  })
})

describe('copy and paste of cards', () => {
  const seedThree = (n: import('../../fakeNative').FakeNative) => {
    const a = n.addNode({ title: 'A', canvas_x: 100, canvas_y: 50, markdown_content: 'alpha', color_theme: '#ff0000' })
    const b = n.addNode({ title: 'B', canvas_x: 300, canvas_y: 50, width: 0, height: 0 })
    const c = n.addNode({ title: 'C', canvas_x: 100, canvas_y: 250, width: 260, height: 140 })
    const x = n.addNode({ title: 'X', canvas_x: 900, canvas_y: 900 })
    n.addEdge({ source_node_id: a.id, target_node_id: b.id, label: 'cites', link_type: 'references', color: '#00ff00' })
    n.addEdge({ source_node_id: c.id, target_node_id: x.id })
  }

  it('round-trips three cards: positions from the group corner, edges by index, one offset for the paste', async () => {
    const h = await clipboardHarness(seedThree)
    await useEdgesStore().loadEdges()
    await settle(h.native)
    h.store.selectedNodeIds = ['A', 'B', 'C'].map((t) => h.byTitle(t).id)
    await h.clipboard.copySelectedNodes()
    const text = h.native.clipboardText!
    const payload = JSON.parse(text)
    expect(text).toBe(JSON.stringify(payload, null, 2))
    expect(payload).toEqual({
      type: 'kavex-nodes',
      nodes: [
        { title: 'A', markdown_content: 'alpha', canvas_x: 0, canvas_y: 0, width: 200, height: 120, color_theme: '#ff0000' },
        { title: 'B', markdown_content: '', canvas_x: 200, canvas_y: 0, width: 200, height: 120, color_theme: null },
        { title: 'C', markdown_content: '', canvas_x: 0, canvas_y: 200, width: 260, height: 140, color_theme: null },
      ],
      edges: [{ source_index: 0, target_index: 1, label: 'cites', link_type: 'references', color: '#00ff00' }],
    })
    expect(h.shown()).toEqual(['success: Copied 3 node(s) and 1 edge(s)'])

    vi.spyOn(Math, 'random').mockReturnValue(0.5) // r = 45
    h.native.calls.length = 0
    const ids = await h.clipboard.pasteNodes()
    await settle(h.native)
    // The links are loaded once, after the notes and before the copied links: not once per note.
    expect(h.native.calls.map((c) => c.cmd).filter((c) => c.startsWith('create_') || c === 'get_edges')).toEqual([
      'create_node',
      'create_node',
      'create_node',
      'get_edges',
      'create_edge',
    ])
    const created = ids.map((id) => h.store.getNode(id)!)
    expect(created.map((n) => [n.title, n.canvas_x, n.canvas_y, n.width, n.height, n.color_theme])).toEqual([
      ['A', 445, 345, 200, 120, '#ff0000'],
      ['B', 645, 345, 200, 120, null],
      ['C', 445, 545, 260, 140, null],
    ])
    const edge = h.store.filteredEdges.find((e) => e.source_node_id === ids[0])!
    expect([edge.target_node_id, edge.label, edge.link_type, edge.color]).toEqual([ids[1], 'cites', 'references', '#00ff00'])
    expect(h.store.selectedNodeIds).toEqual(ids)
    expect(h.shown().at(-1)).toBe('success: Pasted 3 node(s) and 1 edge(s)')
  })

  it('copies nothing without a selection of existing notes', async () => {
    const h = await clipboardHarness(seedThree)
    h.store.selectedNodeIds = ['gone']
    await h.clipboard.copySelectedNodes()
    expect(h.native.calls).toEqual([])
    expect(h.shown()).toEqual([])
  })

  it.each([
    [1000, 'success: Copied 1000 node(s)'],
    [1001, 'error: Cannot copy more than 1000 nodes'],
  ])('with %s notes selected: %s', async (count, message) => {
    const h = await clipboardHarness((n) => {
      for (let i = 0; i < count; i++) n.addNode({ title: `N${i}`, canvas_x: i, canvas_y: 0 })
    })
    h.native.clipboardText = 'before'
    h.store.selectedNodeIds = h.store.filteredNodes.map((n) => n.id)
    await h.clipboard.copySelectedNodes()
    expect(h.shown()).toEqual([message])
    if (count > 1000) expect(h.native.clipboardText).toBe('before')
    else expect(JSON.parse(h.native.clipboardText!).nodes).toHaveLength(1000)
  })

  it('reports a failed clipboard write', async () => {
    const h = await clipboardHarness(seedThree)
    h.store.selectedNodeIds = [h.byTitle('A').id]
    vi.spyOn(h.native.shell, 'invoke').mockRejectedValueOnce('no clipboard')
    await h.clipboard.copySelectedNodes()
    expect(h.shown()).toEqual(['error: Failed to copy to clipboard'])
    expect(console.error).toHaveBeenCalledWith('Failed to copy to clipboard:', 'no clipboard')
  })
})

describe('pasting other text', () => {
  // The page's shared literature client, pointed at a fake that fails every look-up unless a test
  // scripts an answer; each test starts as a fresh page would, with no request made yet.
  let service: SemanticScholarFake
  let answer: FakeAnswer
  const publicBase = semanticScholarClient.baseUrl
  beforeAll(async () => {
    service = await startSemanticScholarFake(() => answer)
    semanticScholarClient.baseUrl = service.baseUrl
  })
  afterAll(async () => {
    semanticScholarClient.baseUrl = publicBase
    await service.close()
  })
  beforeEach(() => {
    answer = { status: 500 }
    service.requests.length = 0
    semanticScholarClient.lastRequestTime = 0
  })

  const payload = (nodes: number, edges: unknown[] = []) =>
    JSON.stringify({
      type: 'kavex-nodes',
      nodes: Array.from({ length: nodes }, (_, i) => ({ title: `P${i}`, canvas_x: i, canvas_y: 0, width: 200, height: 120 })),
      edges,
    }, null, 2)
  const sentence = 'As shown in 10.1234/abcd.5678, the effect holds.'

  // [case, clipboard text, notes created as title/width/height, messages shown]
  it.each<[string, string | null, [string, number, number][], string[]]>([
    ['a payload of 1001 notes', payload(1001), [['{', 300, 200]], ['success: Pasted as note']],
    ['an edge index out of range', payload(2, [{ source_index: 0, target_index: 2 }]), [['{', 300, 200]], ['success: Pasted as note']],
    ['a coordinate of a million', payload(1).replace('"canvas_x": 0', '"canvas_x": 1000000'), [['{', 300, 200]], ['success: Pasted as note']],
    ['another JSON type', '{"type":"other","nodes":[]}', [['{"type":"other","nodes":[]}', 300, 200]], ['success: Pasted as note']],
    ['a heading and a line', '# Heading\nmore text', [['Heading', 300, 200]], ['success: Pasted as note']],
    ['marks only', '###  \nbody', [['Pasted note', 300, 200]], ['success: Pasted as note']],
    ['a long first line', `${'x'.repeat(150)}\nrest`, [['x'.repeat(100), 300, 200]], ['success: Pasted as note']],
    ['a sentence holding a DOI', sentence, [[sentence, 300, 200]], ['success: Pasted as note']],
    ['blank text', '  \n\t ', [], []],
    ['an empty clipboard', null, [], []],
    ['a bare DOI', '10.1234/abcd', [], ['info: Fetching paper: 10.1234/abcd...', 'error: Failed to fetch: 10.1234/abcd']],
    ['a doi: DOI', ' doi:10.1234/abcd ', [], ['info: Fetching paper: 10.1234/abcd...', 'error: Failed to fetch: 10.1234/abcd']],
    ['a resolver link', 'https://doi.org/10.1234/ab(cd)', [], ['info: Fetching paper: 10.1234/ab(cd...', 'error: Failed to fetch: 10.1234/ab(cd']],
  ])('%s', async (_, text, notes, messages) => {
    const h = await clipboardHarness()
    h.native.clipboardText = text
    const ids = await h.clipboard.pasteNodes()
    await settle(h.native)
    const created = ids.map((id) => h.store.getNode(id)!)
    expect(created.map((n) => [n.title, n.width, n.height])).toEqual(notes)
    for (const n of created) {
      expect([n.canvas_x, n.canvas_y, n.markdown_content]).toEqual([400, 300, text!.trim()])
    }
    expect(h.store.selectedNodeIds).toEqual(ids)
    expect(h.shown()).toEqual(messages)
    // Nothing but a lone DOI goes to the literature service.
    expect(service.requests.length).toBe(messages[0]?.startsWith('info: Fetching paper') ? 1 : 0)
    const loadsLinks = (cmd: string) => cmd === 'merge_bidirectional_edges' || cmd === 'get_edges'
    expect(
      h.native.calls.filter((c) => c.cmd !== 'plugin:clipboard-manager|read_text' && !c.cmd.startsWith('create_') && !loadsLinks(c.cmd)),
    ).toEqual([])
  })

  it('a bare DOI logs why the look-up failed', async () => {
    const h = await clipboardHarness()
    h.native.clipboardText = '10.1234/abcd'
    expect(await h.clipboard.pasteNodes()).toEqual([])
    expect(console.error).toHaveBeenCalledWith('Failed to fetch paper:', new Error('Semantic Scholar API error: 500'))
  })

  it('a bare DOI whose paper is found becomes a 350 x 250 paper note', async () => {
    const h = await clipboardHarness()
    const found = paper('p1', { title: 'On Things', externalIds: { DOI: '10.1234/abcd' } })
    answer = { body: found }
    h.native.clipboardText = '10.1234/abcd'
    const ids = await h.clipboard.pasteNodes()
    expect(service.requests.map((p) => p.split('?')[0])).toEqual(['/graph/v1/paper/DOI:10.1234%2Fabcd'])
    const note = h.store.getNode(ids[0]!)!
    expect([note.title, note.width, note.height, note.canvas_x, note.canvas_y]).toEqual(['On Things', 350, 250, 400, 300])
    expect(note.markdown_content).toBe(paperNoteText(found).trim())
    expect(h.store.selectedNodeIds).toEqual(ids)
    expect(h.shown()).toEqual(['info: Fetching paper: 10.1234/abcd...', 'success: Created: On Things'])
  })

  it('a bare DOI whose paper is not found is pasted as text after saying so', async () => {
    const h = await clipboardHarness()
    answer = { status: 404 }
    h.native.clipboardText = '10.1234/abcd'
    const ids = await h.clipboard.pasteNodes()
    expect(h.store.getNode(ids[0]!)!.title).toBe('10.1234/abcd')
    expect(h.shown()).toEqual([
      'info: Fetching paper: 10.1234/abcd...',
      'error: Paper not found: 10.1234/abcd',
      'success: Pasted as note',
    ])
  })

  it('a failed creation ends the paste quietly, keeping the notes made before it', async () => {
    const h = await clipboardHarness()
    let made = 0
    h.native.handle('create_node', ({ input }) => {
      if (++made === 2) throw 'Database error: disk full'
      return h.native.addNode({ ...input, tags: null, workspace_id: null })
    })
    h.native.clipboardText = payload(3)
    expect(await h.clipboard.pasteNodes()).toEqual([])
    await settle(h.native)
    expect(h.store.filteredNodes.map((n) => n.title)).toEqual(['P0'])
    expect(h.shown()).toEqual([])
    // The store tells the user about the failed creation itself.
    expect(toasts().map((t) => t.type)).toEqual(['error'])
  })

  it('drops a payload colour that is no colour', async () => {
    const h = await clipboardHarness()
    h.native.clipboardText = JSON.stringify({
      type: 'kavex-nodes',
      nodes: [{ title: 'T', canvas_x: 0, canvas_y: 0, width: 200, height: 120, color_theme: 'red;background:url(x)' }],
    })
    await h.clipboard.pasteNodes()
    expect(h.native.callsOf('create_node')[0]!.input).not.toHaveProperty('color_theme')
  })
})

describe('DOIs in clipboard text', () => {
  it.each([
    ['10.1234/abcd', '10.1234/abcd'],
    ['10.1234/abcd.', '10.1234/abcd'],
    ['DOI:10.1234/x-y', '10.1234/x-y'],
    ['http://dx.doi.org/10.12345/q', '10.12345/q'],
    ['HTTPS://DOI.ORG/10.1234/Q', '10.1234/Q'],
    ['10.123/abcd', null],
    ['see 10.1234/abcd', null],
    ['10.1234/abcd 10.1234/efgh', null],
    ['x10.1234/abcd', null],
    ['https://example.org/10.1234/abcd', null],
  ])('%s: the paste looks up %s', (text, doi) => {
    expect(bareDoiOf(text)).toBe(doi)
  })

  it.each([
    ['---\ntitle: T\ndoi: 10.9999/front\n---\nSee 10.1234/abcd', '10.9999/front'],
    ['Shown in 10.1234/abcd.', '10.1234/abcd'],
    ['First 10.1111/bare then https://doi.org/10.2222/linked', '10.2222/linked'],
    ['(doi: 10.3333/lab) and 10.4444/later', '10.3333/lab'],
    ['no identifier here', null],
  ])('extractDoi(%j) = %s', (text, doi) => {
    expect(extractDoi(text)).toBe(doi)
  })
})
