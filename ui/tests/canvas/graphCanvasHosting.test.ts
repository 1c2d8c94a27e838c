// The canvas as host of the assistant, the import and literature pieces, the export dialog and
// printing, mounted whole over the fake native. The hosted pieces that are not built yet are
// wrapped so a test can reach the instance the canvas made; the dialogs are replaced by small
// components that show their props and emit on a click.
import { createServer } from 'node:http'
import type { AddressInfo } from 'node:net'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, provide, ref } from 'vue'
import type { Node } from '../../src/bridge/contracts'
import type { CanvasHandle } from '../../src/panels/mcpAdapters'
import type { FakeNative } from '../fakeNative'
import { settle } from '../stores/storeHarness'
import { loadCanvasStore, mountCanvasHost, useCanvasHarness } from './canvasHarness'
import { useAgentTasksStore } from '../../src/panels/agentTasks'
import { writeSecret } from '../../src/settings/secrets'
import { eventually } from '../eventually'

const made = vi.hoisted(() => ({}) as Record<string, any>)

vi.mock('../../src/panels/useFileImport', async (original) => {
  const m = await original<typeof import('../../src/panels/useFileImport')>()
  return {
    ...m,
    useFileImport: (o: Parameters<typeof m.useFileImport>[0]) => {
      const made_ = m.useFileImport(o)
      made_.setup = vi.fn()
      made_.cleanup = vi.fn()
      made.fileImport = made_
      made.fileImportOptions = o
      return made_
    },
  }
})
vi.mock('../../src/panels/useDocumentGraph', async (original) => {
  const m = await original<typeof import('../../src/panels/useDocumentGraph')>()
  return { ...m, useDocumentGraph: (o: Parameters<typeof m.useDocumentGraph>[0]) => (made.documentGraph = m.useDocumentGraph(o)) }
})
// Literature counts a test may raise; the stand-ins count nothing.
const literature = vi.hoisted(() => ({ doiCount: 0, citationCount: 0 }))
vi.mock('../../src/panels/literature/useAddToZotero', async (original) => {
  const m = await original<typeof import('../../src/panels/literature/useAddToZotero')>()
  const { computed } = await import('vue')
  return {
    ...m,
    useAddToZotero: (o: Parameters<typeof m.useAddToZotero>[0]) => {
      const z = m.useAddToZotero(o)
      made.zotero = { ...z, citationNodeCount: computed(() => literature.citationCount), handleAddToZotero: vi.fn() }
      return made.zotero
    },
  }
})
vi.mock('../../src/panels/literature/useCitationFetch', async (original) => {
  const m = await original<typeof import('../../src/panels/literature/useCitationFetch')>()
  const { computed } = await import('vue')
  return {
    ...m,
    useCitationFetching: (o: Parameters<typeof m.useCitationFetching>[0]) => {
      made.citationOptions = o
      made.citations = {
        ...m.useCitationFetching(o),
        contextMenuNodeHasDOI: computed(() => literature.doiCount > 0),
        contextMenuDOICount: computed(() => literature.doiCount),
        handleFetchCitations: vi.fn(),
        handleFetchReferences: vi.fn(),
        handleFetchBoth: vi.fn(),
      }
      return made.citations
    },
  }
})
vi.mock('../../src/panels/useLLM', async (original) => {
  const m = await original<typeof import('../../src/panels/useLLM')>()
  return { ...m, useLLM: () => (made.llm = m.useLLM()) }
})
vi.mock('../../src/panels/useAssistantTools', async (original) => {
  const m = await original<typeof import('../../src/panels/useAssistantTools')>()
  return { ...m, useAssistantTools: (o: Parameters<typeof m.useAssistantTools>[0]) => (made.tools = m.useAssistantTools(o)) }
})
// The print drawing is fetched on the first print; `printFetch.fails` makes that fetch fail.
const printFetch = vi.hoisted(() => ({ fails: false }))
vi.mock('../../src/panels/print/useCanvasPrint', () => ({
  useCanvasPrint: (o: { reportFailure: (m: string) => void; getNodes: () => readonly Node[] }) => {
    if (printFetch.fails) throw new Error('Failed to fetch the print drawing')
    made.printOptions = o
    made.printed = [] as string[][]
    return { printToPdf: async (ids: readonly string[]) => void made.printed.push([...ids]) }
  },
}))

