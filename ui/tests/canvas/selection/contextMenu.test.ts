import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, defineComponent, h, nextTick, reactive } from 'vue'
import CanvasContextMenu, { type ContextMenuEntity } from '../../../src/canvas/selection/CanvasContextMenu.vue'
import { clampMenuPosition, submenusFlipLeft } from '../../../src/canvas/selection/contextMenuPlacement'
import { i18n } from '../../../src/i18n'

const events = [
  'close', 'fit-to-content', 'zoom-to-node', 'open-link-picker', 'delete-nodes', 'export-selection', 'print-to-pdf',
  'read-node', 'add-to-storyline', 'create-storyline', 'move-to-workspace', 'update:storylineSubmenu',
  'update:workspaceSubmenu', 'update:entitySubmenu', 'link-to-entity', 'create-entity', 'fetch-citations',
  'fetch-references', 'fetch-both', 'add-to-zotero',
] as const

// A stand-in for the line-icon component: its name is all the menu decides.
const IconStub = defineComponent({
  props: { name: { type: String, required: true }, size: { type: Number, default: 16 } },
  setup: (p) => () => h('i', { class: 'icon-stub', 'data-name': p.name, 'data-size': p.size }),
})

type Props = Record<string, unknown>

let unmount = () => {}
afterEach(() => {
  unmount()
  vi.restoreAllMocks()
})

async function show(overrides: Props = {}) {
  const state = reactive<Props>({
    visible: true,
    position: { x: 100, y: 100 },
    nodeId: 'n1',
    nodeCount: 1,
    storylineSubmenu: false,
    workspaceSubmenu: false,
    entitySubmenu: false,
    storylines: [],
    workspaces: [],
    entities: [],
    currentWorkspaceId: null,
    doiCount: 0,
    citationNodeCount: 0,
    icon: IconStub,
    ...overrides,
  })
  const log: unknown[][] = []
  // Vue's listener names: "fit-to-content" → onFitToContent, "update:entitySubmenu" kept as it is.
  const handlers = Object.fromEntries(events.map((name) => [
    name.startsWith('update:') ? `on${name[0]!.toUpperCase()}${name.slice(1)}`
      : `on${name.split('-').map((w) => w[0]!.toUpperCase() + w.slice(1)).join('')}`,
    (...args: unknown[]) => log.push([name, ...args]),
  ]))
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({ render: () => h(CanvasContextMenu as never, { ...state, ...handlers }) })
  app.use(i18n)
  app.mount(host)
  unmount = () => {
    app.unmount()
    host.remove()
  }
  await nextTick()
  await nextTick()
  const q = (selector: string) => host.querySelector<HTMLElement>(selector)
  const all = (selector: string) => [...host.querySelectorAll<HTMLElement>(selector)]
  const entry = (name: string) => q(`.context-menu > [data-entry="${name}"]`)!
  return { host, q, all, entry, state, log }
}

// The menu's own rows, top to bottom: the text of each entry, "—" for a divider.
const rows = (host: HTMLElement) =>
  [...host.querySelector('.context-menu')!.children].map((el) =>
    el.classList.contains('context-menu-divider') ? '—' : el.querySelector(':scope > .context-menu-text')!.textContent!.trim())

const single = [
  'Fit to Content', 'Find on Canvas', 'Link to...', 'Link to Entity', '—',
  'Add to Storyline', 'Send to Workspace', '—', 'Read node', 'Export selection...', 'Print to PDF', '—', 'Delete',
]

