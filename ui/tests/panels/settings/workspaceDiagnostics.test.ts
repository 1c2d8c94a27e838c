import { afterEach, describe, expect, it, vi } from 'vitest'
import { h, nextTick } from 'vue'
import WorkspaceDiagnosticsSection from '../../../src/panels/settings/WorkspaceDiagnosticsSection.vue'
import { workspaceStatRows, type WorkspaceStatRow } from '../../../src/panels/settings/workspaceDiagnostics'
import { createLogger, getLogLevel, setLogLevel } from '../../../src/bridge/logger'
import { useEdgesStore } from '../../../src/stores/edges'
import type { FakeNative } from '../../fakeNative'
import { settle, startStore } from '../../stores/storeHarness'
import { mountContent, useContentHarness } from '../../content/contentHarness'

useContentHarness()

afterEach(() => {
  // The threshold is page-wide; the next test starts at the default again.
  setLogLevel('warn')
  vi.restoreAllMocks()
})

const ws = (id: string, name = id.toUpperCase()) => ({ id, name })
const row = (id: string, name: string, nodeCount: number): WorkspaceStatRow => ({ id, name, nodeCount })
const notesIn = (...ids: (string | null | undefined)[]) => ids.map((workspace_id) => ({ workspace_id }) as { workspace_id: string | null })

describe('workspaceStatRows', () => {
  it.each([
    ['no notes: every known workspace with 0 and no unassigned row', [], [ws('a'), ws('b')], [row('a', 'A', 0), row('b', 'B', 0)]],
    [
      'unknown ids in the order first met, after the known ones on equal counts',
      notesIn('y', 'x', 'a', 'x', 'y', 'z'),
      [ws('a')],
      [row('y', '(deleted)', 2), row('x', '(deleted)', 2), row('a', 'A', 1), row('z', '(deleted)', 1)],
    ],
    ['equal counts keep the store order', notesIn('a', 'b'), [ws('b'), ws('a')], [row('b', 'B', 1), row('a', 'A', 1)]],
    [
      'empty, null and absent workspace ids are one unassigned row, last on a tie',
      notesIn('', null, undefined, 'a', 'a', 'a'),
      [ws('a')],
      [row('a', 'A', 3), row('', '(no workspace)', 3)],
    ],
    [
      'largest first across known, deleted and unassigned rows',
      notesIn(null, 'gone', 'gone', 'gone', 'b', null),
      [ws('a'), ws('b')],
      [row('gone', '(deleted)', 3), row('', '(no workspace)', 2), row('b', 'B', 1), row('a', 'A', 0)],
    ],
  ])('%s', (_what, nodes, workspaces, expected) => {
    expect(workspaceStatRows(nodes, workspaces)).toEqual(expected)
  })
})

type Seed = (native: FakeNative) => void

async function section(seed?: Seed) {
  const { native, store } = await startStore(seed)
  // The workspace current as "close" arrives: the settings window closes onto the switched canvas.
  const closes: (string | null)[] = []
  const host = mountContent(() => h(WorkspaceDiagnosticsSection, { onClose: () => closes.push(store.currentWorkspaceId) }))
  await nextTick()
  const q = <T extends HTMLElement = HTMLElement>(sel: string) => host.querySelector<T>(sel)
  const button = (cls: string) => q<HTMLButtonElement>(`button.${cls}`)!
  const click = async (el: HTMLElement) => {
    el.click()
    await settle(native)
    await nextTick()
  }
  const tableRows = () =>
    [...host.querySelectorAll<HTMLTableRowElement>('tbody tr')].map((tr) => ({
      name: tr.querySelector('.stat-name')!.textContent!.trim(),
      id: tr.querySelector('.stat-name')!.getAttribute('title'),
      count: tr.querySelector('.stat-count')!.textContent!.trim(),
      action: tr.querySelector('button')?.textContent!.trim() ?? null,
      deleted: tr.classList.contains('deleted-workspace'),
    }))
  const rowButton = (name: string) =>
    [...host.querySelectorAll('tbody tr')].find((tr) => tr.querySelector('.stat-name')!.textContent!.trim() === name)!
      .querySelector('button')!
  return { native, store, host, q, button, click, tableRows, rowButton, closes }
}