// Dialog stand-ins that show what they were given and emit on a click.
function probe(cls: string, emits: string[], payload: () => unknown = () => undefined) {
  return defineComponent({
    inheritAttrs: false,
    props: { nodes: Array, edges: Array, entries: Array, filename: String, graphPrompt: String },
    emits,
    setup(props, { emit, attrs }) {
      return () =>
        h('div', { class: cls, 'data-props': JSON.stringify({ ...props, ...attrs }) }, emits.map((e) =>
          h('button', { class: `emit-${e}`, onClick: () => emit(e, payload()) }),
        ))
    },
  })
}
const dialogOptions = vi.hoisted(() => ({ zotero: true }))
vi.mock('../../src/panels/ExportDialog.vue', () => ({ default: probe('export-probe', ['close']) }))
vi.mock('../../src/panels/PdfHighlightPicker.vue', () => ({
  default: probe('highlights-probe', ['import', 'cancel'], () => [{ key: 'k', page: 1, content: 'marked' }]),
}))
vi.mock('../../src/panels/PdfGraphDialog.vue', () => ({
  default: probe('graph-probe', ['import', 'cancel'], () => ({
    sections: true, references: true, verify: false, semantic: true, zotero: dialogOptions.zotero,
  })),
}))
// The page's secret store outlives a test.
afterEach(() => writeSecret('kavex_llm_api_key_openai', ''))

useCanvasHarness()

interface Setup {
  keys?: Record<string, string>
  seed?: (native: FakeNative) => void
}

async function mountCanvas({ keys = {}, seed }: Setup = {}) {
  // The one-time reset of the fold preference has run before these keys are set.
  localStorage.setItem('kavex-agent-panel-preference-reset', 'true')
  for (const [k, v] of Object.entries(keys)) localStorage.setItem(k, v)
  const { native, store } = await loadCanvasStore(seed)
  const toasts: [string, string | undefined][] = []
  const canvas = ref<CanvasHandle | null>(null)
  const { host, unmount } = await mountCanvasHost({
    props: { ref: canvas },
    provides: () => provide('showToast', (message: string, kind?: string) => void toasts.push([message, kind])),
  })
  await settle(native)
  await nextTick()
  const root = host.querySelector<HTMLElement>('.canvas-viewport')!
  return {
    native,
    store,
    host,
    root,
    toasts,
    unmount,
    handle: () => canvas.value!,
    inset: () => root.style.getPropertyValue('--canvas-chat-inset'),
    corner: () => host.querySelector<HTMLButtonElement>('.agent-toggle-corner'),
    q: <T extends Element = HTMLElement>(s: string) => host.querySelector<T>(s),
  }
}

const OPEN = { 'kavex-agent-panel-collapsed': 'false' }

function closedPort(): Promise<number> {
  return new Promise((resolve) => {
    const server = createServer()
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as AddressInfo
      server.close(() => resolve(port))
    })
  })
}

