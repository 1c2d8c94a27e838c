// Files dropped onto the window, end to end through the real nodes store over the fake native: the
// shell's event with paths and a physical position, the shell's admission of dropped paths, the
// reads, the notes and where they land.
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { Events } from '../../src/bridge/contracts'
import { useEdgesStore } from '../../src/stores/edges'
import { fileImportStoreOf, useFileImport } from '../../src/panels/useFileImport'
import { bibEntryNoteText, parseBibliography } from '../../src/text/citations'
import { uninstallFakeNative, type FakeNative } from '../fakeNative'
import { eventually } from '../eventually'
import { settle, startStore, toasts } from '../stores/storeHarness'

afterEach(() => uninstallFakeNative())

// The canvas element at (40, 60), panned by (100, -20), zoomed to 0.5.
const screenToCanvas = (x: number, y: number) => ({ x: (x - 40 - 100) / 0.5, y: (y - 60 + 20) / 0.5 })
const viewportCenter = { x: 1000, y: 2000 }
// Window point (340, 260), in canvas units.
const dropPoint = screenToCanvas(340, 260)

const PDF = '%PDF-1.7\n'

async function page(seed?: (native: FakeNative) => void) {
  const { native, store } = await startStore(seed)
  const edges = useEdgesStore()
  const undo: string[][] = []
  const importer = useFileImport({
    store: fileImportStoreOf(store, edges),
    viewState: { getViewportCenter: () => viewportCenter, screenToCanvas },
    // No test here reaches the model: every PDF below has an empty text layer.
    llm: { simpleGenerate: () => Promise.reject(new Error('no model in these tests')) },
    pushCreationUndo: (ids) => void undo.push([...ids]),
  })
  importer.setup()
  await eventually(() => expect(native.listenerCount('window-file-drop')).toBe(1))
  const drop = (paths: string[], position: Events['window-file-drop']['position'] = { x: 340, y: 260 }) =>
    native.emit('window-file-drop', { paths, position })
  // Every import of the drops so far has ended once the native side has gone quiet.
  const idle = async () => {
    await settle(native)
    expect(importer.isProcessing.value).toBe(false)
  }
  const at = (title: string) => {
    const n = store.nodes.find((node) => node.title === title)
    return n ? [n.canvas_x, n.canvas_y] : null
  }
  return { native, store, importer, undo, drop, idle, at }
}

// Files outside every vault: the drop alone admits them.
const cslJson = (entries: { title?: string; key: string; collections?: string[]; attachments?: string[] }[]) =>
  JSON.stringify(
    entries.map((e) => ({
      id: e.key,
      type: 'article-journal',
      'citation-key': e.key,
      ...(e.title !== undefined ? { title: e.title } : {}),
      ...(e.collections ? { collections: e.collections } : {}),
      ...(e.attachments ? { attachments: e.attachments.map((path) => ({ path })) } : {}),
    })),
  )

