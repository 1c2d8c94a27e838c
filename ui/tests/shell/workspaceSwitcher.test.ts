import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, effectScope, h, nextTick, ref, type App } from 'vue'
import type { Node } from '../../src/bridge/contracts'
import { i18n } from '../../src/i18n'
import type { WorkspaceEntry } from '../../src/stores/workspaces'
import WorkspaceSwitcher from '../../src/shell/WorkspaceSwitcher.vue'
import {
  RECENTS_STORAGE_KEY,
  SORT_STORAGE_KEY,
  readRecents,
  readSortOrder,
  useWorkspaceSwitcher,
} from '../../src/shell/useWorkspaceSwitcher'

const workspace = (id: string, name: string, created_at = 0): WorkspaceEntry => ({
  id, name, created_at, vault_path: null, sync_enabled: false,
})

let nodeSeq = 0
const noteIn = (workspace_id: string | null): Node => ({
  id: `n${++nodeSeq}`, title: 'x', file_path: null, markdown_content: null, node_type: 'note', canvas_x: 0,
  canvas_y: 0, width: 200, height: 120, z_index: 0, color_theme: null, is_collapsed: false, tags: null,
  workspace_id, checksum: null, created_at: 0, updated_at: 0, deleted_at: null,
})

function switcherOver(list: WorkspaceEntry[], nodes: Node[] = [], current: string | null = null) {
  const scope = effectScope()
  const inputs = { workspaces: ref(list), nodes: ref(nodes), currentWorkspaceId: ref(current) }
  const s = scope.run(() => useWorkspaceSwitcher(inputs))!
  return { ...s, inputs, stop: () => scope.stop() }
}

const names = (rows: readonly { name: string }[]) => rows.map((r) => r.name)

afterEach(() => vi.restoreAllMocks())

describe('switcher rows', () => {
  const list = [
    workspace('a', 'Études anciennes', 1),
    workspace('b', 'ETUDE moderne', 3),
    workspace('c', 'Recherche', 2),
    workspace('d', 'Café noir', 4),
  ]

  it.each<[string, string, string[]]>([
    ['empty query keeps all', '', ['Café noir', 'ETUDE moderne', 'Études anciennes', 'Recherche']],
    ['no accents finds accented names', 'etude', ['ETUDE moderne', 'Études anciennes']],
    ['accented upper case finds plain names', 'ÉTUDE', ['ETUDE moderne', 'Études anciennes']],
    ['accented query, case-blind', 'CAFÉ', ['Café noir']],
    ['blanks around the query are ignored', '  rech  ', ['Recherche']],
    ['inside a name', 'anci', ['Études anciennes']],
    ['nothing matches', 'zzz', []],
  ])('%s', (_, query, expected) => {
    const s = switcherOver(list)
    s.sortOrder.value = 'name'
    s.query.value = query
    expect(names(s.rows.value)).toEqual(expected)
    s.stop()
  })

  it.each<[string, string[], string[]]>([
    // base sensitivity: case and accents do not order names
    ['name', [], ['alpha', 'Beta', 'émile', 'Eve', 'zeta']],
    ['created', [], ['Eve', 'zeta', 'alpha', 'émile', 'Beta']],
    // chosen ones by recency; never chosen after them, by name
    ['used', ['z', 'b'], ['zeta', 'Beta', 'alpha', 'émile', 'Eve']],
    ['used', [], ['alpha', 'Beta', 'émile', 'Eve', 'zeta']],
    // ids of workspaces that are gone do not matter
    ['used', ['gone', 'e', 'gone2'], ['émile', 'alpha', 'Beta', 'Eve', 'zeta']],
  ])('order %s with recents %j', (order, recents, expected) => {
    localStorage.setItem(RECENTS_STORAGE_KEY, JSON.stringify(recents))
    localStorage.setItem(SORT_STORAGE_KEY, order)
    const s = switcherOver([
      workspace('b', 'Beta', 10),
      workspace('z', 'zeta', 40),
      workspace('e', 'émile', 20),
      workspace('a', 'alpha', 30),
      workspace('v', 'Eve', 50),
    ])
    expect(s.sortOrder.value).toBe(order)
    expect(names(s.rows.value)).toEqual(expected)
    s.stop()
  })

  it('choosing puts the id at the head of the stored recents and lists it first by last use', () => {
    localStorage.setItem(RECENTS_STORAGE_KEY, JSON.stringify(['a', 'b', 'c']))
    const s = switcherOver([workspace('a', 'A'), workspace('b', 'B'), workspace('c', 'C'), workspace('d', 'D')])
    s.remember('c')
    expect(JSON.parse(localStorage.getItem(RECENTS_STORAGE_KEY)!)).toEqual(['c', 'a', 'b'])
    s.remember('d')
    expect(JSON.parse(localStorage.getItem(RECENTS_STORAGE_KEY)!)).toEqual(['d', 'c', 'a', 'b'])
    expect(names(s.rows.value)).toEqual(['D', 'C', 'A', 'B'])
    s.stop()
  })

  it('keeps every chosen id: the recents have no length limit', () => {
    const s = switcherOver([])
    for (let i = 0; i < 60; i++) s.remember(`w${i}`)
    const stored = JSON.parse(localStorage.getItem(RECENTS_STORAGE_KEY)!)
    expect(stored).toHaveLength(60)
    expect(stored[0]).toBe('w59')
    s.stop()
  })

  it('stores the order whenever it changes', async () => {
    const s = switcherOver([])
    s.sortOrder.value = 'created'
    await nextTick()
    expect(localStorage.getItem(SORT_STORAGE_KEY)).toBe('created')
    s.stop()
  })

  it('counts the notes of each workspace and marks the current one, following the notes', async () => {
    const nodes = [noteIn('a'), noteIn('a'), noteIn('b'), noteIn(null), noteIn('gone')]
    const s = switcherOver([workspace('a', 'A'), workspace('b', 'B'), workspace('c', 'C')], nodes, 'b')
    s.sortOrder.value = 'name'
    const summary = () => s.rows.value.map((r) => [r.id, r.nodeCount, r.isCurrent])
    expect(summary()).toEqual([['a', 2, false], ['b', 1, true], ['c', 0, false]])
    s.inputs.nodes.value = [...s.inputs.nodes.value, noteIn('c')]
    s.inputs.currentWorkspaceId.value = null
    expect(summary()).toEqual([['a', 2, false], ['b', 1, false], ['c', 1, false]])
    s.stop()
  })
})

