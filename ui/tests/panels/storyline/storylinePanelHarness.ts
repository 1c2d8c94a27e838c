// The storyline panel mounted over the real stores and the fake native side, with the notices it
// shows, the undo steps its storyline service records, and a page layout the test lays out itself
// (the test page has no layout of its own: every element would be an empty box at 0, 0).
import { afterEach, beforeEach, vi } from 'vitest'
import { createApp, defineComponent, h, nextTick, provide, type App } from 'vue'
import { getActivePinia } from 'pinia'
import type { Storyline } from '../../../src/bridge/contracts'
import { i18n } from '../../../src/i18n'
import StorylinePanel from '../../../src/panels/StorylinePanel.vue'
import { StorylineService, storylineServiceKey } from '../../../src/stores/services'
import { useStorylinesStore } from '../../../src/stores/storylines'
import { settle, startStore } from '../../stores/storeHarness'
import type { FakeNative } from '../../fakeNative'

let app: App | undefined
let stopStore = () => {}
const boxes = new WeakMap<Element, DOMRect>()

afterEach(() => {
  app?.unmount()
  app = undefined
  stopStore()
  document.body.innerHTML = ''
  document.body.className = ''
  vi.useRealTimers()
})

// Mocks are restored before every test, so the layout is put back in place each time.
beforeEach(() => {
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    return boxes.get(this) ?? new DOMRect(0, 0, 0, 0)
  })
})

/** Places `el` at the given client rectangle. */
export function place(el: Element, left: number, top: number, width: number, height: number): void {
  boxes.set(el, new DOMRect(left, top, width, height))
}

export function storyline(id: string, title: string, extra: Partial<Storyline> = {}): Storyline {
  return { id, title, description: null, color: null, workspace_id: null, created_at: 1, updated_at: 1, ...extra }
}

export interface PanelSeed {
  /** Note titles; each note's id is its title. */
  notes?: string[]
  /** Storylines in their stored order, each with its member ids. */
  storylines?: [Storyline, string[]][]
  more?: (native: FakeNative) => void
}

export async function mountPanel(seed: PanelSeed = {}) {
  const { native, store } = await startStore((n) => {
    for (const title of seed.notes ?? []) n.addNode({ id: title, title })
    for (const [s, members] of seed.storylines ?? []) {
      n.storylines.set(s.id, s)
      n.storylineOrder.push(s.id)
      members.forEach((id, i) => n.memberships.push({ id: `${s.id}-${i}`, storyline_id: s.id, node_id: id, sequence_order: i }))
    }
    seed.more?.(n)
  })
  stopStore = () => store.$dispose()
  const storylines = useStorylinesStore()
  const undoSteps: [string, string[]][] = []
  const service = new StorylineService(
    {
      getStorylineNodeIds: (id) => storylines.getStorylineNodeIds(id),
      reorderStorylineNodes: (id, ids) => storylines.reorderStorylineNodes(id, ids),
      addNodeToStoryline: (id, nodeId, at) => storylines.addNodeToStoryline(id, nodeId, at),
      removeNodeFromStoryline: (id, nodeId) => storylines.removeNodeFromStoryline(id, nodeId),
    },
    { pushStorylineNodesUndo: (id, ids) => undoSteps.push([id, [...ids]]) },
  )
  const toasts: [string, string][] = []
  const events: [string, ...unknown[]][] = []
  const host = document.createElement('div')
  document.body.append(host)
  const Root = defineComponent({
    setup() {
      provide('showToast', (message: string, type: string) => toasts.push([type, message]))
      provide(storylineServiceKey, service)
      return () =>
        h(StorylinePanel, {
          'onOpen-reader': (id: string) => events.push(['open-reader', id]),
          'onOpen-timelines': () => events.push(['open-timelines']),
        })
    },
  })
  app = createApp(Root)
  app.use(getActivePinia()!).use(i18n).mount(host)
  await settle(native)
  native.calls.length = 0

  const panel = host.querySelector<HTMLElement>('.storyline-panel')!
  const section = (id: string) => host.querySelector<HTMLElement>(`[data-storyline-id="${id}"]`)!
  const titles = () => [...host.querySelectorAll('.section-title')].map((e) => e.textContent)
  const members = (id: string) => store.storylineNodes.get(id) ?? []
  const click = async (el: Element) => {
    ;(el as HTMLElement).click()
    await settle(native)
  }
  /** Folds or unfolds a storyline with its chevron. */
  const toggle = (id: string) => click(section(id).querySelector('.section-chevron')!)

  /**
   * Lays the panel out at 0..260 x 0..800 with the sections stacked from y = 40: a header of 30
   * px, then 20 px per member row; a folded section is its header alone.
   */
  function layOut(): void {
    place(panel, 0, 0, 260, 800)
    let y = 40
    for (const el of host.querySelectorAll<HTMLElement>('[data-storyline-id]')) {
      const rows = [...el.querySelectorAll('.node-item')]
      const top = y
      y += 30
      for (const row of rows) {
        place(row, 10, y, 240, 20)
        y += 20
      }
      place(el, 0, top, 260, y - top)
      y += 10
    }
  }

  return { native, store, host, panel, section, titles, members, toasts, events, undoSteps, click, toggle, layOut, nextTick }
}

export const pointer = (type: string, x: number, y: number) =>
  new PointerEvent(type, { bubbles: true, cancelable: true, button: 0, clientX: x, clientY: y })

/** What the canvas does at the release of a card drag over the panel. */
export function dropNotes(nodeIds: string[], x: number, y: number): void {
  window.dispatchEvent(new CustomEvent('node-dropped-on-storyline', { detail: { nodeIds, x, y } }))
}
