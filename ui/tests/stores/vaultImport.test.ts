// Importing a vault, a bibliography and an ontology, refreshing from files, and the edit locks,
// against the fake native through a host that holds the notes and edges as the nodes store does.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import type { Edge, Node } from '../../src/bridge/contracts'
import { useNotifications } from '../../src/stores/notifications'
import { useEditLocks } from '../../src/stores/editLocks'
import { placeFoldersAsClusters, useVaultImport, vaultFolderOf } from '../../src/stores/vaultImport'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../fakeNative'

const { notifications, clearAll } = useNotifications()
const toasts = () => notifications.map((n) => [n.type, n.message, n.details])

beforeEach(() => {
  clearAll()
  for (const level of ['debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
})

afterEach(() => uninstallFakeNative())

function importPage(workspaceId: string | null = 'w1') {
  const native = installFakeNative()
  const state = reactive({ nodes: [] as Node[], edges: [] as Edge[] })
  const watched: string[] = []
  const positions: [string, number, number][] = []
  const importer = useVaultImport({
    getCurrentWorkspaceId: () => workspaceId,
    setNodes: (list) => void (state.nodes = list),
    addNodes: (list) => void state.nodes.push(...list),
    setEdges: (list) => void (state.edges = list),
    // Marks what passed through, so a test sees whether the list was deduplicated.
    deduplicateEdges: (list) => list.map((e) => ({ ...e, label: 'deduplicated' })),
    createNode: (input) => native.shell.invoke('create_node', { input }) as Promise<Node>,
    watchVault: async (path) => void watched.push(path),
    updateNodePosition(id, x, y) {
      positions.push([state.nodes.find((n) => n.id === id)!.title, x, y])
      Object.assign(state.nodes.find((n) => n.id === id)!, { canvas_x: x, canvas_y: y })
    },
  })
  return { native, state, watched, positions, importer }
}

const note = (title: string, file_path: string | null, width = 200, height = 120) =>
  ({ id: title, title, file_path, width, height }) as Node

describe('placing imported notes by folder', () => {
  it.each([
    ['/v/a/n.md', '/v', 'a'],
    ['/v/a/b/n.md', '/v/', 'a/b'],
    ['C:\\v\\a\\n.md', 'C:\\v', 'a'],
    ['/v/n.md', '/v', ''],
    ['/v', '/v', ''],
    ['/vault2/a/n.md', '/v', ''],
    ['/other/a/n.md', '/v', ''],
  ])('%s in the vault %s lies in folder %j', (file, vaultPath, folder) => {
    expect(vaultFolderOf(file, vaultPath)).toBe(folder)
  })

  it('folders "b" and "a": "a" is placed first at (100, 100); root files keep their places', () => {
    const placed: [string, number, number][] = []
    const notes = [note('b1', '/v/b/b1.md'), note('root', '/v/root.md'), note('a1', '/v/a/a1.md'), note('a2', '/v/a/a2.md')]
    const count = placeFoldersAsClusters(notes, '/v', { updateNodePosition: (id, x, y) => placed.push([id, x, y]) })
    expect(count).toBe(2)
    // "a" is two notes wide: 100 + 200 + 30 + 200 = 530, then 150 to the next cluster.
    expect(placed).toEqual([
      ['a1', 100, 100],
      ['a2', 330, 100],
      ['b1', 680, 100],
    ])
  })

  it('notes go in rows of three under the tallest of the row; clusters in rows of three', () => {
    const placed = new Map<string, [number, number]>()
    const notes = [
      ...['p1', 'p2', 'p3', 'p4'].map((t, i) => note(t, `/v/p/${t}.md`, 100, i === 1 ? 300 : 50)),
      note('q1', '/v/q/q1.md', 0, 0),
      note('r1', '/v/r/r1.md'),
      note('s1', '/v/s/s1.md'),
      note('S1', '/v/S/S1.md'),
    ]
    placeFoldersAsClusters(notes, '/v', { updateNodePosition: (id, x, y) => placed.set(id, [x, y]) })
    expect(Object.fromEntries(placed)).toEqual({
      // Folders as texts: "S" < "p" < "q" < "r" < "s".
      S1: [100, 100],
      p1: [450, 100],
      p2: [580, 100],
      p3: [710, 100],
      // Down by the tallest of the first row (300) and the gap.
      p4: [450, 430],
      // A note without a size counts as 200 by 120; p's cluster ends at 810.
      q1: [960, 100],
      // The first cluster row ends at p4's bottom: 430 + 50 = 480, then 150 below.
      r1: [100, 630],
      s1: [450, 630],
    })
  })

  it('places nothing without a position setter', () => {
    expect(placeFoldersAsClusters([note('a', '/v/a/a.md')], '/v', {})).toBe(0)
  })
})

describe('importVault', () => {
  function seedVault(native: FakeNative) {
    native.addWorkspace({ id: 'w1', name: 'Vault', vault_path: '/v' })
    native.files.set('/v/b/Beta.md', 'beta [[Alpha]]\n')
    native.files.set('/v/a/Alpha.md', 'alpha\n')
    native.files.set('/v/Root.md', 'root\n')
    native.files.set('/v/a/Held.md', 'held\n')
    native.locks.set('another-program', '/v/a/Busy.md')
    native.files.set('/v/a/Busy.md', 'busy\n')
  }

  it('runs every step: notes, skipped files, clusters, edges, sync on, watching', async () => {
    const { native, state, watched, positions, importer } = importPage()
    seedVault(native)
    native.calls.length = 0
    const imported = await importer.importVault('/v')
    expect(imported.map((n) => n.title)).toEqual(['Beta', 'Alpha', 'Root', 'Held'])
    expect(state.nodes.map((n) => n.title)).toEqual(['Beta', 'Alpha', 'Root', 'Held'])
    expect(native.calls.map((c) => c.cmd)).toEqual(['import_vault', 'get_edges', 'set_workspace_sync'])
    expect(native.callsOf('import_vault')).toEqual([{ path: '/v', workspaceId: 'w1', deleteOriginals: false }])
    expect(native.callsOf('set_workspace_sync')).toEqual([{ id: 'w1', syncEnabled: true }])
    expect(toasts()).toEqual([['warning', 'Imported 4 notes, skipped 1', 'Busy.md: File is locked by another application']])
    expect(positions).toEqual([
      ['Alpha', 100, 100],
      ['Held', 330, 100],
      ['Beta', 680, 100],
    ])
    // The root note keeps the import's grid place.
    expect(state.nodes.find((n) => n.title === 'Root')).toMatchObject({ canvas_x: 600, canvas_y: 100 })
    expect(state.edges.map((e) => e.label)).toEqual(['deduplicated'])
    expect(watched).toEqual(['/v'])
    expect(importer.loading.value).toBe(false)
  })

  it('into the default workspace it leaves the sync flag alone and sends null', async () => {
    const { native, watched, importer } = importPage(null)
    native.addWorkspace({ id: 'w1', name: 'Vault', vault_path: '/v' })
    native.files.set('/v/Root.md', 'root\n')
    await importer.importVault('/v', true)
    expect(native.callsOf('import_vault')).toEqual([{ path: '/v', workspaceId: null, deleteOriginals: true }])
    expect(native.callsOf('set_workspace_sync')).toEqual([])
    expect(watched).toEqual(['/v'])
    expect(toasts()).toEqual([])
  })

  it('a failure sets the error, shows "Import failed" and reaches the caller', async () => {
    const { importer, state, watched } = importPage()
    await expect(importer.importVault('/missing')).rejects.toBe('Vault path does not exist')
    expect(importer.error.value).toBe('Vault path does not exist')
    expect(importer.loading.value).toBe(false)
    expect(toasts()).toEqual([['error', 'Import failed', 'Vault path does not exist']])
    expect(state.nodes).toEqual([])
    expect(watched).toEqual([])
  })
})

describe('importCitations', () => {
  const bib = `@article{smith2020,
  title = {A {Study} of Things},
  author = {Smith, Jane and Doe, John},
  year = 2020,
  keywords = {graphs, notes ,},
}
@misc{nokey-title, howpublished = "web"}
@string{venue = "Proc"}
`

  it('makes a citation note per entry on a grid of four, 220 by 180, with the keywords as tags', async () => {
    const { native, importer } = importPage()
    native.addWorkspace({ id: 'w1', name: 'Vault', vault_path: '/v' })
    native.files.set('/v/refs.bib', bib + Array.from({ length: 3 }, (_, i) => `@book{b${i}, title={B${i}}}`).join('\n'))
    const created = await importer.importCitations('/v/refs.bib')
    expect(created.map((n) => [n.title, n.node_type, n.canvas_x, n.canvas_y, n.width, n.height, n.tags])).toEqual([
      ['A Study of Things', 'citation', 100, 100, 220, 180, '["graphs","notes"]'],
      ['nokey-title', 'citation', 350, 100, 220, 180, null],
      ['B0', 'citation', 600, 100, 220, 180, null],
      ['B1', 'citation', 850, 100, 220, 180, null],
      ['B2', 'citation', 100, 350, 220, 180, null],
    ])
    // The bibliography note has no front matter: its heading, byline, keywords and key.
    expect(created[0]!.markdown_content).toBe(
      '# A Study of Things\n\n**Jane Smith, John Doe** (2020)\n\n\n**Keywords:** graphs, notes ,\n\n---\n*Citation key: smith2020*',
    )
    expect(toasts()).toEqual([['success', 'Citations imported', '5 citations added to canvas']])
  })

  it('an entry whose title is empty is named by its key', async () => {
    const { native, importer } = importPage()
    native.addWorkspace({ id: 'w1', name: 'Vault', vault_path: '/v' })
    native.files.set('/v/q.bib', '@misc{q1, title = "never closed, year = 1999}')
    const created = await importer.importCitations('/v/q.bib')
    expect(created.map((n) => n.title)).toEqual(['q1'])
  })

  it('one entry is counted in the singular', async () => {
    const { native, importer } = importPage()
    native.addWorkspace({ id: 'w1', name: 'Vault', vault_path: '/v' })
    native.files.set('/v/one.json', '[{"id": "k1", "title": "Only"}]')
    await importer.importCitations('/v/one.json')
    expect(toasts()).toEqual([['success', 'Citations imported', '1 citation added to canvas']])
  })

  it('a file without entries warns and creates nothing', async () => {
    const { native, importer } = importPage()
    native.addWorkspace({ id: 'w1', name: 'Vault', vault_path: '/v' })
    native.files.set('/v/empty.bib', '% nothing here\n')
    native.calls.length = 0
    expect(await importer.importCitations('/v/empty.bib')).toEqual([])
    expect(native.calls.map((c) => c.cmd)).toEqual(['read_file_content'])
    expect(toasts()).toEqual([
      ['warning', 'No citations found', 'The file did not contain any valid BibTeX or CSL-JSON entries'],
    ])
  })

  it('an unreadable file fails as "Citation import failed"', async () => {
    const { importer } = importPage()
    await expect(importer.importCitations('/nowhere.bib')).rejects.toBe('Invalid path: No such file or directory')
    expect(toasts()).toEqual([['error', 'Citation import failed', 'Invalid path: No such file or directory']])
  })
})

describe('importOntology', () => {
  it('sends the defaults, then reloads notes and edges without deduplication', async () => {
    const { native, state, importer } = importPage()
    native.addWorkspace({ id: 'w1', name: 'Onto', vault_path: '/v' })
    native.files.set('/v/o.ttl', '@prefix ex: <http://example.org/> .\n')
    native.ontologyTerms.set('/v/o.ttl', [
      { iri: 'http://example.org/A', title: 'A', kind: 'class' },
      { iri: 'http://example.org/a1', title: 'a1', kind: 'individual' },
    ])
    const result = await importer.importOntology('/v/o.ttl')
    expect(native.callsOf('import_ontology')).toEqual([
      {
        input: {
          filePath: '/v/o.ttl',
          workspaceId: 'w1',
          createClassNodes: true,
          createIndividualNodes: false,
          layout: 'grid',
        },
      },
    ])
    expect(result).toMatchObject({ nodesCreated: 1, edgesCreated: 0, classNodesCreated: 1 })
    expect(state.nodes.map((n) => [n.title, n.node_type])).toEqual([['A', 'class']])
    expect(native.callsOf('get_edges')).toEqual([{ workspaceId: 'w1' }])
    expect(toasts()).toEqual([['success', 'Ontology imported', '1 nodes and 0 edges created']])
  })

  it('a second import of the same file makes nothing: its notes are known by their URI lines', async () => {
    const { native, state, importer } = importPage()
    native.addWorkspace({ id: 'w1', name: 'Onto', vault_path: '/v' })
    native.files.set('/v/o.ttl', '')
    native.ontologyTerms.set('/v/o.ttl', [{ iri: 'http://example.org/A', title: 'A', kind: 'class' }])
    await importer.importOntology('/v/o.ttl')
    const again = await importer.importOntology('/v/o.ttl')
    expect(again).toEqual({ nodesCreated: 0, edgesCreated: 0, classNodesCreated: 0, nodeIds: [] })
    expect(state.nodes.map((n) => n.title)).toEqual(['A'])
    expect(toasts()[1]).toEqual(['success', 'Ontology imported', '0 nodes and 0 edges created'])
  })

  it('passes the caller options through', async () => {
    const { native, importer } = importPage()
    native.addWorkspace({ id: 'w2', name: 'Onto', vault_path: '/v' })
    native.files.set('/v/o.ttl', '')
    await importer.importOntology('/v/o.ttl', {
      workspaceId: null,
      createClassNodes: false,
      createIndividualNodes: true,
      layout: 'hierarchical',
    })
    expect(native.callsOf('import_ontology')[0]).toEqual({
      input: { filePath: '/v/o.ttl', workspaceId: null, createClassNodes: false, createIndividualNodes: true, layout: 'hierarchical' },
    })
  })

  it('a reader failure fails as "Ontology import failed" with the native text', async () => {
    const { native, importer } = importPage()
    native.addWorkspace({ id: 'w1', name: 'Onto', vault_path: '/v' })
    native.files.set('/v/bad.ttl', '@prefix')
    native.ontologyTerms.set('/v/bad.ttl', { error: 'syntax error at line 1' })
    await expect(importer.importOntology('/v/bad.ttl')).rejects.toBe('Failed to parse ontology: syntax error at line 1')
    expect(importer.error.value).toBe('Failed to parse ontology: syntax error at line 1')
    expect(toasts()).toEqual([['error', 'Ontology import failed', 'Failed to parse ontology: syntax error at line 1']])
  })
})

describe('refreshWorkspace', () => {
  it('reports the updated notes and new edges', async () => {
    const { native, state, importer } = importPage()
    native.addWorkspace({ id: 'w1', name: 'Vault', vault_path: '/v' })
    native.files.set('/v/a.md', 'new text\n')
    native.addNode({ title: 'a', file_path: '/v/a.md', markdown_content: 'old\n', workspace_id: 'w1' })
    native.handle('sync_all_wikilinks', () => 2)
    native.calls.length = 0
    expect(await importer.refreshWorkspace()).toBe(1)
    expect(native.calls.map((c) => c.cmd)).toEqual(['refresh_workspace', 'get_nodes', 'sync_all_wikilinks', 'get_edges'])
    expect(state.nodes.map((n) => n.markdown_content)).toEqual(['new text\n'])
    expect(toasts()).toEqual([['success', 'Workspace refreshed', 'Updated 1 nodes, 2 new edges']])
  })

  it('says so when nothing changed, for the default workspace too', async () => {
    const { native, importer } = importPage(null)
    expect(await importer.refreshWorkspace()).toBe(0)
    expect(native.callsOf('refresh_workspace')).toEqual([{ workspaceId: null }])
    expect(toasts()).toEqual([['info', 'Workspace up to date', 'No changes detected']])
  })

  it('a failure fails as "Refresh failed" and clears the loading flag', async () => {
    const { native, importer } = importPage()
    native.handle('refresh_workspace', () => {
      throw 'Database error: disk I/O error'
    })
    const running = importer.refreshWorkspace()
    expect(importer.loading.value).toBe(true)
    await expect(running).rejects.toBe('Database error: disk I/O error')
    expect(importer.loading.value).toBe(false)
    expect(toasts()).toEqual([['error', 'Refresh failed', 'Database error: disk I/O error']])
  })
})

describe('edit locks', () => {
  function lockPage() {
    const native = installFakeNative()
    native.addWorkspace({ id: 'w1', name: 'Vault', vault_path: '/v', sync_enabled: true })
    native.files.set('/v/a.md', 'a\n')
    const free = native.addNode({ title: 'Plain' })
    const filed = native.addNode({ title: 'Filed', file_path: '/v/a.md' })
    const held = native.addNode({ title: 'Held', file_path: '/v/a.md' })
    const gone = { ...native.addNode({ title: 'Gone', file_path: '/v/a.md' }), id: 'unknown' }
    const nodes = [free, filed, held, gone]
    const locks = useEditLocks({ getNode: (id) => nodes.find((n) => n.id === id) })
    return { native, locks, free, filed, held, gone }
  }

  it.each([
    ['a note without file: no lock is taken', 'free', true, [], []],
    ['a file another program holds', 'held', false, [['error', 'Cannot edit "Held"', 'File is open in another application']], []],
    ['any other refusal', 'gone', false, [['error', 'Failed to acquire edit lock', 'Node not found']], []],
    ['a free file', 'filed', true, [], ['filed']],
  ] as const)('startEditing, %s', async (_, which, answer, shownToasts, lockedAfter) => {
    const page = lockPage()
    if (which === 'held') page.native.locks.set('another-program', '/v/a.md')
    const node = page[which]
    expect(await page.locks.startEditing(node.id)).toBe(answer)
    expect(toasts()).toEqual(shownToasts)
    expect([...page.locks.lockedNodeIds.value]).toEqual(lockedAfter.map((w) => page[w].id))
    expect(page.native.callsOf('acquire_edit_lock')).toEqual(which === 'free' ? [] : [{ nodeId: node.id }])
  })

  it('stopEditing releases only a lock it holds, and keeps the id when the release fails', async () => {
    const { native, locks, filed, free } = lockPage()
    await locks.startEditing(filed.id)
    expect(locks.hasEditLock(filed.id)).toBe(true)
    await locks.stopEditing(free.id)
    expect(native.callsOf('release_edit_lock')).toEqual([])
    native.handle('release_edit_lock', () => {
      throw 'Database error: database is locked'
    })
    await locks.stopEditing(filed.id)
    expect(locks.hasEditLock(filed.id)).toBe(true)
    native.handle('release_edit_lock', () => null)
    await locks.stopEditing(filed.id)
    expect(locks.hasEditLock(filed.id)).toBe(false)
  })

  it('isNodeEditable asks the native side for a file and answers true when the check fails', async () => {
    const { native, locks, free, filed } = lockPage()
    expect(await locks.isNodeEditable(free.id)).toBe(true)
    expect(await locks.isNodeEditable('nobody')).toBe(true)
    expect(await locks.isNodeEditable(filed.id)).toBe(true)
    native.locks.set('another-program', '/v/a.md')
    expect(await locks.isNodeEditable(filed.id)).toBe(false)
    native.handle('check_file_available', () => {
      throw 'Access denied: path is not within any workspace vault'
    })
    expect(await locks.isNodeEditable(filed.id)).toBe(true)
    expect(native.callsOf('check_file_available')).toHaveLength(3)
  })
})