describe('the entries', () => {
  it.each<[string, Props, string[]]>([
    ['one note', {}, single],
    ['three selected notes: the count behind the three submenus', { nodeCount: 3 }, [
      'Fit to Content', 'Find on Canvas', 'Link to...', 'Link to Entity (3)', '—',
      'Add to Storyline (3)', 'Send to Workspace (3)', '—', 'Read node', 'Export selection...', 'Print to PDF', '—', 'Delete',
    ]],
    ['two notes with a DOI, one citation note', { nodeCount: 2, doiCount: 2, citationNodeCount: 1 }, [
      'Fit to Content', 'Find on Canvas', 'Link to...', 'Link to Entity (2)',
      'Fetch Citations (2)', 'Fetch References (2)', 'Fetch Both (2)', 'Add to Zotero', '—',
      'Add to Storyline (2)', 'Send to Workspace (2)', '—', 'Read node', 'Export selection...', 'Print to PDF', '—', 'Delete',
    ]],
    ['one DOI: no count; citation notes alone bring only the library entry', { doiCount: 1, citationNodeCount: 3 }, [
      'Fit to Content', 'Find on Canvas', 'Link to...', 'Link to Entity',
      'Fetch Citations', 'Fetch References', 'Fetch Both', 'Add to Zotero (3)', '—',
      'Add to Storyline', 'Send to Workspace', '—', 'Read node', 'Export selection...', 'Print to PDF', '—', 'Delete',
    ]],
    ['citation notes without a DOI', { citationNodeCount: 1 }, [
      'Fit to Content', 'Find on Canvas', 'Link to...', 'Link to Entity', 'Add to Zotero', '—',
      'Add to Storyline', 'Send to Workspace', '—', 'Read node', 'Export selection...', 'Print to PDF', '—', 'Delete',
    ]],
    ['no note: no reading', { nodeId: null }, single.filter((r) => r !== 'Read node')],
  ])('%s', async (_name, props, expected) => {
    const { host } = await show(props)
    expect(rows(host)).toEqual(expected)
  })

  it('draws nothing while hidden, and a 14 px icon before every entry', async () => {
    const hidden = await show({ visible: false })
    expect(hidden.host.innerHTML).not.toContain('context-menu')
    unmount()
    const { all, entry } = await show()
    const icons = all('.context-menu > .context-menu-item > .context-menu-icon > .icon-stub')
    expect(icons.map((i) => i.dataset.size)).toEqual(Array(10).fill('14'))
    expect(entry('delete').classList.contains('danger')).toBe(true)
    expect(entry('delete').querySelector('.icon-stub')!.getAttribute('data-name')).toBe('trash')
    // The three submenu entries carry an arrow at their end.
    expect(all('.context-menu-arrow .icon-stub').map((i) => i.closest('[data-entry]')!.getAttribute('data-entry')))
      .toEqual(['link-to-entity', 'add-to-storyline', 'send-to-workspace'])
  })

  it.each<[string, string, unknown[][]]>([
    ['fit-to-content', 'Fit to Content', [['fit-to-content', 'n1'], ['close']]],
    ['find-on-canvas', 'Find on Canvas', [['zoom-to-node', 'n1'], ['close']]],
    ['link-to', 'Link to...', [['open-link-picker']]],
    ['read-node', 'Read node', [['read-node'], ['close']]],
    ['export-selection', 'Export selection...', [['export-selection'], ['close']]],
    ['print-to-pdf', 'Print to PDF', [['print-to-pdf'], ['close']]],
    ['delete', 'Delete', [['delete-nodes'], ['close']]],
    ['fetch-citations', 'Fetch Citations', [['fetch-citations'], ['close']]],
    ['fetch-references', 'Fetch References', [['fetch-references'], ['close']]],
    ['fetch-both', 'Fetch Both', [['fetch-both'], ['close']]],
    ['add-to-zotero', 'Add to Zotero', [['add-to-zotero'], ['close']]],
  ])('%s: a click emits its command', async (name, text, expected) => {
    const { entry, log } = await show({ doiCount: 1, citationNodeCount: 1 })
    expect(entry(name).textContent).toContain(text)
    entry(name).click()
    expect(log).toEqual(expected)
  })

  it('without a node, fitting and finding do nothing and keep the menu open', async () => {
    const { entry, log } = await show({ nodeId: null })
    entry('fit-to-content').click()
    entry('find-on-canvas').click()
    expect(log).toEqual([])
  })

  it('opens a submenu while the pointer is over its entry', async () => {
    const { entry, log } = await show()
    for (const name of ['link-to-entity', 'add-to-storyline', 'send-to-workspace']) {
      entry(name).dispatchEvent(new MouseEvent('mouseenter'))
      entry(name).dispatchEvent(new MouseEvent('mouseleave'))
    }
    expect(log).toEqual([
      ['update:entitySubmenu', true], ['update:entitySubmenu', false],
      ['update:storylineSubmenu', true], ['update:storylineSubmenu', false],
      ['update:workspaceSubmenu', true], ['update:workspaceSubmenu', false],
    ])
  })

  it('closes on a click or a right click on the backdrop, and keeps its own clicks and wheel turns', async () => {
    const { q, log, host } = await show()
    const outside = vi.fn()
    host.addEventListener('click', outside)
    host.addEventListener('wheel', outside)
    q('.context-menu-backdrop')!.click()
    const right = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    q('.context-menu-backdrop')!.dispatchEvent(right)
    expect(right.defaultPrevented).toBe(true)
    expect(log).toEqual([['close'], ['close']])
    outside.mockClear()
    q('.context-menu-divider')!.click()
    q('.context-menu')!.dispatchEvent(new WheelEvent('wheel', { bubbles: true }))
    expect(outside).not.toHaveBeenCalled()
  })
})

