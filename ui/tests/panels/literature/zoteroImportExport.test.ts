// Papers between the canvas and a Zotero library: the add of citation notes with its duplicate
// checks and notices, and the import of items as citation notes in a grid. The library is a
// loopback fake reached through the relay stand-in; the notes store is the real one over the fake
// native. Timers are fake where the add pauses between items and waits on refusals.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Node } from '../../../src/bridge/contracts'
import { addOutcomeToast, useAddToZotero, useZoteroActions } from '../../../src/panels/literature/useAddToZotero'
import { formatItemAsMarkdown, refreshZoteroConnection, useZotero, zoteroItemOf } from '../../../src/panels/literature/useZotero'
import { ZoteroClient } from '../../../src/panels/literature/zoteroClient'
import { MemorySecretStore, setSecretStore } from '../../../src/settings/secrets'
import { bibEntryNoteText, citationNoteText } from '../../../src/text/citations'
import type { FakeNative } from '../../fakeNative'
import { noteRecord } from '../../fixtures/records'
import { startStore } from '../../stores/storeHarness'
import { storeZoteroCredentials } from './literatureSetup'
import { startZoteroFake, zoteroItem, zoteroItems, ZOTERO_KEY, ZOTERO_USER, type ZoteroFake } from './zoteroFake'

const realSetTimeout = globalThis.setTimeout
const realSleep = (ms: number) => new Promise<void>((resolve) => realSetTimeout(resolve, ms))

let native: FakeNative
let store: Awaited<ReturnType<typeof startStore>>['store']
let fake: ZoteroFake | undefined
let shown: [string, string | undefined][]

beforeEach(async () => {
  ;({ native, store } = await startStore())
  storeZoteroCredentials(native)
  shown = []
})

afterEach(async () => {
  vi.useRealTimers()
  await fake?.close()
  fake = undefined
  setSecretStore(new MemorySecretStore())
  vi.restoreAllMocks()
})

const posted = () => fake!.posted.map((i) => i.title)
const loggedText = () =>
  (['log', 'debug', 'info', 'warn', 'error'] as const)
    .flatMap((level) => vi.mocked(console[level]).mock.calls.map((args) => args.map(String).join(' ')))
    .join('\n')

/** Runs `work` with the page's timers faked, moving the clock until it settles. */
async function driven<T>(work: () => Promise<T>): Promise<T> {
  if (!vi.isFakeTimers()) vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
  let settled = false
  const result = work().finally(() => (settled = true))
  while (!settled) {
    await realSleep(2)
    await vi.advanceTimersByTimeAsync(100)
  }
  return result
}

async function adder(library: Parameters<typeof startZoteroFake>[0] = {}, affected: string[] = []) {
  fake = await startZoteroFake(library)
  const nodes = new Map<string, Node>()
  const actions = useAddToZotero({
    store: { getNode: (id) => nodes.get(id) },
    getAffectedNodeIds: () => affected,
    showToast: (message, kind) => void shown.push([message, kind]),
    client: new ZoteroClient({ baseUrl: fake.url }),
  })
  const note = (id: string, fields: Partial<Node>) => {
    const n = noteRecord({ id, title: id, node_type: 'citation', ...fields })
    nodes.set(id, n)
    return n
  }
  return { actions, note }
}

const paperText = (doi: string | null, extra: Parameters<typeof citationNoteText>[0] = {}) =>
  citationNoteText({ title: 'x', doi, ...extra })