describe('stored values', () => {
  it.each<[string, string | null, string[]]>([
    ['missing', null, []],
    ['not JSON', '[oops', []],
    ['not an array', '{"0":"a"}', []],
    ['a bare string', '"a"', []],
    ['mixed entries keep only texts', '["a", 1, null, {"id":"b"}, "c", ["d"]]', ['a', 'c']],
  ])('recents %s', (_, stored, expected) => {
    if (stored !== null) localStorage.setItem(RECENTS_STORAGE_KEY, stored)
    expect(readRecents()).toEqual(expected)
  })

  it.each<[string | null, string]>([
    [null, 'used'],
    ['', 'used'],
    ['bogus', 'used'],
    ['NAME', 'used'],
    ['"name"', 'used'],
    ['name', 'name'],
    ['created', 'created'],
    ['used', 'used'],
  ])('sort %j reads %s', (stored, expected) => {
    if (stored !== null) localStorage.setItem(SORT_STORAGE_KEY, stored)
    expect(readSortOrder()).toBe(expected)
  })

  it('works on without storage: failing reads give the defaults, failing writes are ignored', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError')
    })
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    const s = switcherOver([workspace('a', 'A'), workspace('b', 'B')])
    expect(s.sortOrder.value).toBe('used')
    expect(() => s.remember('b')).not.toThrow()
    s.sortOrder.value = 'name'
    await nextTick()
    s.sortOrder.value = 'used'
    expect(names(s.rows.value)).toEqual(['B', 'A'])
    s.stop()
  })
})

