// The Citations tab over the fake native and the real nodes store: the credentials and their
// test, the cloud and library imports against a loopback Zotero library, and the citation-graph
// build against the loopback literature service with the client's clock faked.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick } from 'vue'
import { getActivePinia } from 'pinia'
import { SEMANTIC_SCHOLAR_BASE, semanticScholarClient } from '../../../src/bridge/semanticScholar'
import { i18n } from '../../../src/i18n'
import { zoteroClient, ZOTERO_API_BASE } from '../../../src/panels/literature/zoteroClient'
import ZoteroSettingsPanel from '../../../src/panels/settings/ZoteroSettingsPanel.vue'
import { MemorySecretStore, setSecretStore } from '../../../src/settings/secrets'
import type { FakeNative } from '../../fakeNative'
import { startStore } from '../../stores/storeHarness'
import { scholarFakeEachTest, storeZoteroCredentials } from '../literature/literatureSetup'
import {
  advance,
  paper,
  referencesAnswer,
  runClock,
  useClientClock,
  type FakeRoutes,
} from '../literature/semanticScholarFake'
import { startZoteroFake, zoteroItems, ZOTERO_KEY, ZOTERO_USER, type ZoteroFake, type ZoteroLibrary } from '../literature/zoteroFake'

const realSetTimeout = globalThis.setTimeout

let native: FakeNative
let zotero: ZoteroFake | undefined
let teardown: (() => void) | null = null
const scholar = scholarFakeEachTest()

beforeEach(() => {
  localStorage.clear()
})

afterEach(async () => {
  teardown?.()
  teardown = null
  vi.useRealTimers()
  await zotero?.close()
  zotero = undefined
  zoteroClient.baseUrl = ZOTERO_API_BASE
  semanticScholarClient.baseUrl = SEMANTIC_SCHOLAR_BASE
  setSecretStore(new MemorySecretStore())
  document.body.replaceChildren()
  vi.restoreAllMocks()
})

/** Waits on the real clock, for work that crosses a real socket. */
async function until(condition: () => boolean): Promise<void> {
  for (let i = 0; i < 500 && !condition(); i++) {
    await new Promise((resolve) => realSetTimeout(resolve, 5))
    await nextTick()
  }
  expect(condition()).toBe(true)
}

interface Setup {
  library?: ZoteroLibrary
  /** Stored credentials; the default is a complete pair. */
  stored?: { userId?: string; key?: string }
  seed?: (native: FakeNative) => void
}

async function mountPanel({ library = {}, stored = { userId: ZOTERO_USER, key: ZOTERO_KEY }, seed }: Setup = {}) {
  const started = await startStore(seed)
  native = started.native
  storeZoteroCredentials(native, { userId: stored.userId ?? '', key: stored.key ?? '' })
  zotero = await startZoteroFake(library)
  zoteroClient.baseUrl = zotero.url

  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp(ZoteroSettingsPanel).use(getActivePinia()!).use(i18n)
  app.mount(host)
  teardown = () => app.unmount()
  // The stored key is read as the panel opens.
  await until(() => (host.querySelector<HTMLInputElement>('#zotero-api-key')?.value ?? '') === (stored.key ?? ''))

  const el = <T extends HTMLElement = HTMLElement>(selector: string) => host.querySelector<T>(selector)
  const text = (selector: string) => el(selector)?.textContent?.trim() ?? null
  const texts = (selector: string) => [...host.querySelectorAll(selector)].map((e) => e.textContent!.trim())
  const type = async (selector: string, value: string) => {
    const field = el<HTMLInputElement>(selector)!
    field.value = value
    field.dispatchEvent(new Event('input'))
    await nextTick()
  }
  const click = async (selector: string) => {
    el(selector)!.click()
    await nextTick()
  }
  const dot = () => el('.connection-status')?.dataset.tooltip ?? null
  const test = async () => {
    await click('.test-connection')
    await until(() => dot() !== 'Testing...')
  }
  return { host, store: started.store, el, text, texts, type, click, dot, test }
}

