import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'
import type { Node } from '../../src/bridge/contracts'
import { PREVIEW_SUPPRESS_MS, usePreviewPanel } from '../../src/canvas/usePreviewPanel'

const notes = new Map([
  ['a', { id: 'a', title: 'A' } as Node],
  ['b', { id: 'b', title: 'B' } as Node],
])

function panel(initial: { selected?: string[]; collapsed?: boolean; menu?: boolean } = {}) {
  const selected = ref<string[]>(initial.selected ?? [])
  const collapsed = ref(initial.collapsed ?? false)
  const menu = ref(initial.menu ?? false)
  const zooms: [string, number][] = []
  const scope = effectScope()
  const p = scope.run(() =>
    usePreviewPanel({
      selectedNodeIds: selected,
      isCollapsed: collapsed,
      contextMenuVisible: menu,
      getNode: (id) => notes.get(id),
      zoomToNode: (id, zoom) => zooms.push([id, zoom]),
    }),
  )!
  return { p, selected, collapsed, menu, zooms, scope }
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(new Date('2026-12-16T06:00:00Z'))
})
afterEach(() => vi.useRealTimers())

describe('preview panel', () => {
  it.each([
    // [what, selection, collapsed, menu, shown]
    ['one note selected while collapsed opens it', ['a'], true, false, true],
    ['expanded cards never open it', ['a'], false, false, false],
    ['two notes selected leave it shut', ['a', 'b'], true, false, false],
    ['an open context menu keeps it shut', ['a'], true, true, false],
    ['nothing selected keeps it shut', [], true, false, false],
  ])('at creation: %s', (_what, selection, collapsed, menu, shown) => {
    const { p } = panel({ selected: selection, collapsed, menu })
    expect(p.showPreviewPanel.value).toBe(shown)
  })

  it('follows the selection in place; a second selected note leaves it as it was; an empty one hides it', async () => {
    const { p, selected } = panel({ collapsed: true })
    selected.value.push('a')
    await nextTick()
    expect(p.showPreviewPanel.value).toBe(true)
    expect(p.previewNode.value?.id).toBe('a')
    selected.value.push('b')
    await nextTick()
    expect(p.showPreviewPanel.value).toBe(true)
    selected.value.splice(0, 2)
    await nextTick()
    expect(p.showPreviewPanel.value).toBe(false)
    expect(p.previewNode.value).toBeNull()
  })

  it('opening the context menu closes it', async () => {
    const { p, menu } = panel({ selected: ['a'], collapsed: true })
    menu.value = true
    await nextTick()
    expect(p.showPreviewPanel.value).toBe(false)
  })

  it('stays shut for 500 ms after a suppression whatever the selection does', async () => {
    const { p, selected } = panel({ selected: ['a'], collapsed: true })
    p.suppressPreviewPanel()
    expect(p.showPreviewPanel.value).toBe(false)
    vi.advanceTimersByTime(PREVIEW_SUPPRESS_MS - 1)
    selected.value = ['b']
    await nextTick()
    expect(p.showPreviewPanel.value).toBe(false)
    vi.advanceTimersByTime(1)
    selected.value = ['a']
    await nextTick()
    expect(p.showPreviewPanel.value).toBe(true)
  })

  it('zooming to the preview note hides it and zooms at scale 1 after a render tick', async () => {
    const { p, zooms } = panel({ selected: ['b'], collapsed: true })
    p.zoomToPreviewNode()
    expect(p.showPreviewPanel.value).toBe(false)
    expect(zooms).toEqual([])
    await nextTick()
    expect(zooms).toEqual([['b', 1]])
  })
})