describe('Escape', () => {
  it('closes the menu and goes no further, so the selection it acts on stays', async () => {
    const { log } = await show()
    const reached = vi.fn()
    window.addEventListener('keydown', reached)
    const press = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })
    document.body.dispatchEvent(press)
    window.removeEventListener('keydown', reached)
    expect(log).toEqual([['close']])
    expect(press.defaultPrevented).toBe(true)
    expect(reached).not.toHaveBeenCalled()
  })

  it('is left to the page while the menu is hidden or gone, and other keys always', async () => {
    const { log, state } = await show()
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }))
    state.visible = false
    await nextTick()
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    state.visible = true
    await nextTick()
    unmount()
    unmount = () => {}
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(log).toEqual([])
  })
})

const entity = (id: string, title: string, node_type: string, color_theme: string | null = null): ContextMenuEntity =>
  ({ id, title, node_type, color_theme })

describe('the entity submenu', () => {
  const createItems = ['New Character...', 'New Location...', 'New Citation...', 'New Term...', 'New Item...']

  it('without entities shows only the create items, with no divider above them', async () => {
    const { q } = await show({ entitySubmenu: true })
    const sub = q('.context-submenu.entity-submenu')!
    expect([...sub.children].map((el) => el.textContent!.trim())).toEqual(['Create New', ...createItems])
    expect(sub.querySelector('.context-menu-divider')).toBeNull()
    expect([...sub.querySelectorAll('.icon-stub')].map((i) => i.getAttribute('data-name'))).toEqual(Array(5).fill('plus'))
  })

  it('lists entities by type in the fixed order, each with its dot, then a divider and the create items', async () => {
    const entities = [
      entity('i1', 'Sword', 'item', '#aa0000'), entity('c1', 'Ada', 'character'),
      entity('l1', 'Harbour', 'location', '#00aa00'), entity('c2', 'Ben', 'character', '#0000aa'),
      entity('x1', 'Plain note', 'note'),
    ]
    const { q, log } = await show({ entitySubmenu: true, entities })
    const sub = q('.context-submenu.entity-submenu')!
    expect([...sub.children].map((el) => (el.classList.contains('context-menu-divider') ? '—' : el.textContent!.trim()))).toEqual([
      'Characters', 'Ada', 'Ben', 'Locations', 'Harbour', 'Items', 'Sword', '—', 'Create New', ...createItems,
    ])
    expect([...sub.querySelectorAll('.submenu-section-header')].length).toBe(4)
    expect([...sub.querySelectorAll<HTMLElement>('.entity-dot')].map((d) => d.style.background))
      .toEqual(['rgb(107, 114, 128)', 'rgb(0, 0, 170)', 'rgb(0, 170, 0)', 'rgb(170, 0, 0)'])
    const [ada] = [...sub.querySelectorAll<HTMLElement>('[data-entry="entity"]')]
    ada!.click()
    ;[...sub.querySelectorAll<HTMLElement>('[data-entry="create-entity"]')][3]!.click()
    expect(log).toEqual([['link-to-entity', 'c1'], ['close'], ['create-entity', 'term'], ['close']])
  })
})

describe('the storyline submenu', () => {
  it.each<[string, { id: string; title: string }[], string[]]>([
    ['no storyline: only the new one', [], ['New Storyline...']],
    ['storylines in the given order, a divider, the new one', [{ id: 's2', title: 'Later' }, { id: 's1', title: 'Early' }],
      ['Later', 'Early', '—', 'New Storyline...']],
  ])('%s', async (_name, storylines, expected) => {
    const { q, log } = await show({ storylineSubmenu: true, storylines })
    const sub = q('.context-submenu.storyline-submenu')!
    expect([...sub.children].map((el) => (el.classList.contains('context-menu-divider') ? '—' : el.textContent!.trim()))).toEqual(expected)
    for (const item of sub.querySelectorAll<HTMLElement>('.context-menu-item')) item.click()
    // Neither closes the menu: the storyline actions close it when they succeed.
    expect(log).toEqual([...storylines.map((s) => ['add-to-storyline', s.id]), ['create-storyline']])
  })
})

