// The vault file sync, driven by the watcher's events as the fake native emits them: the notes a
// host holds, the native calls made, the toasts shown and the timers of moves and edge reloads.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import type { FileChangeType, Node } from '../../src/bridge/contracts'
import { useNotifications } from '../../src/stores/notifications'
import { fileNameOf, useFileSync } from '../../src/stores/fileSync'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../fakeNative'

const { notifications, clearAll } = useNotifications()
const vault = '/vault'

// Enough turns of the microtask queue for a chain of fake native calls; no time passes.
async function flush(): Promise<void> {
  for (let i = 0; i < 200; i++) await Promise.resolve()
}


type Step =
  | { edit: [path: string, text: string] }
  | { emit: [type: FileChangeType, path: string] }
  | { rename: [from: string, to: string] }
  | { remove: string }
  | { write: [path: string, text: string] }
  | { lock: string }
  | { unlock: string }
  | { rebind: [from: string, to: string] }
  | { wait: number }

interface Page {
  native: FakeNative
  nodes: Node[]
  sync: ReturnType<typeof useFileSync>
  editing: { id: string | null }
  reloads: { count: number }
  hostCalls: unknown[][]
  byTitle(title: string): Node | undefined
}

async function openPage(
  files: Record<string, string>,
  options: { sync?: boolean; notes?: string[]; texts?: Record<string, string> } = {},
) {
  const native = installFakeNative()
  native.addWorkspace({ id: 'w1', name: 'Vault', vault_path: vault, sync_enabled: options.sync ?? true })
  for (const [path, text] of Object.entries(files)) native.files.set(path, text)
  const nodes = reactive<Node[]>([])
  for (const path of options.notes ?? Object.keys(files)) {
    const text = native.files.get(path)!
    const title = fileNameOf(path).replace(/\.md$/, '')
    // A note's text may lack the block its file has (one written for it); the checksum is the file's.
    const stored = options.texts?.[path] ?? text
    nodes.push(
      native.addNode({ title, file_path: path, markdown_content: stored, checksum: native.checksumOf(text), workspace_id: 'w1' }),
    )
  }
  const editing = { id: null as string | null }
  const reloads = { count: 0 }
  const hostCalls: unknown[][] = []
  const sync = useFileSync({
    getNodes: () => nodes,
    getCurrentWorkspaceId: () => 'w1',
    updateNodeInPlace(id, fields) {
      const node = nodes.find((n) => n.id === id)
      if (node) Object.assign(node, fields)
    },
    addNode: (node) => void nodes.push(node),
    removeNode(id) {
      hostCalls.push(['removeNode', nodes.find((n) => n.id === id)?.title])
      nodes.splice(
        nodes.findIndex((n) => n.id === id),
        1,
      )
    },
    getEditingNodeId: () => editing.id,
    reloadEdges: async () => void reloads.count++,
    updateNodeTitle: async (id, title) => void hostCalls.push(['updateNodeTitle', id, title]),
    updateNodeTags: async (id, tags) => void hostCalls.push(['updateNodeTags', id, tags]),
  })
  await sync.watchVault(vault)
  native.calls.length = 0
  const page: Page = {
    native,
    nodes,
    sync,
    editing,
    reloads,
    hostCalls,
    byTitle: (title) => nodes.find((n) => n.title === title),
  }
  return page
}

async function emit(page: Page, type: FileChangeType, path: string): Promise<void> {
  const checksum = type === 'Deleted' ? null : page.native.checksumOf(page.native.files.get(path)!)
  page.native.emit('vault-file-changed', { path, change_type: type, new_checksum: checksum })
  await flush()
}

async function run(page: Page, steps: Step[]): Promise<void> {
  for (const step of steps) {
    if ('edit' in step) {
      page.native.files.set(step.edit[0], step.edit[1])
      await emit(page, 'Modified', step.edit[0])
    } else if ('emit' in step) await emit(page, step.emit[0], step.emit[1])
    else if ('write' in step) page.native.files.set(step.write[0], step.write[1])
    else if ('rename' in step) {
      const [from, to] = step.rename
      page.native.files.set(to, page.native.files.get(from)!)
      page.native.files.delete(from)
      await emit(page, 'Deleted', from)
      await emit(page, 'Created', to)
    } else if ('remove' in step) {
      page.native.files.delete(step.remove)
      await emit(page, 'Deleted', step.remove)
    } else if ('lock' in step) page.native.locks.set('another-program', step.lock)
    else if ('unlock' in step) page.native.locks.delete('another-program')
    else if ('rebind' in step) {
      const node = page.nodes.find((n) => n.file_path === step.rebind[0])!
      node.file_path = step.rebind[1]
    } else {
      await vi.advanceTimersByTimeAsync(step.wait)
      await flush()
    }
  }
}

