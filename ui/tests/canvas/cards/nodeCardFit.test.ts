import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Node } from '../../../src/bridge/contracts'
import { useFitToContent, type FitToContentOptions } from '../../../src/canvas/cards/useFitToContent'
import type { SizeRecord } from '../../../src/stores/undo'

function node(id: string, partial: Partial<Node> = {}): Node {
  return {
    id, title: id, file_path: null, markdown_content: `text of ${id}`, node_type: 'note', canvas_x: 10, canvas_y: 20,
    width: 240, height: 150, z_index: 0, color_theme: null, is_collapsed: false, tags: null, workspace_id: null,
    checksum: null, created_at: 0, updated_at: 0, deleted_at: null, ...partial,
  }
}

/** A card element in the page showing either its content or the editor. */
function cardFor(id: string, shows: 'content' | 'editor') {
  const el = document.createElement('div')
  el.className = 'node-card'
  el.setAttribute('data-node-id', id)
  const setShows = (what: 'content' | 'editor') => {
    el.innerHTML = what === 'content' ? '<div class="node-content"></div>' : '<textarea class="inline-editor"></textarea>'
  }
  setShows(shows)
  document.body.append(el)
  return setShows
}

function rig(nodes: Node[], editing: string | null = null, selected: string[] = []) {
  const log: string[] = []
  const byId = new Map(nodes.map((n) => [n.id, n]))
  let editingId = editing
  const undo: Map<string, SizeRecord>[] = []
  const options: FitToContentOptions = {
    getNode: (id) => byId.get(id),
    getSelectedNodeIds: () => selected,
    getEditingNodeId: () => editingId,
    finishEditing: async (id) => {
      log.push(`finish ${id}`)
      byId.get(id)!.markdown_content = 'saved text'
      editingId = null
    },
    setRenderedContent: (id, html) => log.push(`rendered ${id}: ${html}`),
    renderMarkdown: async (md) => `<p>${md}</p>`,
    renderTypstMath: () => log.push('math'),
    renderMermaidDiagrams: () => log.push('diagrams'),
    fitNodeToContent: (id) => log.push(`fit ${id} at ${Date.now()}`),
    pushSizeUndo: (sizes) => undo.push(new Map(sizes)),
  }
  return { log, undo, ...useFitToContent(options) }
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 })
})
afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('fitNodeNow', () => {
  it('saves the editor first, renders the saved text, then fits 100 ms after the diagrams', async () => {
    cardFor('a', 'content')
    const { log, fitNodeNow } = rig([node('a')], 'a')
    const done = fitNodeNow('a')
    await vi.advanceTimersByTimeAsync(100)
    await done
    expect(log).toEqual(['finish a', 'rendered a: <p>saved text</p>', 'math', 'diagrams', 'fit a at 100'])
  })

  it('waits while the card still shows the editor, polling every 50 ms', async () => {
    const show = cardFor('a', 'editor')
    const { log, fitNodeNow } = rig([node('a')])
    const done = fitNodeNow('a')
    await vi.advanceTimersByTimeAsync(120)
    expect(log.some((l) => l.startsWith('fit'))).toBe(false)
    show('content')
    await vi.advanceTimersByTimeAsync(500)
    await done
    // Seen at the poll of 150 ms, fitted 100 ms later.
    expect(log.slice(-2)).toEqual(['diagrams', 'fit a at 250'])
  })

  it('gives up silently after ten retries', async () => {
    cardFor('a', 'editor')
    const { log, fitNodeNow } = rig([node('a')])
    let finished = false
    void fitNodeNow('a').then(() => (finished = true))
    await vi.advanceTimersByTimeAsync(499)
    expect(finished).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(finished).toBe(true)
    expect(log).toEqual(['rendered a: <p>text of a</p>', 'math'])
  })

  it('does nothing more without a card, and renders nothing for an unknown node', async () => {
    const { log, fitNodeNow } = rig([node('a')])
    await fitNodeNow('a')
    await fitNodeNow('gone')
    expect(log).toEqual(['rendered a: <p>text of a</p>', 'math', 'math'])
  })
})

describe('fitSelectedNodes', () => {
  it('fits the selection one card after the other and records one undo of every size and position', async () => {
    cardFor('a', 'content')
    cardFor('b', 'content')
    const { log, undo, fitSelectedNodes } = rig([node('a'), node('b', { width: 0, height: 0, canvas_x: -5 })], null, ['a', 'b'])
    const done = fitSelectedNodes()
    await vi.advanceTimersByTimeAsync(300)
    await done
    expect(log.filter((l) => l.startsWith('fit'))).toEqual(['fit a at 100', 'fit b at 200'])
    expect(undo).toEqual([new Map([
      ['a', { width: 240, height: 150, x: 10, y: 20 }],
      ['b', { width: 200, height: 120, x: -5, y: 20 }],
    ])])
  })

  it('does nothing without a selection', async () => {
    const { log, undo, fitSelectedNodes } = rig([node('a')])
    await fitSelectedNodes()
    expect([log, undo]).toEqual([[], []])
  })

  it('still records the undo when a fit fails part-way', async () => {
    cardFor('a', 'content')
    const r = rig([node('a')], 'a', ['a'])
    const failing = useFitToContent({
      getNode: () => node('a'), getSelectedNodeIds: () => ['a'], getEditingNodeId: () => 'a',
      finishEditing: () => Promise.reject(new Error('disk full')), setRenderedContent: () => {}, renderMarkdown: (m) => m,
      renderTypstMath: () => {}, renderMermaidDiagrams: () => {}, fitNodeToContent: () => {},
      pushSizeUndo: (sizes) => r.undo.push(new Map(sizes)),
    })
    await expect(failing.fitSelectedNodes()).rejects.toThrow('disk full')
    expect(r.undo).toHaveLength(1)
  })
})
