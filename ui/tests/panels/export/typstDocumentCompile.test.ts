// Exported documents through the real engine: build/kavex-ipc's compile_typst_pdf, which runs the
// sandboxed Typst sidecar exactly as the window does. Skipped, saying why, without a native build
// or without the sidecar's packages.
import { describe, expect, it } from 'vitest'
import { compileAll, engineMissing } from '../../typstEngine'
import { linkRecord, noteRecord } from '../../fixtures/records'
import type { Edge, Node } from '../../../src/bridge/contracts'
import { buildTypstDocument } from '../../../src/panels/export/typstDocument'
import { starterContent } from '../../../src/stores/starter/starterContent'

const missing = engineMissing
if (missing) console.warn(`Skipping the export compile test: ${missing}`)

/** The starter notes and links as a reset writes them in that language, with made-up ids. */
function starter(language: string): { nodes: Node[]; edges: Edge[]; storylineNodes: Node[]; storylineEdges: Edge[] } {
  const titles = starterContent.titles(language)
  const texts = starterContent.texts(language)
  const nodes = starterContent.notes.map(
    (note): Node =>
      noteRecord({
        id: note.key,
        title: titles[note.key] ?? '',
        markdown_content: texts[note.key] ?? '',
        node_type: note.node_type ?? 'note',
        canvas_x: note.canvas_x,
        canvas_y: note.canvas_y,
        width: note.width,
        height: note.height,
        color_theme: note.color_theme ?? null,
        tags: note.tag === undefined ? null : JSON.stringify([note.tag]),
      }),
  )
  const edge = (source: string, target: string, linkType: string, label: string, storyline: string | null): Edge =>
    linkRecord({
      id: `${source}->${target}:${linkType}`,
      source_node_id: source,
      target_node_id: target,
      label,
      link_type: linkType,
      storyline_id: storyline,
    })
  const links = starterContent.links.map((l) =>
    edge(l.sourceKey, l.targetKey, l.linkType, starterContent.linkLabel(l.labelKey, language), null),
  )
  // Adding the members one after another links each to the one before it.
  const keys = starterContent.storyline.nodeKeys
  const memberLinks = keys.slice(1).map((key, i) => edge(keys[i]!, key, 'related', '', 'story'))
  const storylineNodes = keys.map((key) => nodes.find((n) => n.id === key)!)
  const members = new Set(keys)
  const storylineEdges = [
    ...links.filter((e) => members.has(e.source_node_id) && members.has(e.target_node_id)),
    ...memberLinks,
  ]
  return { nodes, edges: [...links, ...memberLinks], storylineNodes, storylineEdges }
}

/**
 * Note text written to break out of the document, each paragraph one way of trying. Run as code,
 * every payload stops the compile; kept as text, it prints. (In math a word of several letters is
 * a variable, so the payload there is a one-letter name, unknown to the engine.)
 */
const hostileNote = [
  '#panic("hash")',
  'a@panic and @x and ``#panic("two backticks")`` and \\`#panic("escaped backtick") `raw`',
  '[a](b)(panic("after a link")) and [b](c)[d] and [c](d).text',
  '> quoted](panic("after a quote"))',
  '> quoted // with a comment',
  '[x](https://e.test/"); panic("quote in address") //)',
  'https://e.test/a)#panic("after an address") $ `#f("raw in math")` $',
  '$ "#in a math string" $ and $x #f("code in math") y$ and a lone $ sign',
  'x\\[a](b) \\#kept \\\\#panic("even backslashes")',
  'a `b and /* never closed',
].join('\n\n')

describe('exported documents through the Typst engine', () => {
  it.skipIf(missing !== null)('compile to PDF without diagnostics', (ctx) => {
    const documents: { name: string; source: string }[] = []
    for (const language of ['en', 'de']) {
      const { storylineNodes, storylineEdges } = starter(language)
      const source = buildTypstDocument(storylineNodes, storylineEdges, {
        title: starterContent.storylineText(language).title,
        author: 'Ada Example',
        date: '2026-03-01',
        preserveOrder: true,
      })
      documents.push({ name: `storyline (${language})`, source })
    }
    // The storyline's last note ends with hashtags, which the engine would otherwise read as code.
    expect(documents[0]!.source).toContain('\\#demo \\#results')
    for (const language of ['en', 'de', 'fr', 'es', 'it']) {
      const { nodes, edges } = starter(language)
      documents.push({ name: `all starter notes (${language})`, source: buildTypstDocument(nodes, edges) })
    }
    const hostile: Node = {
      ...starter('en').nodes[0]!,
      id: 'h',
      title: 'Hostile #panic("title") `',
      markdown_content: hostileNote,
    }
    documents.push({
      name: 'hostile text',
      source: buildTypstDocument([hostile, { ...hostile, id: 'h2', title: 'Next `#panic("title two")`' }], [], {
        title: 'A](panic("doc title")) // [',
        author: '`#panic("author")',
      }),
    })

    const answers = compileAll(documents.map((d) => d.source))
    const stopped = answers.find((a) => a.err?.startsWith('Typst engine stopped'))
    if (stopped) {
      console.warn(`Skipping the export compile test: ${stopped.err}`)
      ctx.skip()
    }
    expect(answers.map((a, i) => ({ document: documents[i]!.name, err: a.err ?? null }))).toEqual(
      documents.map((d) => ({ document: d.name, err: null })),
    )
    for (const a of answers) expect(Buffer.from(a.ok!).subarray(0, 5).toString('latin1')).toBe('%PDF-')
  }, 90000)
})