function deferred<T>() {
  let resolve!: (value: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

describe('WorkspaceDiagnosticsSection scan', () => {
  it('lists every known workspace with 0 and no buttons when there are no notes', async () => {
    const v = await section((n) => {
      n.addWorkspace({ id: 'w1', name: 'Research', created_at: 1 })
      n.addWorkspace({ id: 'w2', name: 'Writing', created_at: 2 })
    })
    expect(v.q('table')).toBeNull()
    await v.click(v.button('scan-workspaces'))
    expect([...v.host.querySelectorAll('thead th')].map((th) => th.textContent!.trim())).toEqual(['Workspace', 'Nodes', ''])
    expect(v.tableRows()).toEqual([
      { name: 'Research', id: 'w1', count: '0', action: null, deleted: false },
      { name: 'Writing', id: 'w2', count: '0', action: null, deleted: false },
    ])
    expect(v.host.textContent).toContain('Scan to see node counts per workspace and find missing nodes.')
  })

  it('marks the ids of deleted workspaces and offers Recover there, Switch elsewhere', async () => {
    const v = await section((n) => {
      n.addWorkspace({ id: 'w1', name: 'Research' })
      n.addNode({ title: 'Lost 1', workspace_id: 'gone' })
      n.addNode({ title: 'Lost 2', workspace_id: 'gone' })
      n.addNode({ title: 'Kept', workspace_id: 'w1' })
      n.addNode({ title: 'Loose' })
    })
    await v.click(v.button('scan-workspaces'))
    expect(v.tableRows()).toEqual([
      { name: '(deleted)', id: 'gone', count: '2', action: 'Recover', deleted: true },
      { name: 'Research', id: 'w1', count: '1', action: 'Switch', deleted: false },
      { name: '(no workspace)', id: '', count: '1', action: 'Switch', deleted: false },
    ])
  })

  it('a workspace the user named "(deleted)" is switched to, not recovered', async () => {
    const v = await section((n) => {
      n.addWorkspace({ id: 'w1', name: '(deleted)' })
      n.addNode({ title: 'Mine', workspace_id: 'w1' })
    })
    await v.click(v.button('scan-workspaces'))
    expect(v.tableRows()).toEqual([{ name: '(deleted)', id: 'w1', count: '1', action: 'Switch', deleted: false }])
  })

  it('says "Scanning..." and is disabled while the notes are read', async () => {
    const v = await section((n) => n.addNode({ title: 'One' }))
    const gate = deferred<void>()
    v.native.handle('get_nodes', async () => {
      await gate.promise
      return [...v.native.nodes.values()]
    })
    v.button('scan-workspaces').click()
    await nextTick()
    expect(v.button('scan-workspaces').textContent!.trim()).toBe('Scanning...')
    expect(v.button('scan-workspaces').disabled).toBe(true)
    gate.resolve()
    await settle(v.native)
    await nextTick()
    expect(v.button('scan-workspaces').textContent!.trim()).toBe('Scan workspaces')
    expect(v.button('scan-workspaces').disabled).toBe(false)
    expect(v.tableRows().map((r) => r.name)).toEqual(['(no workspace)'])
  })

  it('writes the rows to the console at info level and above, not at the default threshold', async () => {
    const v = await section((n) => n.addNode({ title: 'One' }))
    await v.click(v.button('scan-workspaces'))
    expect(vi.mocked(console.info)).not.toHaveBeenCalled()
    setLogLevel('info')
    await v.click(v.button('scan-workspaces'))
    expect(vi.mocked(console.info)).toHaveBeenCalledWith('[Settings] Workspace stats:', [row('', '(no workspace)', 1)])
  })

  it('keeps the previous rows when reading the notes fails', async () => {
    const v = await section((n) => {
      n.addWorkspace({ id: 'w1', name: 'Research' })
      n.addNode({ title: 'Kept', workspace_id: 'w1' })
    })
    await v.click(v.button('scan-workspaces'))
    const before = v.tableRows()
    v.native.addNode({ title: 'New', workspace_id: 'w1' })
    v.native.handle('get_nodes', () => {
      throw 'Migration error: Database not initialized'
    })
    await v.click(v.button('scan-workspaces'))
    expect(v.tableRows()).toEqual(before)
    expect(vi.mocked(console.error)).toHaveBeenCalledWith(
      '[Settings] Failed to scan workspaces:',
      'Migration error: Database not initialized',
    )
    expect(v.button('scan-workspaces').disabled).toBe(false)
  })

  it('stays without a table when the first scan fails', async () => {
    const v = await section()
    v.native.handle('get_nodes', () => {
      throw 'Database error: disk I/O error'
    })
    await v.click(v.button('scan-workspaces'))
    expect(v.q('table')).toBeNull()
  })
})

describe('WorkspaceDiagnosticsSection row buttons', () => {
  it('Recover brings a workspace the native side still knows back, switches to it and closes', async () => {
    const v = await section((n) => {
      n.addNode({ title: 'Lost 1', workspace_id: 'lost' })
      n.addNode({ title: 'Lost 2', workspace_id: 'lost' })
      n.addNode({ title: 'Default note' })
    })
    // Known natively but missing from the page's list, as after a cache that lost it.
    v.native.addWorkspace({ id: 'lost', name: 'Old project' })
    await v.click(v.button('scan-workspaces'))
    expect(v.closes).toEqual([])
    await v.click(v.rowButton('(deleted)'))
    expect(v.store.workspaces.map((w) => w.id)).toEqual(['lost'])
    expect(v.store.workspaces[0]!.name).toBe('Old project')
    expect(v.store.currentWorkspaceId).toBe('lost')
    expect(v.store.filteredNodes.map((n) => n.title).sort()).toEqual(['Lost 1', 'Lost 2'])
    expect(v.closes).toEqual(['lost'])
    const order = v.native.calls.map((c) => c.cmd)
    expect(order.indexOf('get_workspaces')).toBeGreaterThanOrEqual(0)
    expect(order.indexOf('get_workspaces')).toBeLessThan(order.indexOf('get_edges'))
  })

  it('Recover of an id the native side does not know still switches to it', async () => {
    const v = await section((n) => {
      n.addWorkspace({ id: 'w1', name: 'Research' })
      n.addNode({ title: 'Orphan', workspace_id: 'gone' })
    })
    await v.click(v.button('scan-workspaces'))
    await v.click(v.rowButton('(deleted)'))
    expect(v.native.callsOf('get_workspaces')).toHaveLength(1)
    expect(v.store.workspaces.map((w) => w.id)).toEqual(['w1'])
    expect(v.store.currentWorkspaceId).toBe('gone')
    expect(v.store.filteredNodes.map((n) => n.title)).toEqual(['Orphan'])
    expect(v.closes).toEqual(['gone'])
  })

  it('Recover still switches when asking for the workspaces fails', async () => {
    const v = await section((n) => n.addNode({ title: 'Orphan', workspace_id: 'gone' }))
    await v.click(v.button('scan-workspaces'))
    v.native.handle('get_workspaces', () => {
      throw 'Database error: database is locked'
    })
    await v.click(v.rowButton('(deleted)'))
    expect(v.store.currentWorkspaceId).toBe('gone')
    expect(v.closes).toEqual(['gone'])
  })

  it.each([
    ['"(no workspace)" switches to the default workspace', '(no workspace)', null, ['Loose']],
    ['a known workspace switches to it', 'Writing', 'w2', ['Draft']],
  ])('%s without recovering anything', async (_what, name, expected, titles) => {
    const v = await section((n) => {
      n.addWorkspace({ id: 'w1', name: 'Research', created_at: 1 })
      n.addWorkspace({ id: 'w2', name: 'Writing', created_at: 2 })
      n.addNode({ title: 'Loose' })
      n.addNode({ title: 'Paper', workspace_id: 'w1' })
      n.addNode({ title: 'Draft', workspace_id: 'w2' })
    })
    await v.store.switchWorkspace('w1')
    await v.click(v.button('scan-workspaces'))
    v.native.calls.length = 0
    await v.click(v.rowButton(name))
    expect(v.native.callsOf('get_workspaces')).toEqual([])
    expect(v.store.currentWorkspaceId).toBe(expected)
    expect(v.store.filteredNodes.map((n) => n.title)).toEqual(titles)
    expect(v.closes).toEqual([expected])
  })
})

describe('WorkspaceDiagnosticsSection edge clean-up', () => {
  it('reports zero of both on a clean database', async () => {
    const v = await section((n) => {
      const a = n.addNode({ title: 'A' })
      const b = n.addNode({ title: 'B' })
      n.addEdge({ source_node_id: a.id, target_node_id: b.id })
    })
    expect(v.q('.cleanup-message')).toBeNull()
    expect(v.host.textContent).toContain('Removes orphan edges (pointing to deleted nodes) and duplicates.')
    await v.click(v.button('clean-up-edges'))
    expect(v.q('.cleanup-message')!.textContent).toBe('Removed 0 orphan edges, 0 duplicates')
    expect(v.native.edges.size).toBe(1)
  })

  it('counts orphans and duplicates and reloads the current workspace edges', async () => {
    const ids: Record<string, string> = {}
    const v = await section((n) => {
      n.addWorkspace({ id: 'w1', name: 'Research' })
      const a = n.addNode({ title: 'A', workspace_id: 'w1' })
      const b = n.addNode({ title: 'B', workspace_id: 'w1' })
      const trashed = n.addNode({ title: 'Trashed', workspace_id: 'w1', deleted_at: 5 })
      ids.kept = n.addEdge({ source_node_id: a.id, target_node_id: b.id, created_at: 1 }).id
      ids.twin = n.addEdge({ source_node_id: a.id, target_node_id: b.id, created_at: 2 }).id
      ids.back = n.addEdge({ source_node_id: b.id, target_node_id: a.id, created_at: 3 }).id
      n.addEdge({ source_node_id: a.id, target_node_id: trashed.id })
      n.addEdge({ source_node_id: 'no-such-note', target_node_id: b.id })
    })
    await v.store.switchWorkspace('w1')
    const edges = useEdgesStore()
    // Shown only once already: the list drops the twin as it loads.
    expect(edges.edges.map((e) => e.id).sort()).toEqual([ids.back, ids.kept].sort())
    v.native.calls.length = 0
    await v.click(v.button('clean-up-edges'))
    expect(v.q('.cleanup-message')!.textContent).toBe('Removed 2 orphan edges, 1 duplicates')
    expect([...v.native.edges.keys()].sort()).toEqual([ids.back, ids.kept].sort())
    expect(v.native.callsOf('get_edges')).toEqual([{ workspaceId: 'w1' }])
    expect(v.native.calls.map((c) => c.cmd)).toEqual([
      'cleanup_orphan_edges',
      'deduplicate_edges',
      'merge_bidirectional_edges',
      'get_edges',
    ])
    expect(edges.edges.map((e) => e.id).sort()).toEqual([ids.back, ids.kept].sort())
  })

  it('adds the duplicates the loaded list still held to the native count', async () => {
    const v = await section((n) => {
      const a = n.addNode({ title: 'A' })
      const b = n.addNode({ title: 'B' })
      n.addEdge({ source_node_id: a.id, target_node_id: b.id })
    })
    const edges = useEdgesStore()
    const [only] = edges.edges
    edges.edges = [only!, { ...only!, id: 'page-copy' }]
    await v.click(v.button('clean-up-edges'))
    expect(v.q('.cleanup-message')!.textContent).toBe('Removed 0 orphan edges, 1 duplicates')
    expect(edges.edges.map((e) => e.id)).toEqual([only!.id])
  })

  it('counts a refused native step as 0', async () => {
    const v = await section()
    v.native.handle('cleanup_orphan_edges', () => {
      throw 'Database error: database is locked'
    })
    v.native.handle('deduplicate_edges', () => {
      throw 'Database error: database is locked'
    })
    await v.click(v.button('clean-up-edges'))
    expect(v.q('.cleanup-message')!.textContent).toBe('Removed 0 orphan edges, 0 duplicates')
  })

  it.each([
    ['a text', 'Database error: disk I/O error', 'Error: Database error: disk I/O error'],
    ['an Error', new Error('reload failed'), 'Error: reload failed'],
  ])('a failure of the reload with %s shows "Error: " and its text', async (_what, failure, message) => {
    const v = await section()
    vi.spyOn(useEdgesStore(), 'initialize').mockRejectedValue(failure)
    await v.click(v.button('clean-up-edges'))
    expect(v.q('.cleanup-message')!.textContent).toBe(message)
    expect(v.button('clean-up-edges').disabled).toBe(false)
    expect(v.button('clean-up-edges').textContent!.trim()).toBe('Clean Up Edges')
  })

  it('clears the message and says "Cleaning..." while it runs', async () => {
    const v = await section()
    await v.click(v.button('clean-up-edges'))
    expect(v.q('.cleanup-message')).not.toBeNull()
    const gate = deferred<number>()
    v.native.handle('cleanup_orphan_edges', () => gate.promise)
    v.button('clean-up-edges').click()
    await nextTick()
    expect(v.q('.cleanup-message')).toBeNull()
    expect(v.button('clean-up-edges').textContent!.trim()).toBe('Cleaning...')
    expect(v.button('clean-up-edges').disabled).toBe(true)
    gate.resolve(3)
    await settle(v.native)
    await nextTick()
    expect(v.q('.cleanup-message')!.textContent).toBe('Removed 3 orphan edges, 0 duplicates')
    expect(v.button('clean-up-edges').disabled).toBe(false)
  })
})

describe('WorkspaceDiagnosticsSection log level', () => {
  it('shows the current level among the four in order', async () => {
    setLogLevel('error')
    const v = await section()
    const select = v.q<HTMLSelectElement>('select#log-level')!
    expect([...select.options].map((o) => o.value)).toEqual(['debug', 'info', 'warn', 'error'])
    expect(select.value).toBe('error')
    expect(v.host.textContent).toContain('How much detail the developer console records.')
  })

  it('choosing debug takes effect at once for every logger and is stored', async () => {
    const v = await section()
    const probe = createLogger('Probe')
    probe.debug('before')
    expect(vi.mocked(console.debug)).not.toHaveBeenCalled()
    const select = v.q<HTMLSelectElement>('select#log-level')!
    select.value = 'debug'
    select.dispatchEvent(new Event('change'))
    await nextTick()
    probe.debug('after')
    expect(vi.mocked(console.debug)).toHaveBeenCalledWith('[Probe] after')
    expect(getLogLevel()).toBe('debug')
    expect(localStorage.getItem('kavex.logLevel')).toBe('debug')
  })
})