describe('adding citation notes', () => {
  it('adds one of three notes (one already in the library, one without text) and tells all in one notice', async () => {
    const { actions, note } = await adder({ items: [zoteroItem('OLD', { DOI: '10.5555/known' })] })
    const nodes = [
      note('New paper', {
        markdown_content: paperText('10.5555/new', {
          date: '2021',
          journal: 'Nature',
          authors: [{ firstName: 'Ada', lastName: 'Lovelace' }, { name: 'Plato' }],
        }),
      }),
      note('Known paper', { markdown_content: paperText('10.5555/known') }),
      note('Empty', { markdown_content: '  ' }),
    ]
    const result = await driven(() => actions.addNodesToZotero(nodes))
    expect(result).toEqual({ added: 1, duplicates: 1, skipped: 1, errors: [] })
    expect(fake!.posted).toEqual([
      {
        itemType: 'journalArticle',
        title: 'New paper',
        creators: [
          { creatorType: 'author', firstName: 'Ada', lastName: 'Lovelace' },
          { creatorType: 'author', firstName: '', lastName: 'Plato' },
        ],
        date: '2021',
        publicationTitle: 'Nature',
        DOI: '10.5555/new',
        url: 'https://doi.org/10.5555/new',
      },
    ])
    expect(shown).toEqual([['Added 1 item(s) to Zotero (1 duplicates, 1 no content)', 'success']])
    expect(actions.zotero.addToZoteroProgress.value).toBeNull()
  })

  it.each<[string, string[], string[], string[], [string, string]]>([
    ['the same DOI twice in one add', [], ['10.5555/same', '10.5555/same'], ['n1'], ['Added 1 item(s) to Zotero (1 duplicates)', 'success']],
    ['a DOI the library holds in other letter case', ['10.5555/ABC'], ['10.5555/abc'], ['n1'], ['Added 1 item(s) to Zotero', 'success']],
    ['DOIs all in the library', ['10.5555/a', '10.5555/b'], ['10.5555/a', '10.5555/b'], [], ['No items added - 2 already in Zotero', 'info']],
  ])('duplicates by exact DOI text: %s', async (_name, library, dois, added, toast) => {
    const { actions, note } = await adder({ items: library.map((d, i) => zoteroItem(`L${i}`, { DOI: d })) })
    const nodes = dois.map((d, i) => note(`n${i + 1}`, { markdown_content: paperText(d) }))
    await driven(() => actions.addNodesToZotero(nodes))
    expect(posted()).toEqual(added)
    expect(shown).toEqual([toast])
  })

  it('a note made from a bibliography file carries title, year and journal, and is never a duplicate', async () => {
    const { actions, note } = await adder()
    const text = bibEntryNoteText({ type: 'article', key: 'turing50', title: 'Computing Machinery', author: 'Turing, Alan', year: '1950', journal: 'Mind' })
    const nodes = [note('Computing Machinery', { markdown_content: text }), note('Again', { markdown_content: text })]
    await driven(() => actions.addNodesToZotero(nodes))
    expect(fake!.posted).toEqual([
      { itemType: 'journalArticle', title: 'Computing Machinery', date: '1950', publicationTitle: 'Mind' },
      { itemType: 'journalArticle', title: 'Again', date: '1950', publicationTitle: 'Mind' },
    ])
  })

  it('adds the citation notes among others and shows the refusal of the rest as the error notice', async () => {
    const { actions, note } = await adder()
    const nodes = [note('Plain', { node_type: 'note', markdown_content: 'just a note' }), note('C', { markdown_content: paperText('10.5555/c') })]
    const result = await driven(() => actions.addNodesToZotero(nodes))
    expect(posted()).toEqual(['C'])
    expect(result.errors).toEqual(['Not a citation node: Plain'])
    expect(shown).toEqual([
      ['Added 1 item(s) to Zotero', 'success'],
      ['Not a citation node: Plain', 'error'],
    ])
  })

  it('with no citation note at all asks nothing of Zotero and shows nothing', async () => {
    const { actions, note } = await adder()
    const result = await actions.addNodesToZotero([note('Plain', { node_type: 'note', markdown_content: 'text' })])
    expect(result).toEqual({ added: 0, duplicates: 0, skipped: 0, errors: ['Not a citation node: Plain'] })
    expect(native.callsOf('http_request')).toEqual([])
    expect(shown).toEqual([])
  })

  it('counts citation and stub notes of the menu and adds those', async () => {
    const { actions, note } = await adder({}, ['stub', 'plain', 'cite', 'gone'])
    note('stub', { node_type: 'citation-stub', markdown_content: paperText('10.5555/stub') })
    note('plain', { node_type: 'note', markdown_content: 'text' })
    note('cite', { markdown_content: paperText('10.5555/cite') })
    expect(actions.citationNodeCount.value).toBe(2)
    await driven(() => actions.handleAddToZotero())
    expect(posted()).toEqual(['stub', 'cite'])
    expect(useZoteroActions).toBe(useAddToZotero)
  })

  it('stop pressed while the library DOIs load: nothing is added and the notice says "Cancelled"', async () => {
    const { actions, note } = await adder()
    const adding = actions.addNodesToZotero([note('A', { markdown_content: paperText('10.5555/a') })])
    expect(actions.zotero.addToZoteroProgress.value).toEqual({ current: 0, total: 1, currentItem: 'Loading existing DOIs...' })
    actions.zotero.cancelAddToZotero()
    expect(await adding).toEqual({ added: 0, duplicates: 0, skipped: 0, errors: [] })
    expect(fake!.posted).toEqual([])
    expect(shown).toEqual([['Cancelled', 'info']])
  })

  it('stop pressed while an item is sent finishes that item and adds no more', async () => {
    let actions: Awaited<ReturnType<typeof adder>>['actions'] | undefined
    const made = await adder({
      create: (item) => {
        actions!.zotero.cancelAddToZotero()
        return { status: 200, body: JSON.stringify({ successful: { '0': { key: `K-${String(item.title)}` } }, failed: {} }) }
      },
    })
    actions = made.actions
    const nodes = ['A', 'B', 'C'].map((t) => made.note(t, { markdown_content: paperText(`10.5555/${t}`) }))
    const result = await driven(() => made.actions.addNodesToZotero(nodes))
    expect(result.added).toBe(1)
    expect(posted()).toEqual(['A'])
    expect(shown).toEqual([['Stopped - added 1 item(s) to Zotero', 'warning']])
  })

  it('a library that cannot be read aborts the add before anything is written', async () => {
    const { actions, note } = await adder()
    fake!.server.route('GET', `/users/${ZOTERO_USER}/items/top`, { status: 500, body: 'Internal Server Error' })
    const result = await driven(() => actions.addNodesToZotero([note('A', { markdown_content: paperText('10.5555/a') })]))
    expect(fake!.posted).toEqual([])
    const text = 'Could not read the Zotero library, so duplicates could not be checked: Zotero API error: 500'
    expect(result).toEqual({ added: 0, duplicates: 0, skipped: 0, errors: [text] })
    expect(shown).toEqual([[text, 'error']])
    expect(actions.zotero.addToZoteroProgress.value).toBeNull()
  })

  it('an item the service refuses is reported by title and the add goes on', async () => {
    const { actions, note } = await adder({
      create: (item) =>
        item.title === 'Bad'
          ? { status: 400, body: JSON.stringify({ message: 'Invalid item' }) }
          : { status: 200, body: JSON.stringify({ successful: { '0': { key: 'OK1' } }, failed: {} }) },
    })
    const nodes = [note('Bad', { markdown_content: paperText('10.5555/bad') }), note('Good', { markdown_content: paperText('10.5555/good') })]
    const result = await driven(() => actions.addNodesToZotero(nodes))
    expect(posted()).toEqual(['Bad', 'Good'])
    expect(result).toEqual({ added: 1, duplicates: 0, skipped: 0, errors: ['Bad: Invalid item'] })
    expect(shown).toEqual([
      ['Added 1 item(s) to Zotero', 'success'],
      ['Bad: Invalid item', 'error'],
    ])
  })

  it('a refused item waits, telling so in the overlay, and is sent again', async () => {
    let refusals = 1
    const { actions, note } = await adder({
      create: () =>
        refusals-- > 0
          ? { status: 429, body: '' }
          : { status: 200, body: JSON.stringify({ successful: { '0': { key: 'OK1' } }, failed: {} }) },
    })
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const adding = actions.addNodesToZotero([note('Busy', { markdown_content: paperText('10.5555/busy') })])
    for (let i = 0; i < 500 && !actions.zotero.addToZoteroProgress.value?.currentItem.startsWith('Rate'); i++) {
      await realSleep(2)
      await vi.advanceTimersByTimeAsync(0)
    }
    expect(actions.zotero.addToZoteroProgress.value).toEqual({ current: 1, total: 1, currentItem: 'Rate limited, waiting 2s...' })
    expect(fake!.posted).toHaveLength(1)
    const result = await driven(() => adding)
    expect(result.added).toBe(1)
    expect(fake!.posted).toHaveLength(2)
    expect(shown).toEqual([['Added 1 item(s) to Zotero', 'success']])
  })

  it('never writes the key into a log line', async () => {
    const { actions, note } = await adder()
    fake!.server.route('POST', `/users/${ZOTERO_USER}/items`, { status: 403, body: JSON.stringify({ message: 'Forbidden' }) })
    await driven(() => actions.addNodesToZotero([note('A', { markdown_content: paperText('10.5555/a') })]))
    expect(shown).toEqual([['A: Forbidden', 'error']])
    expect(loggedText()).not.toContain(ZOTERO_KEY)
  })
})