describe('the drop', () => {
  it.each([
    ['/home/u/Notes.MD', 'read_file_content', 'note'],
    ['/home/u/paper.Markdown', 'read_file_content', 'note'],
    ['/home/u/data.jsonld', 'import_ontology', 'class'],
    ['/home/u/onto.TTL', 'import_ontology', 'class'],
    ['/home/u/refs.bib', 'read_file_content', 'citation'],
    ['/home/u/export.JSON', 'read_file_content', 'citation'],
    ['/home/u/scan.PDF', 'extract_pdf_text', 'note'],
    ['/home/u/notes.txt', null, null],
  ])('%s goes to %s and makes a %s note', async (path, command, nodeType) => {
    const { native, store, drop, idle } = await page((n) => {
      const lower = path.toLowerCase()
      const text = lower.endsWith('.pdf')
        ? PDF
        : lower.endsWith('.bib')
          ? '@article{k1, title={A paper}}'
          : lower.endsWith('.json')
            ? cslJson([{ key: 'k1', title: 'A paper' }])
            : '# Heading\n\nbody'
      n.files.set(path, text)
      n.ontologyTerms.set(path, [{ iri: 'http://x.org/A', title: 'A', kind: 'class' }])
    })
    drop([path])
    await idle()
    const asked = ['read_file_content', 'import_ontology', 'extract_pdf_text'].filter((c) => native.callsOf(c as never).length > 0)
    expect(asked).toEqual(command ? [command] : [])
    expect(store.nodes.map((n) => n.node_type)).toEqual(nodeType ? [nodeType] : [])
  })

  it.each([
    [1, { x: 340, y: 260 }],
    [2, { x: 680, y: 520 }],
  ])('with a scale factor of %i the note lands under the pointer at %o', async (scale, physical) => {
    const { native, drop, idle, at } = await page((n) => n.files.set('/d/a.md', '# A'))
    native.scaleFactor = scale
    drop(['/d/a.md'], physical)
    await idle()
    expect(at('A')).toEqual([dropPoint.x, dropPoint.y])
    // Read at the drop: the window may have moved to another screen since.
    expect(native.calls.filter((c) => c.cmd === 'plugin:window|scale_factor')).toHaveLength(1)
  })

  it('a drop without a position starts at the viewport centre', async () => {
    const { drop, idle, at } = await page((n) => n.files.set('/d/a.md', '# A'))
    drop(['/d/a.md'], null)
    await idle()
    expect(at('A')).toEqual([viewportCenter.x, viewportCenter.y])
  })

  it('each PDF, Markdown file and bibliography stands 300 below the last; ontologies and skipped files take no room', async () => {
    const { drop, idle, at, store } = await page((n) => {
      for (const name of ['one', 'two', 'three', 'four']) n.files.set(`/d/${name}.pdf`, PDF)
      n.files.set('/d/onto.ttl', '')
      n.files.set('/d/empty.json', '[]')
      n.files.set('/d/notes.md', '# Notes')
      n.files.set('/d/refs.json', cslJson([{ key: 'k1', title: 'Paper' }]))
      // /d/gone.md is not there: its failed import takes no room either.
    })
    drop([
      '/d/one.pdf', '/d/onto.ttl', '/d/two.pdf', '/d/readme.txt', '/d/empty.json',
      '/d/gone.md', '/d/notes.md', '/d/refs.json', '/d/three.pdf', '/d/four.pdf',
    ])
    await idle()
    const { x, y } = dropPoint
    expect(Object.fromEntries(store.nodes.map((n) => [n.title, at(n.title)]))).toEqual({
      one: [x, y],
      two: [x, y + 300],
      Notes: [x, y + 600],
      Paper: [x, y + 900],
      three: [x, y + 1200],
      four: [x, y + 1500],
    })
  })

  it('a drop that arrives during a PDF import waits for it; Stop cancels only the running import', async () => {
    let release!: () => void
    const { native, importer, drop, idle, store, at } = await page((n) => {
      n.files.set('/d/first.pdf', PDF)
      n.files.set('/d/second.pdf', PDF)
      n.files.set('/d/later.md', '# Later')
    })
    const extracting = new Promise<void>((r) => (release = r))
    native.handle('extract_pdf_text', async ({ path }) => {
      if (path === '/d/first.pdf') await extracting
      return '\f'
    })
    drop(['/d/first.pdf'])
    await eventually(() => expect(importer.processingStatus.value).toBe('Extracting text...'))
    drop(['/d/second.pdf', '/d/later.md'], { x: 340, y: 860 })
    await settle(native)
    // The second drop has not begun: nothing of it was read.
    expect(native.callsOf('extract_pdf_text')).toEqual([{ path: '/d/first.pdf' }])
    expect(native.callsOf('read_file_content')).toEqual([])
    expect(importer.isProcessing.value).toBe(true)

    importer.stop()
    expect([importer.isProcessing.value, importer.processingStatus.value]).toEqual([false, ''])
    release()
    await idle()
    // The stopped import made nothing; the waiting drop ran whole, its PDF not stopped with it.
    expect(store.nodes.map((n) => n.title)).toEqual(['second', 'Later'])
    expect(at('second')).toEqual([dropPoint.x, dropPoint.y + 1200])
    expect(at('Later')).toEqual([dropPoint.x, dropPoint.y + 1500])
  })

  it('cleanup releases the subscription, also one not yet in place; a later drop imports nothing', async () => {
    const { native, importer, drop, store } = await page((n) => n.files.set('/d/a.md', '# A'))
    importer.cleanup()
    await settle(native)
    expect(native.listenerCount('window-file-drop')).toBe(0)
    drop(['/d/a.md'])
    await settle(native)
    expect(store.nodes).toEqual([])
  })
})