describe('the assistant panel and the insets', () => {
  it.each([
    ['enabled, configured, open', OPEN, true, false, '380px'],
    ['enabled, configured, folded (the default)', {}, true, true, '0px'],
    ['switched off', { ...OPEN, kavex_llm_enabled: 'false' }, false, false, '0px'],
    ['not configured', { ...OPEN, kavex_llm_provider: 'openai' }, false, false, '0px'],
  ])('%s', async (_name, keys: Record<string, string>, cornerShown, folded, inset) => {
    const c = await mountCanvas({ keys })
    expect(c.corner() !== null).toBe(cornerShown)
    expect(c.q('.graph-llm-bar') !== null).toBe(cornerShown)
    if (cornerShown) expect(c.corner()!.classList.contains('folded')).toBe(folded)
    expect(c.inset()).toBe(inset)
    expect(c.root.style.getPropertyValue('--chat-panel-width')).toBe('380px')
    expect(c.root.style.getPropertyValue('--chat-inset-duration')).toBe('')
  })

  it('the corner button folds and unfolds the panel, its tooltip following, and the fold is kept', async () => {
    const c = await mountCanvas({ keys: OPEN })
    expect(c.corner()!.getAttribute('data-tooltip')).toBe('Fold the agent panel away')
    c.corner()!.click()
    await nextTick()
    expect(c.corner()!.classList.contains('folded')).toBe(true)
    expect(c.corner()!.getAttribute('data-tooltip')).toBe('Show the agent panel')
    expect(c.inset()).toBe('0px')
    expect(localStorage.getItem('kavex-agent-panel-collapsed')).toBe('true')
    c.corner()!.click()
    await nextTick()
    expect(c.inset()).toBe('380px')
  })

  it('takes the stored width within 280…640, and sets no duration but "0s" while resizing', async () => {
    const c = await mountCanvas({ keys: { ...OPEN, 'kavex-agent-panel-width': '900' } })
    expect(c.inset()).toBe('640px')
    c.q('.bar-resize')!.dispatchEvent(new PointerEvent('pointerdown', { clientX: 640, bubbles: true }))
    await nextTick()
    expect(c.root.style.getPropertyValue('--chat-inset-duration')).toBe('0s')
    document.dispatchEvent(new PointerEvent('pointermove', { clientX: 400 }))
    await nextTick()
    expect(c.inset()).toBe('400px')
    expect(c.root.style.getPropertyValue('--chat-panel-width')).toBe('400px')
    document.dispatchEvent(new PointerEvent('pointermove', { clientX: 10 }))
    document.dispatchEvent(new PointerEvent('pointerup'))
    await nextTick()
    expect(c.inset()).toBe('280px')
    expect(c.root.style.getPropertyValue('--chat-inset-duration')).toBe('')
    expect(localStorage.getItem('kavex-agent-panel-width')).toBe('280')
  })

  it('switching the assistant on in the settings shows the bar at once; the provider change is re-read', async () => {
    const c = await mountCanvas({ keys: { ...OPEN, kavex_llm_enabled: 'false' } })
    expect(c.corner()).toBeNull()
    expect(c.q('.canvas-controls [data-tooltip^="Smart"]')).toBeNull()
    window.dispatchEvent(new CustomEvent('kavex-llm-enabled-change', { detail: true }))
    await nextTick()
    expect(c.corner()).not.toBeNull()
    expect(c.inset()).toBe('380px')

    // A provider that needs a key, chosen in the settings, hides it until its key is stored.
    localStorage.setItem('kavex_llm_provider', 'openai')
    window.dispatchEvent(new CustomEvent('kavex-llm-config-change'))
    await settle(c.native)
    expect(c.corner()).toBeNull()
    await writeSecret('kavex_llm_api_key_openai', 'sk-test')
    window.dispatchEvent(new CustomEvent('kavex-llm-config-change'))
    await settle(c.native)
    expect(c.corner()).not.toBeNull()

    window.dispatchEvent(new CustomEvent('kavex-llm-enabled-change', { detail: false }))
    await nextTick()
    expect(c.corner()).toBeNull()
    expect(c.inset()).toBe('0px')
  })
})

describe('the task panel', () => {
  it('appears at the end of the page body while the task store holds a task', async () => {
    await mountCanvas({ keys: OPEN })
    const container = () => document.body.querySelector(':scope > .agent-task-panel-container')
    expect(container()).toBeNull()
    const tasks = useAgentTasksStore()
    tasks.setTasks([{ description: 'Group the notes' }])
    await nextTick()
    expect(container()?.querySelector('.agent-task-panel')).not.toBeNull()
    expect(document.body.lastElementChild).toBe(container())
    tasks.clearTasks()
    await nextTick()
    expect(container()).toBeNull()
  })
})