describe('the notice of an add', () => {
  it.each<[string, { added: number; duplicates: number; skipped: number; cancelled: boolean }, [string, string] | null]>([
    ['stopped after some', { added: 2, duplicates: 1, skipped: 0, cancelled: true }, ['Stopped - added 2 item(s) to Zotero', 'warning']],
    ['stopped before any', { added: 0, duplicates: 3, skipped: 0, cancelled: true }, ['Cancelled', 'info']],
    ['added only', { added: 3, duplicates: 0, skipped: 0, cancelled: false }, ['Added 3 item(s) to Zotero', 'success']],
    ['added with skipped', { added: 1, duplicates: 0, skipped: 2, cancelled: false }, ['Added 1 item(s) to Zotero (2 no content)', 'success']],
    ['duplicates only', { added: 0, duplicates: 2, skipped: 1, cancelled: false }, ['No items added - 2 already in Zotero', 'info']],
    ['without content only', { added: 0, duplicates: 0, skipped: 2, cancelled: false }, ['No items added - 2 node(s) had no content', 'warning']],
    ['nothing at all', { added: 0, duplicates: 0, skipped: 0, cancelled: false }, null],
  ])('%s', (_name, outcome, expected) => {
    const notice = addOutcomeToast(outcome)
    expect(notice && [notice.message, notice.kind]).toEqual(expected)
  })
})