describe('Markdown', () => {
  const long = 'n'.repeat(130)
  it.each([
    ['a heading line', 'intro\n# The Title\n\n# Second', 'note.md', 'The Title'],
    ['the heading inside front matter', '---\n# In Front\ntags: [a]\n---\nbody', 'note.md', 'In Front'],
    ['the heading inside a code block', '```\n# In Code\n```\n\n# After', 'note.md', 'In Code'],
    ['a level-2 heading and "#" without a blank do not count', '## Sub\n#tag\n#\t\nbody', 'Weekly: plan?.md', 'Weekly_ plan_'],
    ['no heading: the name less ".markdown"', 'body', 'Report.MARKDOWN', 'Report'],
    ['no heading: a 130-character name is cut to 100', 'body', `${long}.md`, long.slice(0, 100)],
    ['no heading and no name', 'body', '.md', 'Imported Note'],
    ['a heading with CRLF line ends', 'x\r\n#  Windows  \r\nbody', 'w.md', 'Windows'],
  ])('%s', async (_case, text, name, title) => {
    const path = `/d/${name}`
    const { drop, idle, store, undo } = await page((n) => n.files.set(path, text))
    drop([path])
    await idle()
    const [note] = store.nodes
    // The whole text, front matter included; the note is not bound to the dropped file.
    expect(note).toMatchObject({ title, node_type: 'note', markdown_content: text.trim(), file_path: null })
    expect([note!.width, note!.height]).toEqual([200, 120])
    expect(undo).toEqual([[note!.id]])
  })

  it('shows "Importing {name}..." while the file is read', async () => {
    let release!: () => void
    const { native, importer, drop, idle } = await page((n) => n.files.set('/d/Draft.md', '# D'))
    const reading = new Promise<void>((r) => (release = r))
    native.handle('read_file_content', async () => {
      await reading
      return '# D'
    })
    drop(['/d/Draft.md'])
    await eventually(() => expect(importer.processingStatus.value).toBe('Importing Draft...'))
    expect(importer.isProcessing.value).toBe(true)
    release()
    await idle()
    expect(importer.processingStatus.value).toBe('')
  })
})