const commands = (page: Page) => page.native.calls.map((c) => c.cmd)
const toasts = () => notifications.map((n) => [n.type, n.message, n.details])
const shown = (page: Page) =>
  page.nodes.map((n) => ({ title: n.title, file_path: n.file_path, text: n.markdown_content }))

beforeEach(() => {
  vi.useFakeTimers()
  clearAll()
  for (const level of ['debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
})

afterEach(() => {
  vi.useRealTimers()
  uninstallFakeNative()
})

interface SyncCase {
  name: string
  files: Record<string, string>
  notes?: string[]
  texts?: Record<string, string>
  sync?: boolean
  editing?: string
  steps: Step[]
  calls: string[]
  notesAfter: { title: string; file_path: string | null; text: string | null }[]
  toasts?: unknown[][]
  reloads?: number
  hostCalls?: unknown[][]
}

const a = '/vault/a.md'

const cases: SyncCase[] = [
  {
    name: 'the echo of our own save reads nothing and changes nothing',
    files: { [a]: 'saved\n' },
    steps: [{ emit: ['Modified', a] }, { wait: 1000 }],
    calls: [],
    notesAfter: [{ title: 'a', file_path: a, text: 'saved\n' }],
    reloads: 0,
  },
  {
    name: 'the echo of an autosave of the note under edit shows no notice',
    files: { [a]: 'saved\n' },
    editing: 'a',
    steps: [{ emit: ['Modified', a] }],
    calls: [],
    notesAfter: [{ title: 'a', file_path: a, text: 'saved\n' }],
    toasts: [],
  },
  {
    name: 'an outside edit with a front-matter title and tags a, b renames and tags the note',
    files: { [a]: 'old\n', '/vault/b.md': 'b\n' },
    steps: [{ edit: [a, '---\ntitle: "Fresh"\ntags: [a, b]\n---\nsee [[b]]\n'] }, { wait: 300 }],
    calls: ['read_file_with_checksum', 'update_node_content_from_file', 'sync_node_wikilinks'],
    notesAfter: [
      { title: 'Fresh', file_path: a, text: '---\ntitle: "Fresh"\ntags: [a, b]\n---\nsee [[b]]\n' },
      { title: 'b', file_path: '/vault/b.md', text: 'b\n' },
    ],
    toasts: [['info', 'External change', '1 new link detected']],
    reloads: 1,
    hostCalls: [
      ['updateNodeTitle', 'a', 'Fresh'],
      ['updateNodeTags', 'a', ['a', 'b']],
    ],
  },
  // Used to retitle the note after the front-matter title whenever it differed: the first outside
  // edit of every imported file whose title was not its name, and of a file whose note had been
  // retitled since, renamed it.
  {
    name: 'a front-matter title the note never had is not taken from a body edit',
    files: { [a]: '---\ntitle: Alpha Notes\n---\nold\n' },
    steps: [{ edit: [a, '---\ntitle: Alpha Notes\n---\nnew\n'] }],
    calls: ['read_file_with_checksum', 'update_node_content_from_file', 'sync_node_wikilinks'],
    notesAfter: [{ title: 'a', file_path: a, text: '---\ntitle: Alpha Notes\n---\nnew\n' }],
    hostCalls: [],
  },
  {
    name: 'a front-matter title changed in the edit retitles the note',
    files: { [a]: '---\ntitle: Alpha Notes\n---\nold\n' },
    steps: [{ edit: [a, '---\ntitle: Beta\n---\nold\n'] }],
    calls: ['read_file_with_checksum', 'update_node_content_from_file', 'sync_node_wikilinks'],
    notesAfter: [{ title: 'Beta', file_path: a, text: '---\ntitle: Beta\n---\nold\n' }],
    hostCalls: [['updateNodeTitle', 'a', 'Beta']],
  },
  {
    name: 'a block the note\'s text lacks was never read here: its title is not taken',
    files: { [a]: '---\ntitle: Before the retitle\n---\nbody\n' },
    texts: { [a]: 'body\n' },
    steps: [{ edit: [a, '---\ntitle: Before the retitle\n---\nbody, edited\n'] }],
    calls: ['read_file_with_checksum', 'update_node_content_from_file', 'sync_node_wikilinks'],
    notesAfter: [{ title: 'a', file_path: a, text: '---\ntitle: Before the retitle\n---\nbody, edited\n' }],
    hostCalls: [],
  },
  {
    name: 'two new links are counted in the plural',
    files: { [a]: 'old\n', '/vault/b.md': 'b\n', '/vault/c.md': 'c\n' },
    steps: [{ edit: [a, '[[b]] and [[c]]\n'] }],
    calls: ['read_file_with_checksum', 'update_node_content_from_file', 'sync_node_wikilinks'],
    notesAfter: [
      { title: 'a', file_path: a, text: '[[b]] and [[c]]\n' },
      { title: 'b', file_path: '/vault/b.md', text: 'b\n' },
      { title: 'c', file_path: '/vault/c.md', text: 'c\n' },
    ],
    toasts: [['info', 'External change', '2 new links detected']],
  },
  {
    name: 'a rename within 500 ms keeps the note, bound to the new path',
    files: { [a]: 'text\n' },
    steps: [{ rename: [a, '/vault/sub/a.md'] }, { wait: 600 }],
    calls: ['update_node_file_path'],
    notesAfter: [{ title: 'a', file_path: '/vault/sub/a.md', text: 'text\n' }],
    hostCalls: [],
  },
  {
    name: 'a move to another name removes the old note and creates one for the new file',
    files: { [a]: 'text\n' },
    steps: [{ rename: [a, '/vault/renamed.md'] }, { wait: 499 }, { wait: 1 }],
    calls: ['get_workspace', 'create_node_from_file', 'get_workspace'],
    notesAfter: [{ title: 'renamed', file_path: '/vault/renamed.md', text: 'text\n' }],
    hostCalls: [['removeNode', 'a']],
  },
  {
    name: 'without sync a deleted file unbinds its note and a new file makes none',
    files: { [a]: 'text\n' },
    sync: false,
    steps: [{ remove: a }, { write: ['/vault/new.md', 'new\n'] }, { emit: ['Created', '/vault/new.md'] }, { wait: 600 }],
    calls: ['get_workspace', 'get_workspace'],
    notesAfter: [{ title: 'a', file_path: null, text: 'text\n' }],
    hostCalls: [],
  },
  {
    name: 'the note under edit keeps its text and says so',
    files: { [a]: 'mine\n' },
    editing: 'a',
    steps: [{ edit: [a, 'theirs\n'] }],
    calls: [],
    notesAfter: [{ title: 'a', file_path: a, text: 'mine\n' }],
    toasts: [['info', 'External change not applied', '"a" is open for editing. Your version is kept.']],
  },
  {
    name: 'three edits within 300 ms give one edge reload',
    files: { [a]: 'v0\n' },
    steps: [{ edit: [a, 'v1\n'] }, { wait: 100 }, { edit: [a, 'v2\n'] }, { wait: 100 }, { edit: [a, 'v3\n'] }, { wait: 299 }],
    calls: Array(3).fill(['read_file_with_checksum', 'update_node_content_from_file', 'sync_node_wikilinks']).flat(),
    notesAfter: [{ title: 'a', file_path: a, text: 'v3\n' }],
    reloads: 0,
  },
  {
    name: 'a changed file that cannot be read keeps the old checksum, so the next event reads again',
    files: { [a]: 'old\n' },
    steps: [{ write: [a, 'new\n'] }, { lock: a }, { emit: ['Modified', a] }, { unlock: a }, { emit: ['Modified', a] }],
    calls: ['read_file_with_checksum', 'read_file_with_checksum', 'update_node_content_from_file', 'sync_node_wikilinks'],
    notesAfter: [{ title: 'a', file_path: a, text: 'new\n' }],
    toasts: [
      ['error', 'Could not read the changed file', 'a.md: Failed to read /vault/a.md: Resource temporarily unavailable'],
    ],
  },
  {
    name: 'two files of one name deleted at once: the arriving file follows the note with its checksum',
    files: { '/vault/x/Notes.md': 'one\n', '/vault/y/Notes.md': 'two\n' },
    steps: [
      { remove: '/vault/x/Notes.md' },
      { remove: '/vault/y/Notes.md' },
      { write: ['/vault/z/Notes.md', 'one\n'] },
      { emit: ['Created', '/vault/z/Notes.md'] },
      { wait: 600 },
    ],
    calls: ['update_node_file_path', 'get_workspace'],
    notesAfter: [{ title: 'Notes', file_path: '/vault/z/Notes.md', text: 'one\n' }],
    hostCalls: [['removeNode', 'Notes']],
  },
  {
    name: 'two files of one name deleted at once: a file matching neither follows the newest deletion',
    files: { '/vault/x/Notes.md': 'one\n', '/vault/y/Notes.md': 'two\n' },
    steps: [
      { remove: '/vault/x/Notes.md' },
      { remove: '/vault/y/Notes.md' },
      { write: ['/vault/z/Notes.md', 'three\n'] },
      { emit: ['Created', '/vault/z/Notes.md'] },
      { wait: 600 },
    ],
    calls: [
      'update_node_file_path',
      'read_file_with_checksum',
      'update_node_content_from_file',
      'sync_node_wikilinks',
      'get_workspace',
    ],
    // The newest waiting note (y's) follows and takes in the arriving file's text.
    notesAfter: [{ title: 'Notes', file_path: '/vault/z/Notes.md', text: 'three\n' }],
    hostCalls: [['removeNode', 'Notes']],
  },
  {
    name: 'our own new file coming back as "Created" is ignored without a call',
    files: { '/vault/exported.md': 'exported\n' },
    steps: [{ emit: ['Created', '/vault/exported.md'] }, { wait: 600 }],
    calls: [],
    notesAfter: [{ title: 'exported', file_path: '/vault/exported.md', text: 'exported\n' }],
  },
  {
    name: 'a file replaced in place (deleted, then created at the same path) keeps its note',
    files: { [a]: 'text\n' },
    steps: [{ remove: a }, { write: [a, 'text\n'] }, { emit: ['Created', a] }, { wait: 600 }],
    calls: ['update_node_file_path'],
    notesAfter: [{ title: 'a', file_path: a, text: 'text\n' }],
    hostCalls: [],
  },
  {
    name: 'a note bound elsewhere while its old path waits (a rename from here) is not removed',
    files: { [a]: 'text\n', '/vault/Title.md': 'text\n' },
    notes: [a],
    steps: [{ remove: a }, { rebind: [a, '/vault/Title.md'] }, { wait: 600 }],
    calls: ['get_workspace'],
    notesAfter: [{ title: 'a', file_path: '/vault/Title.md', text: 'text\n' }],
    hostCalls: [],
  },
  {
    name: 'a change to a file no note holds is passed over',
    files: { [a]: 'text\n', '/vault/loose.md': 'loose\n' },
    notes: [a],
    steps: [{ edit: ['/vault/loose.md', 'changed\n'] }, { remove: '/vault/loose.md' }, { wait: 600 }],
    calls: [],
    notesAfter: [{ title: 'a', file_path: a, text: 'text\n' }],
  },
]

describe('handling the watcher events', () => {
  it.each(cases.map((c) => [c.name, c] as const))('%s', async (_, c) => {
    const page = await openPage(c.files, { sync: c.sync, notes: c.notes, texts: c.texts })
    if (c.editing) page.editing.id = page.byTitle(c.editing)!.id
    const ids = new Map(page.nodes.map((n) => [n.id, n.title]))
    await run(page, c.steps)
    expect(commands(page)).toEqual(c.calls)
    expect(shown(page)).toEqual(c.notesAfter)
    if (c.toasts) expect(toasts()).toEqual(c.toasts)
    if (c.reloads !== undefined) expect(page.reloads.count).toBe(c.reloads)
    const named = page.hostCalls.map(([fn, id, ...rest]) => [fn, ids.get(id as string) ?? id, ...rest])
    if (c.hostCalls) expect(named).toEqual(c.hostCalls)
  })

  it('an outside edit stores the text and checksum it read, and the tags from an indented list', async () => {
    const page = await openPage({ [a]: 'old\n' })
    const text = '---\ntags:\n  - "x"\n  - y\n---\nbody\n'
    await run(page, [{ edit: [a, text] }])
    const checksum = page.native.checksumOf(text)
    expect(page.native.callsOf('update_node_content_from_file')).toEqual([
      { id: page.nodes[0]!.id, content: text, checksum },
    ])
    expect(page.nodes[0]).toMatchObject({ checksum, tags: '["x","y"]', markdown_content: text })
    expect(page.native.nodes.get(page.nodes[0]!.id)).toMatchObject({ markdown_content: text, checksum })
  })

  it('a failed store after the read marks the change as seen and tells nobody', async () => {
    const page = await openPage({ [a]: 'old\n' })
    page.native.handle('update_node_content_from_file', () => {
      throw 'Database error: disk I/O error'
    })
    await run(page, [{ edit: [a, 'new\n'] }])
    expect(page.nodes[0]!.checksum).toBe(page.native.checksumOf('new\n'))
    expect(commands(page)).toEqual(['read_file_with_checksum', 'update_node_content_from_file'])
    expect(toasts()).toEqual([])
  })

  it('a move that cannot be stored is shown with the file name', async () => {
    const page = await openPage({ [a]: 'text\n' })
    page.native.handle('update_node_file_path', () => {
      throw 'Database error: database is locked'
    })
    await run(page, [{ rename: [a, '/vault/sub/a.md'] }, { wait: 600 }])
    expect(page.nodes[0]!.file_path).toBe('/vault/sub/a.md')
    expect(toasts()).toEqual([['error', 'Could not follow a moved file', 'a.md: Database error: database is locked']])
  })

  it('a new file in a synchronised vault becomes a note once, whatever the native side answers next', async () => {
    const page = await openPage({})
    page.native.files.set('/vault/new.md', 'new [[x]]\n')
    await run(page, [{ emit: ['Created', '/vault/new.md'] }, { emit: ['Created', '/vault/new.md'] }])
    expect(shown(page)).toEqual([{ title: 'new', file_path: '/vault/new.md', text: 'new [[x]]\n' }])
    expect(page.native.callsOf('create_node_from_file')).toEqual([{ filePath: '/vault/new.md', workspaceId: 'w1' }])
  })

  it.each([
    ['C:\\vault\\sub\\Note.md', 'Note.md'],
    ['/vault/sub\\odd/Note.md', 'Note.md'],
    ['/vault/sub/win\\Note.md', 'Note.md'],
    ['Note.md', 'Note.md'],
    ['/vault/', ''],
  ])('the file name of %s is %j', (path, name) => {
    expect(fileNameOf(path)).toBe(name)
  })

  it('a note is bound by the exact path text only', async () => {
    const page = await openPage({ [a]: 'old\n' })
    page.native.files.set('/vault/./a.md', 'other\n')
    page.native.files.set('/VAULT/a.md', 'other\n')
    await run(page, [{ emit: ['Modified', '/vault/./a.md'] }, { emit: ['Modified', '/VAULT/a.md'] }])
    expect(commands(page)).toEqual([])
    expect(page.nodes[0]!.markdown_content).toBe('old\n')
  })
})

describe('starting and stopping the watcher', () => {
  it('stopping cancels the waiting deletions and the edge reload', async () => {
    const page = await openPage({ [a]: 'v0\n', '/vault/b.md': 'b\n' })
    await run(page, [{ edit: ['/vault/b.md', 'v1\n'] }, { remove: a }])
    await page.sync.stopWatching()
    page.native.calls.length = 0
    await run(page, [{ wait: 2000 }])
    expect(commands(page)).toEqual([])
    expect(page.reloads.count).toBe(0)
    expect(page.byTitle('a')!.file_path).toBe(a)
    expect(page.native.listenerCount('vault-file-changed')).toBe(0)
    expect(page.sync.isWatching.value).toBe(false)
  })

  it('a second start stops the first: one listener, one watched folder', async () => {
    const page = await openPage({ [a]: 'text\n' })
    await Promise.all([page.sync.watchVault(vault), page.sync.watchVault(vault)])
    expect(page.native.listenerCount('vault-file-changed')).toBe(1)
    expect(page.native.watchedVault).toBe(vault)
    expect(page.sync.isWatching.value).toBe(true)
  })

  it('a vault that cannot be watched fails towards the caller and leaves no listener', async () => {
    const page = await openPage({})
    await expect(page.sync.watchVault('/gone')).rejects.toBe('Vault path does not exist')
    expect(page.sync.isWatching.value).toBe(false)
    expect(page.native.listenerCount('vault-file-changed')).toBe(0)
  })

  it('an empty vault folder of a workspace can be watched', async () => {
    const page = await openPage({})
    expect(page.sync.isWatching.value).toBe(true)
    expect(page.native.watchedVault).toBe(vault)
  })

  it('a failing stop is ignored', async () => {
    const page = await openPage({})
    page.native.handle('stop_watching', () => {
      throw 'Failed to stop watching: no such watch'
    })
    await expect(page.sync.stopWatching()).resolves.toBeUndefined()
    expect(page.sync.isWatching.value).toBe(false)
  })
})