describe('credentials and the connection test', () => {
  it('stores each change at once, the key only in the secret store, and typing resets a "Connected" dot', async () => {
    const p = await mountPanel()
    expect(p.el<HTMLInputElement>('#zotero-api-key')!.type).toBe('password')
    await p.test()
    expect(p.dot()).toBe('Connected')

    await p.type('#zotero-user-id', '123456')
    expect(p.dot()).toBeNull()
    expect(localStorage.getItem('kavex_zotero_user_id')).toBe('123456')
    await p.type('#zotero-user-id', ZOTERO_USER)
    await p.test()
    expect(p.dot()).toBe('Connected')

    await p.type('#zotero-api-key', 'zot-NEW-key')
    expect(p.dot()).toBeNull()
    await until(() => native.secrets.get('kavex_zotero_api_key') === 'zot-NEW-key')
    expect(Object.values({ ...localStorage }).join('\n')).not.toContain('zot-NEW-key')
  })

  it('asks the service for one collection with the key as the only header', async () => {
    const p = await mountPanel()
    await p.test()
    const probe = zotero!.server.requests[0]!
    expect(probe.path).toBe(`/users/${ZOTERO_USER}/collections?limit=1`)
    expect((native.callsOf('http_request')[0]!.input as { headers: object }).headers).toEqual({ 'Zotero-API-Key': ZOTERO_KEY })
  })

  it('a user id the service does not know: "Connection failed" and no cloud collections', async () => {
    const p = await mountPanel({ library: { collections: [{ key: 'C1', data: { name: 'Reading', parentCollection: false } }] } })
    await p.type('#zotero-user-id', '999')
    await p.test()
    expect(p.dot()).toBe('Connection failed')
    expect(p.el('.cloud-library')).toBeNull()
    expect(zotero!.server.requests.map((r) => r.path)).toEqual(['/users/999/collections?limit=1'])
  })

  it.each(['abc', '12 34', '../12345'])('a user id %j is refused without a request: "Connection failed"', async (id) => {
    const p = await mountPanel()
    await p.type('#zotero-user-id', id)
    await p.test()
    expect(p.dot()).toBe('Connection failed')
    expect(native.callsOf('http_request')).toEqual([])
  })

  it('shows the test button only while both fields are filled', async () => {
    const p = await mountPanel({ stored: { userId: ZOTERO_USER } })
    expect(p.el('.test-connection')).toBeNull()
    await p.type('#zotero-api-key', 'zot-typed')
    expect(p.el('.test-connection')).not.toBeNull()
    expect(p.text('.key-hint')).toBe('Get your API key at zotero.org/settings/keys')
  })
})

describe('collections and imports', () => {
  const collections = [
    { key: 'TOP1', data: { key: 'TOP1', name: 'Reading', parentCollection: false } },
    { key: 'SUB1', data: { key: 'SUB1', name: 'Later', parentCollection: 'TOP1' } },
  ]

  it('a valid test lists the cloud collections and the library section', async () => {
    const p = await mountPanel({ library: { collections } })
    await p.test()
    await until(() => p.texts('.cloud-collections .collection-name').length === 2)
    expect(p.texts('.cloud-library .settings-heading')).toEqual(['Collections (2)'])
    expect(p.texts('.cloud-collections .collection-name')).toEqual(['Reading', 'Later'])
    await until(() => p.el('.zotero-library') !== null && p.texts('.library-collections .collection-name').length === 1)
    expect(p.texts('.zotero-library .settings-heading')).toEqual(['Collections (2)'])
    expect([...p.host.querySelectorAll('.library-collections li')].map((li) => [...li.children].map((c) => c.textContent!.trim()))).toEqual([
      ['Reading', '0 items', 'Import'],
    ])
    expect(p.text('.library-import-all')).toBe('Import All Items')
  })

  it.each<[string, string, string]>([
    ['a collection with no items', '.cloud-collections .collection-import', 'No items in collection'],
    ['a library with no items', '.cloud-import-all', 'No items in library'],
  ])('importing %s says so in the error line and makes nothing', async (_name, button, message) => {
    const p = await mountPanel({ library: { collections: [collections[0]!], collectionItems: { TOP1: [] } } })
    await p.test()
    await until(() => p.el('.cloud-collections .collection-import') !== null)
    await p.click(button)
    await until(() => p.text('.cloud-error') !== null)
    expect(p.text('.cloud-error')).toBe(message)
    expect(native.callsOf('create_node')).toEqual([])
  })

  it('imports a cloud collection as citation notes and lays them out together', async () => {
    const p = await mountPanel({ library: { collections: [collections[0]!], collectionItems: { TOP1: zoteroItems(3, (i) => `10.5555/p${i}`) } } })
    await p.test()
    await until(() => p.el('.cloud-collections .collection-import') !== null)
    await p.click('.cloud-collections .collection-import')
    await until(() => native.callsOf('update_node_positions').length > 0)
    const made = p.store.filteredNodes.filter((n) => n.node_type === 'citation')
    expect(made.map((n) => n.title)).toEqual(['Paper 1', 'Paper 2', 'Paper 3'])
    expect(made[0]!.markdown_content).toContain('doi: 10.5555/p1')
    expect(made[0]!.markdown_content).toContain('zotero_key: K0001')
    await until(() => !p.el<HTMLButtonElement>('.cloud-collections .collection-import')!.disabled)
    expect(p.el('.cloud-progress')).toBeNull()
  })

  it('runs one import at a time across both sections', async () => {
    const p = await mountPanel({ library: { collections: [collections[0]!], collectionItems: { TOP1: zoteroItems(2) }, items: zoteroItems(4) } })
    // The collection's items are held back a while, so the import is still running below.
    zotero!.server.route('GET', `/users/${ZOTERO_USER}/collections/TOP1/items`, { headDelayMs: 300, body: JSON.stringify(zoteroItems(2)) })
    await p.test()
    await until(() => p.el('.library-collections .collection-import') !== null && p.el('.cloud-collections .collection-import') !== null)
    await p.click('.cloud-collections .collection-import')
    expect(p.el<HTMLButtonElement>('.cloud-collections .collection-import')!.disabled).toBe(true)
    await p.click('.cloud-import-all')
    await p.click('.library-import-all')
    await p.click('.library-collections .collection-import')
    await until(() => native.callsOf('create_node').length === 2 && !p.el<HTMLButtonElement>('.cloud-collections .collection-import')!.disabled)
    const itemRequests = zotero!.gets().filter((path) => path.includes('/items'))
    expect(itemRequests).toEqual([`/users/${ZOTERO_USER}/collections/TOP1/items?itemType=-attachment&format=json&limit=100&start=0`])
    // Once it has ended, the next import may run.
    await p.click('.library-import-all')
    await until(() => native.callsOf('create_node').length === 6)
  })
})