describe('the prompt and the log', () => {
  it('ArrowUp and ArrowDown walk the prompt history and prevent the key; other keys pass', async () => {
    localStorage.setItem('kavex-prompt-history', JSON.stringify(['older', 'newer']))
    const c = await mountCanvas({ keys: OPEN })
    const input = c.q<HTMLInputElement>('.bar-prompt')!
    const key = async (k: string) => {
      const event = new KeyboardEvent('keydown', { key: k, cancelable: true })
      input.dispatchEvent(event)
      await nextTick()
      return [input.value, event.defaultPrevented]
    }
    expect(await key('ArrowUp')).toEqual(['newer', true])
    expect(await key('ArrowUp')).toEqual(['older', true])
    // At the oldest entry nothing comes back and the text stays.
    expect(await key('ArrowUp')).toEqual(['older', true])
    expect(await key('ArrowDown')).toEqual(['newer', true])
    // Past the newest entry the prompt is cleared; one more step down changes nothing.
    expect(await key('ArrowDown')).toEqual(['', true])
    expect(await key('ArrowDown')).toEqual(['', true])
    expect(await key('a')).toEqual(['', false])
  })

  it('a sent prompt goes to the history and runs: the log names it, and a run without a model ends in its log', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {})
    // A port just closed: the test does not depend on what listens at the default address.
    const closed = await closedPort()
    const configs = JSON.stringify({ ollama: { baseUrl: `http://127.0.0.1:${closed}` } })
    const c = await mountCanvas({ keys: { ...OPEN, kavex_llm_provider_configs: configs } })
    const input = c.q<HTMLInputElement>('.bar-prompt')!
    input.value = 'Group these notes'
    input.dispatchEvent(new Event('input'))
    await nextTick()
    c.q<HTMLButtonElement>('.bar-send')!.click()
    await settle(c.native)
    await vi.waitFor(() => expect(made.llm.isRunning.value).toBe(false))
    expect(JSON.parse(localStorage.getItem('kavex-prompt-history')!)).toEqual(['Group these notes'])
    expect(made.llm.log.value).toContain('> User: Group these notes')
    // A failed run resolves with its error; it is shown in the log, not in an alert.
    expect(made.llm.log.value.some((line: string) => line.startsWith('✗ ERROR:'))).toBe(true)
    expect(alert).not.toHaveBeenCalled()
  })

  it('the stand-alone log opens when an entry beginning "✗ ERROR:" arrives, and only then', async () => {
    const c = await mountCanvas({ keys: OPEN })
    const panel = () => c.q('.canvas-agent-log-panel')
    made.llm.log.value = [...made.llm.log.value, 'Tool: create_node']
    await nextTick()
    await nextTick()
    expect(panel()).toBeNull()
    made.llm.log.value = [...made.llm.log.value, '✗ ERROR: the model did not answer']
    await nextTick()
    await nextTick()
    expect(panel()).not.toBeNull()
    // The status bar's log button closes it again.
    const button = c.q<HTMLButtonElement>('.canvas-status-bar .agent-log-toggle')!
    expect(button.classList.contains('active')).toBe(true)
    button.click()
    await nextTick()
    expect(panel()).toBeNull()
  })
})