describe('bibliographies', () => {
  const nine = Array.from({ length: 9 }, (_, i) => ({ key: `key${i}`, ...(i === 4 ? {} : { title: `Paper ${i}` }) }))

  it('nine entries without a collection: three rows of 4, 4 and 1, 250 apart, no tags, one undo step', async () => {
    const text = cslJson(nine)
    const { drop, idle, store, undo, importer, native } = await page((n) => n.files.set('/d/lib.json', text))
    drop(['/d/lib.json'])
    await idle()
    expect(importer.showImportOptions.value).toBe(false)
    const { x, y } = dropPoint
    expect(store.nodes.map((n) => [n.title, n.canvas_x - x, n.canvas_y - y])).toEqual([
      ['Paper 0', 0, 0], ['Paper 1', 250, 0], ['Paper 2', 500, 0], ['Paper 3', 750, 0],
      ['key4', 0, 250], ['Paper 5', 250, 250], ['Paper 6', 500, 250], ['Paper 7', 750, 250],
      ['Paper 8', 0, 500],
    ])
    const entries = parseBibliography(text)
    expect(store.nodes.map((n) => n.markdown_content)).toEqual(entries.map((e) => bibEntryNoteText(e).trim()))
    expect(store.nodes.every((n) => n.node_type === 'citation' && n.width === 200 && n.height === 120)).toBe(true)
    expect(native.callsOf('create_node').every((c) => !('tags' in (c.input as object)))).toBe(true)
    expect(undo).toEqual([store.nodes.map((n) => n.id)])
    // Previewed once, imported by a second read.
    expect(native.callsOf('read_file_content')).toHaveLength(2)
  })

  it.each([
    [true, 'Über Straße: Fälle & Co.', ['ueber-strasse-faelle-co']],
    [true, '  --Reading_List 2024!!  ', ['reading_list-2024']],
    [true, '***', undefined],
    [false, 'Thesis', undefined],
  ])('tagCollection %s with the collection %j tags %o', async (tagCollection, collection, tags) => {
    const text = cslJson([{ key: 'a', title: 'A', collections: [collection] }, { key: 'b', title: 'B' }])
    const { drop, idle, importer, native } = await page((n) => n.files.set('/d/lib.json', text))
    drop(['/d/lib.json'])
    await idle()
    expect(native.callsOf('create_node')).toEqual([])
    expect(importer.showImportOptions.value).toBe(true)
    expect(importer.pendingBibImport.value).toMatchObject({
      filePath: '/d/lib.json', filename: 'lib.json', collectionName: collection, hasAttachments: false, ...dropPoint,
    })
    const result = await importer.confirmBibImport({ tagCollection, importAttachments: false, layout: 'grid' })
    expect(result).toEqual({ count: 2, collectionName: collection })
    expect(native.callsOf('create_node').map((c) => (c.input as { tags?: string[] }).tags)).toEqual([tags, tags])
    expect(importer.showImportOptions.value).toBe(false)
  })

  it('two bibliographies with collections in one drop: the dialogs come in turn and neither is lost', async () => {
    const { drop, idle, importer, store, native } = await page((n) => {
      n.files.set('/d/first.json', cslJson([{ key: 'f', title: 'First', collections: ['One'], attachments: ['/p/f.pdf'] }]))
      n.files.set('/d/second.json', cslJson([{ key: 's', title: 'Second', collections: ['Two'] }]))
      n.files.set('/d/third.json', cslJson([{ key: 't', title: 'Third', collections: ['Three'] }]))
    })
    drop(['/d/first.json', '/d/second.json'])
    await idle()
    drop(['/d/third.json'], { x: 340, y: 360 })
    await idle()
    expect(importer.pendingBibImport.value).toMatchObject({ filename: 'first.json', collectionName: 'One', hasAttachments: true })

    await importer.confirmBibImport({ tagCollection: true, importAttachments: true, layout: 'grid' })
    expect(importer.pendingBibImport.value).toMatchObject({ filename: 'second.json', collectionName: 'Two', hasAttachments: false })
    importer.cancelBibImport()
    expect(importer.pendingBibImport.value).toMatchObject({ filename: 'third.json' })
    await importer.confirmBibImport({ tagCollection: false, importAttachments: false, layout: 'grid' })
    expect([importer.showImportOptions.value, importer.pendingBibImport.value]).toEqual([false, null])
    await idle()

    // Each lands where its drop put it: the second file of the first drop 300 below the first.
    const { x, y } = dropPoint
    expect(store.nodes.map((n) => [n.title, n.canvas_x, n.canvas_y, n.tags])).toEqual([
      ['First', x, y, JSON.stringify(['one'])],
      ['Third', x, screenToCanvas(340, 360).y, null],
    ])
    // Nothing waits any more: a further import does nothing.
    expect(await importer.confirmBibImport({ tagCollection: true, importAttachments: false, layout: 'grid' })).toEqual({
      count: 0,
      collectionName: null,
    })
    expect(native.callsOf('create_node')).toHaveLength(2)
  })

  it('"Force-directed" lays the new citation notes out after the grid placement; "Grid" leaves the grid', async () => {
    const text = cslJson(Array.from({ length: 6 }, (_, i) => ({ key: `k${i}`, title: `P${i}`, collections: ['C'] })))
    const { drop, idle, importer, native, store } = await page((n) => {
      n.files.set('/d/a.json', text)
      n.files.set('/d/b.json', text.replace(/"P/g, '"Q'))
    })
    drop(['/d/a.json', '/d/b.json'])
    await idle()
    await importer.confirmBibImport({ tagCollection: true, importAttachments: false, layout: 'grid' })
    await importer.confirmBibImport({ tagCollection: true, importAttachments: false, layout: 'force' })
    await idle()
    const ids = (prefix: string) => store.nodes.filter((n) => n.title.startsWith(prefix)).map((n) => n.id)
    const laidOut = native.positionWrites().map((p) => p.id)
    expect(laidOut.sort()).toEqual(ids('Q').sort())
    const grid = store.nodes.filter((n) => n.title.startsWith('P')).map((n) => [n.canvas_x - dropPoint.x, n.canvas_y - dropPoint.y])
    expect(grid).toEqual([[0, 0], [250, 0], [500, 0], [750, 0], [0, 250], [250, 250]])
  })

  it('a file that cannot be read or parsed is skipped without a word', async () => {
    const { drop, idle, importer, native } = await page((n) => {
      n.files.set('/d/empty.bib', 'no entries here')
      n.files.set('/d/broken.json', '[{"title": ')
    })
    drop(['/d/empty.bib', '/d/broken.json', '/d/missing.bib'])
    await idle()
    expect(native.callsOf('create_node')).toEqual([])
    expect(importer.showImportOptions.value).toBe(false)
    expect(toasts()).toEqual([])
  })
})

describe('ontologies', () => {
  it('go to the native import with class nodes and the hierarchical layout, undoable in one step', async () => {
    const { drop, idle, native, undo, store } = await page((n) => {
      n.files.set('/d/onto.owl', '')
      n.ontologyTerms.set('/d/onto.owl', [
        { iri: 'http://x.org/A', title: 'A', kind: 'class' },
        { iri: 'http://x.org/i', title: 'i', kind: 'individual' },
      ])
    })
    drop(['/d/onto.owl'])
    await idle()
    expect(native.callsOf('import_ontology')).toEqual([
      {
        input: {
          filePath: '/d/onto.owl',
          workspaceId: null,
          createClassNodes: true,
          createIndividualNodes: false,
          layout: 'hierarchical',
        },
      },
    ])
    expect(store.nodes.map((n) => n.title)).toEqual(['A'])
    expect(undo).toEqual([[store.nodes[0]!.id]])
    expect(toasts()).toEqual([{ type: 'success', message: 'Ontology imported', details: '1 nodes and 0 edges created' }])
  })

  it('a failure is told by the store, written to the console twice, and the drop goes on', async () => {
    const { drop, idle, store } = await page((n) => {
      n.files.set('/d/bad.ttl', '')
      n.ontologyTerms.set('/d/bad.ttl', { error: 'syntax error at line 3' })
      n.files.set('/d/after.md', '# After')
    })
    const errors = vi.mocked(console.error)
    drop(['/d/bad.ttl', '/d/after.md'])
    await idle()
    expect(toasts()).toEqual([
      { type: 'error', message: 'Ontology import failed', details: 'Failed to parse ontology: syntax error at line 3' },
    ])
    const lines = errors.mock.calls.map((args) => args.join(' '))
    expect(lines).toEqual(
      expect.arrayContaining([
        '[Ontology] Import failed: Failed to parse ontology: syntax error at line 3',
        '[FileDrop] Ontology import error: Failed to parse ontology: syntax error at line 3',
      ]),
    )
    // The ontology took no room: the note sits at the drop point.
    expect(store.nodes.map((n) => [n.title, n.canvas_y])).toEqual([['After', dropPoint.y]])
  })

  it('a file neither dropped nor in a vault is refused by the shell', async () => {
    const { importer, store } = await page((n) => {
      n.files.set('/d/onto.ttl', '')
      n.ontologyTerms.set('/d/onto.ttl', [{ iri: 'http://x.org/A', title: 'A', kind: 'class' }])
    })
    await expect(importer.processOntologyDrop('/d/onto.ttl')).rejects.toBe(
      'Access denied: path is not within any workspace vault',
    )
    expect(store.nodes).toEqual([])
  })
})