describe('the library and the import to the canvas', () => {
  async function library(lib: Parameters<typeof startZoteroFake>[0] = {}) {
    fake = await startZoteroFake(lib)
    return useZotero(new ZoteroClient({ baseUrl: fake.url }))
  }

  it('lays 10 items out in 4 columns of citation notes, the last row holding 2', async () => {
    const zotero = await library({ items: zoteroItems(10) })
    const result = await zotero.importAllToCanvas((input) => store.createNode(input))
    expect(result.nodesCreated).toBe(10)
    const made = result.nodeIds.map((id) => store.getNode(id)!)
    expect(made.map((n) => [n.title, n.canvas_x, n.canvas_y])).toEqual(
      Array.from({ length: 10 }, (_, i) => [`Paper ${i + 1}`, 100 + (i % 4) * 340, 100 + Math.floor(i / 4) * 240]),
    )
    expect(made.filter((n) => n.canvas_y === 580)).toHaveLength(2)
    expect(made.every((n) => n.node_type === 'citation' && n.width === 300 && n.height === 200 && n.color_theme === null)).toBe(true)
    expect(made[0]!.markdown_content).toContain('zotero_key: K0001')
    expect(zotero.importProgress.value).toBeNull()
  })

  it('starts the grid where asked, and leaves out an item whose note cannot be made, with a log line', async () => {
    const zotero = await library({ collectionItems: { COL1: zoteroItems(3) } })
    const result = await zotero.importCollectionToCanvas(
      'COL1',
      (input) => (input.title === 'Paper 2' ? Promise.reject(new Error('disk full')) : store.createNode(input)),
      { startX: 0, startY: -50 },
    )
    expect(result.nodeIds.map((id) => [store.getNode(id)!.canvas_x, store.getNode(id)!.canvas_y])).toEqual([
      [0, -50],
      [0, 190],
    ])
    expect(vi.mocked(console.error).mock.calls.some((c) => c[0] === '[Zotero] Failed to create node for Paper 2:')).toBe(true)
  })

  it('an empty library makes nothing; a library that cannot be listed keeps the error', async () => {
    const zotero = await library()
    expect(await zotero.importAllToCanvas((input) => store.createNode(input))).toEqual({ nodesCreated: 0, nodeIds: [] })
    fake!.server.route('GET', `/users/${ZOTERO_USER}/items/top`, { status: 403, body: JSON.stringify({ message: 'Key is not valid' }) })
    expect(await zotero.getAllItems()).toEqual([])
    expect(zotero.error.value).toBe('Key is not valid')
    expect(native.callsOf('create_node')).toEqual([])
  })

  it('loads the collections with their parents, and empties them on a failure', async () => {
    const zotero = await library({
      collections: [
        { key: 'TOP1', data: { key: 'TOP1', name: 'Reading', parentCollection: false } },
        { key: 'SUB1', data: { key: 'SUB1', name: 'Later', parentCollection: 'TOP1' } },
      ],
    })
    await zotero.loadCollections()
    expect(zotero.collections.value).toEqual([
      { key: 'TOP1', name: 'Reading', parent_key: null, item_count: 0 },
      { key: 'SUB1', name: 'Later', parent_key: 'TOP1', item_count: 0 },
    ])
    expect(zotero.topLevelCollections.value.map((c) => c.key)).toEqual(['TOP1'])
    fake!.server.route('GET', `/users/${ZOTERO_USER}/collections`, { status: 500, body: 'oops' })
    await zotero.loadCollections()
    expect([zotero.collections.value, zotero.error.value, zotero.isLoading.value]).toEqual([[], 'Zotero API error: 500', false])
  })

  it('lists nothing and knows it is not connected while the credentials are incomplete', async () => {
    native.secrets.delete('kavex_zotero_api_key')
    const zotero = await library({ collections: [{ key: 'A', data: { name: 'A', parentCollection: false } }] })
    await zotero.loadCollections()
    expect(fake!.server.requests).toEqual([])
    expect(await refreshZoteroConnection()).toBe(false)
    expect(zotero.isConnected.value).toBe(false)
    native.secrets.set('kavex_zotero_api_key', ZOTERO_KEY)
    await refreshZoteroConnection()
    expect(zotero.isConnected.value).toBe(true)
  })

  it('writes an item as a citation note with its authors only', () => {
    const item = zoteroItemOf({
      key: 'ABCD1234',
      itemType: 'journalArticle',
      title: 'On Things',
      creators: [
        { creatorType: 'author', firstName: 'Ada', lastName: 'Lovelace' },
        { creatorType: 'editor', firstName: 'Ed', lastName: 'Itor' },
        { creatorType: 'author', name: 'Plato' },
      ],
      date: '2020',
      publicationTitle: 'Nature',
      DOI: '10.5555/things',
    })
    const text = formatItemAsMarkdown(item)
    expect(text.split('\n').slice(0, 12)).toEqual([
      '---',
      'doi: 10.5555/things',
      'zotero_key: ABCD1234',
      'type: journalArticle',
      'date: 2020',
      'journal: "Nature"',
      '---',
      '',
      '# On Things',
      '',
      '**Authors:** Ada Lovelace, Plato',
      '',
    ])
  })
})