describe('documents, highlights and literature', () => {
  async function withPending() {
    const c = await mountCanvas({
      seed: (n) => {
        n.addNode({ id: 'cite-1', title: 'Cited paper' })
      },
    })
    made.fileImport.pendingHighlights.value = { filename: 'paper.pdf', entries: [{ key: 'k', page: 1, content: 'marked' }] }
    // Four sections besides the references, and two references.
    made.documentGraph.offerGraph('# A\n## B\n## C\n## D\n# References\n- First reference entry\n- Second reference entry', 'paper.pdf', 'cite-1', 0, 0)
    await nextTick()
    return c
  }

  it('shows the highlights first and the document-graph offer once they are settled', async () => {
    const c = await withPending()
    expect(c.q('.highlights-probe')).not.toBeNull()
    expect(c.q('.graph-probe')).toBeNull()
    c.q<HTMLButtonElement>('.highlights-probe .emit-cancel')!.click()
    await nextTick()
    expect(c.q('.highlights-probe')).toBeNull()
    const props = JSON.parse(c.q('.graph-probe')!.getAttribute('data-props')!)
    expect(props).toMatchObject({ filename: 'paper.pdf', 'section-count': 4, 'reference-count': 2, 'llm-available': true, 'zotero-available': false })
  })

  it.each([
    [3, [['Imported 3 highlights', 'success']]],
    [0, []],
  ])('importing highlights that make %i notes', async (count, expected) => {
    const c = await withPending()
    made.fileImport.confirmHighlightImport = vi.fn(async () => count)
    c.q<HTMLButtonElement>('.highlights-probe .emit-import')!.click()
    await settle(c.native)
    expect(made.fileImport.confirmHighlightImport).toHaveBeenCalledWith([{ key: 'k', page: 1, content: 'marked' }])
    expect(c.toasts).toEqual(expected)
  })

  it('a highlight import that fails adds no toast of its own: the store has shown its notice', async () => {
    const c = await withPending()
    made.fileImport.confirmHighlightImport = vi.fn(async () => {
      throw 'Source node doc does not exist'
    })
    c.q<HTMLButtonElement>('.highlights-probe .emit-import')!.click()
    await settle(c.native)
    expect(c.toasts).toEqual([])
  })

  it.each([
    [
      'nodes built, sections skipped, citations to Zotero',
      { createdNodeIds: ['a', 'b'], citationNodeIds: ['cite-1', 'gone'], semanticSkipped: 2 }, true,
      [['Built 2 nodes from the document', 'success'], ['2 sections skipped by the AI pass', 'warning']], [['cite-1']],
    ],
    [
      'the zotero option off',
      { createdNodeIds: ['a'], citationNodeIds: ['cite-1'], semanticSkipped: 0 }, false,
      [['Built 1 nodes from the document', 'success']], [],
    ],
    [
      'nothing made and only missing citations',
      { createdNodeIds: [], citationNodeIds: ['gone'], semanticSkipped: 0 }, true, [], [],
    ],
  ])('the document graph: %s', async (_name, result, zotero, toasts, zoteroCalls) => {
    const c = await withPending()
    dialogOptions.zotero = zotero
    made.fileImport.pendingHighlights.value = null
    made.documentGraph.confirmGraphImport = vi.fn(async () => result)
    const add = vi.fn(async (_nodes: readonly Node[]) => ({ added: 1, duplicates: 0, skipped: 0, errors: [] }))
    made.zotero.addNodesToZotero = add
    await nextTick()
    c.q<HTMLButtonElement>('.graph-probe .emit-import')!.click()
    await settle(c.native)
    expect(made.documentGraph.confirmGraphImport).toHaveBeenCalledWith(expect.objectContaining({ zotero }))
    expect(c.toasts).toEqual(toasts)
    expect(add.mock.calls.map(([nodes]) => nodes.map((n) => n.id))).toEqual(zoteroCalls)
  })

  it('a document graph build that fails adds no toast of its own and asks nothing of Zotero', async () => {
    const c = await withPending()
    dialogOptions.zotero = true
    made.fileImport.pendingHighlights.value = null
    made.documentGraph.confirmGraphImport = vi.fn(async () => {
      throw new Error('Source node doc does not exist')
    })
    const add = vi.fn(async (_nodes: readonly Node[]) => ({ added: 1, duplicates: 0, skipped: 0, errors: [] }))
    made.zotero.addNodesToZotero = add
    await nextTick()
    c.q<HTMLButtonElement>('.graph-probe .emit-import')!.click()
    await settle(c.native)
    expect(c.toasts).toEqual([])
    expect(add).not.toHaveBeenCalled()
  })

  it('the canvas hands the addNodesToZotero of the shell on as notes, dropping unknown ids', async () => {
    const c = await mountCanvas({ seed: (n) => void n.addNode({ id: 'cite-1', title: 'Cited' }) })
    // The real add: a note that is not a citation note is refused before anything is asked of Zotero.
    expect(await c.handle().addNodesToZotero(['cite-1'])).toEqual({ added: 0, duplicates: 0, skipped: 0, errors: ['Not a citation node: Cited'] })
    expect(c.native.callsOf('http_request')).toEqual([])
    const add = vi.fn(async (_nodes: readonly Node[]) => ({ added: 1, duplicates: 0, skipped: 0, errors: [] }))
    made.zotero.addNodesToZotero = add
    expect(await c.handle().addNodesToZotero(['cite-1', 'gone'])).toEqual({ added: 1, duplicates: 0, skipped: 0, errors: [] })
    expect(add.mock.calls[0]![0].map((n) => n.id)).toEqual(['cite-1'])
  })

  it('the file-drop import starts listening at mount and stops at unmount, and is given the viewport centre', async () => {
    const c = await mountCanvas()
    expect(made.fileImport.setup).toHaveBeenCalledTimes(1)
    expect(made.fileImport.cleanup).not.toHaveBeenCalled()
    // 1000 × 800 viewport, empty workspace: canvas point (0, 0) in the middle.
    expect(made.fileImportOptions.viewState.getViewportCenter()).toEqual({ x: 0, y: 0 })
    expect(made.fileImportOptions.viewState.screenToCanvas(600, 400)).toEqual({ x: 100, y: 0 })
    c.unmount()
    expect(made.fileImport.cleanup).toHaveBeenCalledTimes(1)
  })

  it('the status bar shows the import status, else the offer status, and stops the import', async () => {
    const c = await mountCanvas()
    made.fileImport.isProcessing.value = true
    made.documentGraph.importStatus.value = 'Reading sections...'
    await nextTick()
    expect(c.q('.canvas-status-bar .pdf-status')!.textContent).toBe('Reading sections...')
    made.fileImport.processingStatus.value = 'Importing paper.pdf'
    await nextTick()
    expect(c.q('.canvas-status-bar .pdf-status')!.textContent).toBe('Importing paper.pdf')
    c.q<HTMLButtonElement>('.canvas-status-bar .pdf-stop')!.click()
    await nextTick()
    expect(c.q('.canvas-status-bar .pdf-status')).toBeNull()
  })
})