describe('highlight', () => {
  const list = [workspace('1', 'Alpha one'), workspace('2', 'Alpha two'), workspace('3', 'Gamma'), workspace('4', 'Delta')]

  it('is clamped to the rows, and kept while the query changes', () => {
    const s = switcherOver(list)
    s.sortOrder.value = 'name'
    s.open()
    s.moveHighlight(-1)
    expect(s.highlighted.value).toBe(0)
    s.moveHighlight(10)
    expect(s.highlighted.value).toBe(3)
    s.query.value = 'alpha'
    expect(s.highlighted.value).toBe(3)
    // beyond the two rows left: nothing is highlighted, and Enter would choose nothing
    expect(s.highlightedId.value).toBeNull()
    s.moveHighlight(1)
    expect(s.highlighted.value).toBe(1)
    expect(s.highlightedId.value).toBe('2')
    s.query.value = 'none'
    s.moveHighlight(1)
    expect(s.highlighted.value).toBe(0)
    expect(s.highlightedId.value).toBeNull()
    s.stop()
  })

  it('opening empties the query and starts at the first row; closing empties it too', () => {
    const s = switcherOver(list)
    s.open()
    s.query.value = 'gam'
    s.moveHighlight(2)
    s.close()
    expect([s.isOpen.value, s.query.value]).toEqual([false, ''])
    s.moveHighlight(2)
    s.open()
    expect([s.isOpen.value, s.query.value, s.highlighted.value]).toEqual([true, '', 0])
    s.stop()
  })
})