describe('the citation graph', () => {
  const doiNote = (native: FakeNative, n: number, doi: string | null) =>
    native.addNode({
      title: `Paper ${n}`,
      node_type: 'citation',
      canvas_x: n * 400,
      markdown_content: doi ? `---\ndoi: ${doi}\n---\n\n# Paper ${n}\n` : `# Paper ${n}\n`,
    })

  it('stopped after the second of five papers: "Stopped after 2 of 5 papers." then the counts', async () => {
    const dois = [1, 2, 3, 4, 5].map((n) => `10.5555/p${n}`)
    const routes: FakeRoutes = {}
    dois.forEach((doi, i) => {
      const id = `P${i + 1}`
      routes[`/graph/v1/paper/DOI:${doi}`] = { body: paper(id, { title: `Paper ${i + 1}`, externalIds: { DOI: doi } }) }
      // Each paper cites the next one, which is on the canvas.
      const next = i + 1 < dois.length ? [paper(`P${i + 2}`, { title: `Paper ${i + 2}`, externalIds: { DOI: dois[i + 1]! } })] : []
      routes[`/graph/v1/paper/${id}/references`] = referencesAnswer(next)
      routes[`/graph/v1/paper/${id}/citations`] = { body: { data: [] } }
    })
    const p = await mountPanel({ seed: (n) => dois.forEach((doi, i) => doiNote(n, i + 1, doi)) })
    semanticScholarClient.baseUrl = (await scholar.start(routes)).baseUrl
    useClientClock()
    await p.click('.build-graph')
    expect(p.text('.build-graph')).toBe('Building...')
    expect(p.el<HTMLButtonElement>('.build-graph')!.disabled).toBe(true)
    for (let i = 0; i < 200 && !(p.text('.build-phase') ?? '').includes('(2 of 5)'); i++) await advance(500)
    expect(p.text('.build-phase')).toBe('Fetching citations... (2 of 5) - Paper 2')
    await p.click('.stop-build')
    expect(p.text('.stop-build')).toBe('Stopping after this paper...')
    expect(p.el<HTMLButtonElement>('.stop-build')!.disabled).toBe(true)
    await runClock(
      (async () => {
        while (p.el('.build-result') === null) await new Promise((resolve) => realSetTimeout(resolve, 5))
      })(),
    )
    expect(p.text('.build-stopped')).toBe('Stopped after 2 of 5 papers.')
    expect(p.text('.build-counts')).toBe('Created 2 edges and 0 stub nodes')
    expect(p.el('.stop-build')).toBeNull()
    expect(scholar.fake.requests.some((path) => path.includes('P3/'))).toBe(false)
  })

  it('with no paper that has a DOI: "Created 0 edges and 0 stub nodes" at once, and nothing asked', async () => {
    const p = await mountPanel({ seed: (n) => void doiNote(n, 1, null) })
    semanticScholarClient.baseUrl = (await scholar.start()).baseUrl
    await p.click('.build-graph')
    await until(() => p.el('.build-result') !== null)
    expect(p.el('.build-stopped')).toBeNull()
    expect(p.text('.build-counts')).toBe('Created 0 edges and 0 stub nodes')
    expect(scholar.fake.requests).toEqual([])
  })
})