describe('export and print', () => {
  function fourNotes(n: FakeNative) {
    for (const id of ['a', 'b', 'c', 'd']) n.addNode({ id, title: id.toUpperCase(), canvas_x: 0, canvas_y: 0 })
    n.addEdge({ id: 'inner', source_node_id: 'a', target_node_id: 'b' })
    n.addEdge({ id: 'outward', source_node_id: 'c', target_node_id: 'd' })
  }

  async function menuOn(c: Awaited<ReturnType<typeof mountCanvas>>, ids: string[]) {
    c.store.selectedNodeIds = ids
    await nextTick()
    const card = c.q(`.node-card[data-node-id="${ids[0]}"]`)
    expect(card).not.toBeNull()
    card!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 50, clientY: 50 }))
    // The menu is fetched the first time it opens.
    await eventually(() => expect(c.q('.context-menu')).not.toBeNull())
  }

  it('exporting three notes hands over the one edge with both ends among them; closing empties the list', async () => {
    const c = await mountCanvas({ seed: fourNotes })
    await menuOn(c, ['a', 'b', 'c'])
    c.q<HTMLElement>('[data-entry="export-selection"]')!.click()
    await nextTick()
    const props = JSON.parse(c.q('.export-probe')!.getAttribute('data-props')!)
    expect(props.nodes.map((n: Node) => n.id)).toEqual(['a', 'b', 'c'])
    expect(props.edges.map((e: { id: string }) => e.id)).toEqual(['inner'])
    c.q<HTMLButtonElement>('.export-probe .emit-close')!.click()
    await nextTick()
    expect(c.q('.export-probe')).toBeNull()
  })

  it.each([
    ['fetch-citations', 'handleFetchCitations'],
    ['fetch-references', 'handleFetchReferences'],
    ['fetch-both', 'handleFetchBoth'],
    ['add-to-zotero', 'handleAddToZotero'],
  ])('the menu entry %s starts %s for the affected notes', async (entry, handler) => {
    literature.doiCount = 2
    literature.citationCount = 1
    try {
      const c = await mountCanvas({ seed: fourNotes })
      await menuOn(c, ['a', 'b'])
      // The look-ups read the menu's notes while it is open.
      expect(made.citationOptions.getAffectedNodeIds()).toEqual(['a', 'b'])
      expect(made.citationOptions.contextMenuNodeId.value).toBe('a')
      c.q<HTMLElement>(`[data-entry="${entry}"]`)!.click()
      const owner = handler === 'handleAddToZotero' ? made.zotero : made.citations
      expect(owner[handler]).toHaveBeenCalledTimes(1)
    } finally {
      literature.doiCount = 0
      literature.citationCount = 0
    }
  })

  it('print from the controls takes the selection, else every note on show; from the menu the affected notes', async () => {
    const c = await mountCanvas({ seed: fourNotes })
    const print = () => c.q<HTMLElement>('.canvas-controls [data-tooltip^="Print"]')!
    print().click()
    c.store.selectedNodeIds = ['b', 'd']
    await nextTick()
    print().click()
    await menuOn(c, ['a', 'c'])
    c.q<HTMLElement>('[data-entry="print-to-pdf"]')!.click()
    await eventually(() => expect(made.printed).toHaveLength(3))
    expect(made.printed).toEqual([[], ['b', 'd'], ['a', 'c']])
    expect(made.printOptions.getNodes().map((n: Node) => n.id).sort()).toEqual(['a', 'b', 'c', 'd'])
  })

  it('a print failure is shown as an error notification', async () => {
    const c = await mountCanvas()
    made.printOptions = undefined
    c.q<HTMLElement>('.canvas-controls [data-tooltip^="Print"]')!.click()
    await eventually(() => expect(made.printOptions).toBeDefined())
    made.printOptions.reportFailure('There are no nodes to print')
    expect(c.toasts).toEqual([['Could not print the canvas: There are no nodes to print', 'error']])
  })

  it('a print drawing that cannot be fetched is reported as a failed print, and the next print fetches again', async () => {
    const c = await mountCanvas({ seed: fourNotes })
    const print = () => c.q<HTMLElement>('.canvas-controls [data-tooltip^="Print"]')!
    made.printed = []
    printFetch.fails = true
    try {
      print().click()
      await eventually(() => expect(c.toasts).toHaveLength(1))
      expect(c.toasts).toEqual([['Could not print the canvas: Failed to fetch the print drawing', 'error']])
      expect(made.printed).toEqual([])
    } finally {
      printFetch.fails = false
    }
    c.store.selectedNodeIds = ['c']
    await nextTick()
    print().click()
    await eventually(() => expect(made.printed).toEqual([['c']]))
    expect(c.toasts).toHaveLength(1)
  })

  it('smart layout shows with the assistant switched on and runs its tool with no arguments', async () => {
    const c = await mountCanvas()
    const run = vi.fn(async () => 'Arranged')
    made.tools.executeLLMTool = run
    c.q<HTMLElement>('.canvas-controls [data-tooltip^="Smart"]')!.click()
    await settle(c.native)
    expect(run).toHaveBeenCalledWith('smart_layout', {})
    // A failure that leaves the tool is shown, not thrown at the page.
    made.tools.executeLLMTool = vi.fn(async () => Promise.reject(new Error('Database error: disk I/O error')))
    c.q<HTMLElement>('.canvas-controls [data-tooltip^="Smart"]')!.click()
    await settle(c.native)
    expect(c.toasts).toEqual([['Database error: disk I/O error', 'error']])
  })
})