describe('WorkspaceSwitcher', () => {
  let app: App | null = null
  let host: HTMLElement | null = null

  afterEach(() => {
    app?.unmount()
    host?.remove()
    app = null
  })

  function mount(list: WorkspaceEntry[], nodes: Node[] = [], current: string | null = null) {
    const switched: (string | null)[] = []
    const props = { workspaces: ref(list), nodes: ref(nodes), current: ref(current) }
    host = document.createElement('div')
    document.body.appendChild(host)
    app = createApp({
      render: () =>
        h(WorkspaceSwitcher, {
          workspaces: props.workspaces.value,
          nodes: props.nodes.value,
          currentWorkspaceId: props.current.value,
          onSwitch: (id: string | null) => switched.push(id),
        }),
    })
    app.use(i18n)
    app.mount(host)
    const q = <T extends Element>(sel: string) => host!.querySelector<T>(sel)
    return { switched, props, q, trigger: q<HTMLButtonElement>('.workspace-switcher-trigger')! }
  }

  async function press(target: Element, key: string) {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })
    target.dispatchEvent(event)
    await nextTick()
    return event.defaultPrevented
  }

  async function type(field: HTMLInputElement, text: string) {
    for (const ch of text) {
      field.value += ch
      field.dispatchEvent(new Event('input', { bubbles: true }))
      await nextTick()
    }
  }

  const rowNames = (_m: ReturnType<typeof mount>) =>
    [...host!.querySelectorAll('.workspace-row .workspace-row-name')].map((el) => el.textContent)

  it('shows the current name, or Default, on a trigger that says what it opens', async () => {
    const m = mount([workspace('a', 'Archive')], [], 'gone')
    expect(m.trigger.textContent?.trim()).toBe('Default')
    expect(m.trigger.getAttribute('aria-haspopup')).toBe('listbox')
    expect(m.trigger.getAttribute('aria-expanded')).toBe('false')
    expect(m.trigger.dataset.tooltip).toBe('Switch workspace')
    m.props.current.value = 'a'
    await nextTick()
    expect(m.trigger.textContent?.trim()).toBe('Archive')
  })

  it('opens with the filter focused, filters by typing, and Arrow Down three times + Enter chooses the second row', async () => {
    const list = [workspace('r', 'Réunions'), workspace('p', 'Projet été'), workspace('x', 'Other'), workspace('q', 'Reunion notes')]
    const m = mount(list, [noteIn('r'), noteIn('r'), noteIn('q')])
    m.trigger.click()
    await nextTick()
    expect(m.trigger.getAttribute('aria-expanded')).toBe('true')
    const field = m.q<HTMLInputElement>('.workspace-switcher-filter')!
    expect(field.placeholder).toBe('Filter workspaces...')
    await nextTick()
    expect(document.activeElement).toBe(field)
    await type(field, 'REUNION')
    expect(rowNames(m)).toEqual(['Reunion notes', 'Réunions'])
    expect([...host!.querySelectorAll('.workspace-row-count')].map((el) => el.textContent)).toEqual(['1', '2'])
    for (let i = 0; i < 3; i++) expect(await press(field, 'ArrowDown')).toBe(true)
    expect(host!.querySelector('.workspace-row.highlighted .workspace-row-name')?.textContent).toBe('Réunions')
    expect(await press(field, 'Enter')).toBe(true)
    expect(m.switched).toEqual(['r'])
    expect(JSON.parse(localStorage.getItem(RECENTS_STORAGE_KEY)!)).toEqual(['r'])
    expect(m.q('.workspace-switcher-panel')).toBeNull()
    // reopened: emptied query, the chosen one first by last use
    m.trigger.click()
    await nextTick()
    expect(m.q<HTMLInputElement>('.workspace-switcher-filter')!.value).toBe('')
    expect(rowNames(m)[0]).toBe('Réunions')
  })

  it('chooses nothing with Enter while the highlight lies beyond the rows, and says when nothing matches', async () => {
    const m = mount([workspace('a', 'One'), workspace('b', 'Two'), workspace('c', 'Three')])
    m.trigger.click()
    await nextTick()
    const field = m.q<HTMLInputElement>('.workspace-switcher-filter')!
    await press(field, 'ArrowDown')
    await press(field, 'ArrowDown')
    await type(field, 'one')
    expect(rowNames(m)).toEqual(['One'])
    expect(await press(field, 'Enter')).toBe(true)
    expect(m.switched).toEqual([])
    expect(m.q('.workspace-switcher-panel')).not.toBeNull()
    await type(field, 'zz')
    expect(m.q('.workspace-switcher-empty')?.textContent).toBe('No workspace matches')
    expect(await press(field, 'ArrowUp')).toBe(true)
    await press(field, 'Escape')
    expect(m.q('.workspace-switcher-panel')).toBeNull()
    expect(m.switched).toEqual([])
  })

  it('highlights on hover, chooses on click, and closes on the backdrop or the trigger', async () => {
    const m = mount([workspace('a', 'Alpha'), workspace('b', 'Beta')], [], 'a')
    m.trigger.click()
    await nextTick()
    const rows = () => [...host!.querySelectorAll<HTMLElement>('.workspace-row')]
    expect(rows()[0]!.classList.contains('current')).toBe(true)
    expect(m.q<HTMLSelectElement>('.workspace-switcher-sort')!.getAttribute('aria-label')).toBe('Sort workspaces')
    expect([...host!.querySelectorAll('option')].map((o) => o.textContent)).toEqual(['Last used', 'Name', 'Created'])
    rows()[1]!.dispatchEvent(new MouseEvent('mouseenter'))
    await nextTick()
    expect(rows()[1]!.classList.contains('highlighted')).toBe(true)
    m.q<HTMLElement>('.workspace-switcher-backdrop')!.click()
    await nextTick()
    expect(m.q('.workspace-switcher-panel')).toBeNull()
    m.trigger.click()
    await nextTick()
    m.trigger.click()
    await nextTick()
    expect(m.q('.workspace-switcher-panel')).toBeNull()
    m.trigger.click()
    await nextTick()
    rows()[1]!.click()
    await nextTick()
    expect(m.switched).toEqual(['b'])
    expect(m.q('.workspace-switcher-panel')).toBeNull()
  })

  it('reorders through the sort menu and keeps the choice', async () => {
    const m = mount([workspace('a', 'Old', 1), workspace('b', 'New', 9), workspace('c', 'Middle', 5)])
    m.trigger.click()
    await nextTick()
    const sort = m.q<HTMLSelectElement>('.workspace-switcher-sort')!
    sort.value = 'created'
    sort.dispatchEvent(new Event('change'))
    await nextTick()
    expect(rowNames(m)).toEqual(['New', 'Middle', 'Old'])
    expect(localStorage.getItem(SORT_STORAGE_KEY)).toBe('created')
  })

  it('leads back to the default workspace from another one, with its note count, while nothing is typed', async () => {
    const m = mount([workspace('a', 'Archive')], [noteIn('a'), noteIn(null), noteIn(null)], 'a')
    m.trigger.click()
    await nextTick()
    const entry = () => m.q<HTMLElement>('.workspace-switcher-default')
    expect([...entry()!.children].map((el) => el.textContent)).toEqual(['Default', '2'])
    await type(m.q<HTMLInputElement>('.workspace-switcher-filter')!, 'arch')
    expect(entry()).toBeNull()
    const field = m.q<HTMLInputElement>('.workspace-switcher-filter')!
    field.value = ''
    field.dispatchEvent(new Event('input', { bubbles: true }))
    await nextTick()
    entry()!.click()
    await nextTick()
    expect(m.switched).toEqual([null])
    expect(localStorage.getItem(RECENTS_STORAGE_KEY)).toBeNull()
    expect(m.q('.workspace-switcher-panel')).toBeNull()
    m.props.current.value = null
    m.trigger.click()
    await nextTick()
    expect(entry()).toBeNull()
  })
})