describe('the workspace submenu', () => {
  const ws = (...names: string[]) => names.map((name) => ({ id: name.toLowerCase(), name }))

  it.each<[string, string | null, { id: string; name: string }[], string[], unknown[][]]>([
    ['in the default workspace with no other', null, [], ['No other workspaces'], []],
    ['in the default workspace', null, ws('Alpha', 'Beta'), ['Alpha', 'Beta'], [['move-to-workspace', 'alpha'], ['move-to-workspace', 'beta']]],
    ['in another workspace: Default first, the current one left out', 'alpha', ws('Alpha', 'Beta'), ['Default', 'Beta'],
      [['move-to-workspace', null], ['move-to-workspace', 'beta']]],
    ['in the only workspace', 'alpha', ws('Alpha'), ['Default'], [['move-to-workspace', null]]],
  ])('%s', async (_name, currentWorkspaceId, workspaces, expected, clicks) => {
    const { q, log } = await show({ workspaceSubmenu: true, currentWorkspaceId, workspaces })
    const sub = q('.context-submenu.workspace-submenu')!
    expect([...sub.children].map((el) => el.textContent!.trim())).toEqual(expected)
    for (const item of sub.querySelectorAll<HTMLElement>('.context-menu-item')) item.click()
    expect(log).toEqual(clicks)
    if (workspaces.length === 0) expect(sub.querySelector('.context-menu-item')!.classList.contains('disabled')).toBe(true)
  })
})

describe('placement', () => {
  it.each<[string, [number, number], [number, number], [number, number], number, [number, number]]>([
    ['fits at the pointer', [100, 100], [200, 300], [1000, 800], 8, [100, 100]],
    ['exactly up to the margin', [792, 492], [200, 300], [1000, 800], 8, [792, 492]],
    ['100 px from the right edge: flipped, its right edge at the pointer', [900, 100], [200, 300], [1000, 800], 8, [700, 100]],
    ['near the bottom: flipped upward', [100, 700], [200, 300], [1000, 800], 8, [100, 400]],
    ['no room on either side: pinned from the far edge', [150, 300], [200, 700], [1000, 750], 8, [150, 42]],
    ['larger than the window: pinned at the margin', [50, 50], [1200, 900], [1000, 800], 8, [8, 8]],
    ['another margin', [900, 100], [200, 300], [1000, 800], 20, [700, 100]],
  ])('clampMenuPosition: %s', (_name, [x, y], [width, height], [ww, wh], margin, expected) => {
    const p = clampMenuPosition({ x, y }, { width, height }, { width: ww, height: wh }, margin)
    expect([p.x, p.y]).toEqual(expected)
  })

  it.each<[number, number, boolean]>([
    [600, 1000, false], // 600 + 380 = 980 = 1000 - 20: still fits
    [601, 1000, true],
    [0, 300, true],
  ])('submenus beside a menu at x %i in a window %i wide flip left: %s', (x, width, flips) => {
    expect(submenusFlipLeft(x, width)).toBe(flips)
  })

  it('is measured once drawn and kept inside the window; its submenus flip near the right edge', async () => {
    vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(1000)
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(800)
    const rect = Element.prototype.getBoundingClientRect
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      return this.classList.contains('context-menu') ? new DOMRect(0, 0, 200, 300) : rect.call(this)
    })
    const { q, state } = await show({ position: { x: 900, y: 600 }, workspaceSubmenu: true })
    const menu = q('.context-menu')!
    expect([menu.style.left, menu.style.top]).toEqual(['700px', '300px'])
    expect(q('.workspace-submenu')!.classList.contains('flip-left')).toBe(true)
    state.position = { x: 100, y: 100 }
    await nextTick()
    await nextTick()
    expect([menu.style.left, menu.style.top]).toEqual(['100px', '100px'])
    expect(q('.workspace-submenu')!.classList.contains('flip-left')).toBe(false)
  })
})
