// The reset of the default workspace, read off the fake native's call log: the notes, links and
// storyline it makes in each language, and what it leaves alone.
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { Node } from '../../src/bridge/contracts'
import { setLogLevel } from '../../src/bridge/logger'
import { starterContent } from '../../src/stores/starter/starterContent'
import type { FakeNative } from '../fakeNative'
import { settle, startStore, toasts } from './storeHarness'

const KEYS = [
  'gettingStarted',
  'importingFiles',
  'mathReference',
  'mermaidDemo',
  'researchIdea',
  'quickNote',
  'counterpoint',
  'evidence',
  'projectKickoff',
  'experimentRun',
  'keyFindings',
  'demoCitation',
  'demoComment',
  'demoCharacter',
  'demoLocation',
  'demoTerm',
  'demoItem',
] as const
type Key = (typeof KEYS)[number]
type Language = 'en' | 'de' | 'fr' | 'es' | 'it'

// key, x, y, width, height, type, colour, tag ('' where the note has none)
const LAYOUT: [Key, number, number, number, number, string, string, string][] = [
  ['gettingStarted', 100, 100, 500, 600, '', '', ''],
  ['importingFiles', 700, 100, 520, 720, '', '', ''],
  ['mathReference', 100, 780, 560, 620, '', '', ''],
  ['mermaidDemo', 700, 900, 520, 800, '', '', ''],
  ['researchIdea', 1340, 100, 400, 320, '', 'rgba(59, 130, 246, 0.18)', ''],
  ['quickNote', 1340, 480, 300, 150, '', 'rgba(234, 179, 8, 0.18)', ''],
  ['counterpoint', 1340, 700, 380, 280, '', 'rgba(249, 115, 22, 0.18)', ''],
  ['evidence', 1340, 1040, 380, 280, '', 'rgba(34, 197, 94, 0.18)', ''],
  ['projectKickoff', 1860, 180, 380, 240, '', '', 'demo-project'],
  ['experimentRun', 1860, 470, 380, 240, '', '', 'demo-project'],
  ['keyFindings', 1860, 760, 380, 240, '', '', 'demo-project'],
  ['demoCitation', 2400, 760, 400, 240, 'citation', '', ''],
  ['demoComment', 1340, 1380, 360, 140, 'comment', '', ''],
  ['demoCharacter', 1860, 1350, 340, 170, 'character', '', 'entity-types'],
  ['demoLocation', 2240, 1350, 340, 170, 'location', '', 'entity-types'],
  ['demoTerm', 1860, 1560, 340, 170, 'term', '', 'entity-types'],
  ['demoItem', 2240, 1560, 340, 170, 'item', '', 'entity-types'],
]

// In the order of KEYS.
const TITLES: Record<Language, string[]> = {
  en: ['Getting Started', 'Importing Files', 'Typst Math Reference', 'Mermaid Diagrams', 'Research Hypothesis', '',
    'Alternative View', 'Supporting Evidence', 'Project Kickoff', 'Experiment Run', 'Key Findings', 'Doe et al. 2024',
    'Reviewer Comment', 'Dr. Ada Example', 'Field Station North', 'Knowledge Graph', 'Sensor Kit A'],
  de: ['Erste Schritte mit Kavex', 'Dateien importieren', 'Typst Mathe-Referenz', 'Mermaid-Diagramme',
    'Forschungshypothese', '', 'Alternative Sicht', 'Unterstutzende Belege', 'Projektstart', 'Experimentlauf',
    'Zentrale Ergebnisse', 'Doe et al. 2024', 'Gutachterkommentar', 'Dr. Ada Beispiel', 'Feldstation Nord',
    'Wissensgraph', 'Sensorkit A'],
  fr: ['Premiers pas avec Kavex', 'Importer des fichiers', 'Reference Typst Math', 'Diagrammes Mermaid',
    'Hypothese de Recherche', '', 'Vue Alternative', 'Preuves de Support', 'Lancement du Projet', 'Phase de Test',
    'Resultats Cles', 'Doe et al. 2024', 'Commentaire du Relecteur', 'Dr Ada Exemple', 'Station de Terrain Nord',
    'Graphe de Connaissances', 'Kit de Capteurs A'],
  es: ['Primeros pasos con Kavex', 'Importar archivos', 'Referencia Typst Math', 'Diagramas Mermaid',
    'Hipotesis de Investigacion', '', 'Vista Alternativa', 'Evidencia de Apoyo', 'Inicio del Proyecto',
    'Fase de Experimento', 'Hallazgos Clave', 'Doe et al. 2024', 'Comentario del Revisor', 'Dra. Ada Ejemplo',
    'Estacion de Campo Norte', 'Grafo de Conocimiento', 'Kit de Sensores A'],
  it: ['Primi passi con Kavex', 'Importare file', 'Riferimento Typst Math', 'Diagrammi Mermaid', 'Ipotesi di Ricerca',
    '', 'Vista Alternativa', 'Prove di Supporto', 'Avvio del Progetto', 'Fase Sperimentale', 'Risultati Chiave',
    'Doe et al. 2024', 'Commento del Revisore', 'Dr.ssa Ada Esempio', 'Stazione di Campo Nord',
    'Grafo della Conoscenza', 'Kit Sensori A'],
}

// from, to, type, label key ('' for none), directed
const LINKS: [Key, Key, string, string, boolean][] = [
  ['gettingStarted', 'importingFiles', 'related', 'seeAlso', false],
  ['gettingStarted', 'mathReference', 'related', '', false],
  ['gettingStarted', 'mermaidDemo', 'related', 'diagrams', false],
  ['importingFiles', 'mathReference', 'cites', 'references', true],
  ['mathReference', 'mermaidDemo', 'cites', '', true],
  ['researchIdea', 'evidence', 'supports', 'backedBy', true],
  ['evidence', 'researchIdea', 'supports', '', true],
  ['counterpoint', 'researchIdea', 'contradicts', 'challenges', true],
  ['counterpoint', 'evidence', 'blocks', 'disputes', true],
  ['quickNote', 'researchIdea', 'related', '', false],
  ['gettingStarted', 'researchIdea', 'cites', 'example', true],
  ['keyFindings', 'demoCitation', 'cites', 'source', true],
  ['demoComment', 'researchIdea', 'related', '', false],
]

const LABELS: Record<Language, Record<string, string>> = {
  en: { seeAlso: 'see also', diagrams: 'diagrams', references: 'references', backedBy: 'backed by',
    challenges: 'challenges', disputes: 'disputes', example: 'example', source: 'source' },
  de: { seeAlso: 'siehe auch', diagrams: 'Diagramme', references: 'Referenzen', backedBy: 'gestützt durch',
    challenges: 'widerspricht', disputes: 'bestreitet', example: 'Beispiel', source: 'Quelle' },
  fr: { seeAlso: 'voir aussi', diagrams: 'diagrammes', references: 'références', backedBy: 'soutenu par',
    challenges: 'contredit', disputes: 'conteste', example: 'exemple', source: 'source' },
  es: { seeAlso: 'ver también', diagrams: 'diagramas', references: 'referencias', backedBy: 'respaldado por',
    challenges: 'contradice', disputes: 'disputa', example: 'ejemplo', source: 'fuente' },
  it: { seeAlso: 'vedi anche', diagrams: 'diagrammi', references: 'riferimenti', backedBy: 'supportato da',
    challenges: 'contraddice', disputes: 'contesta', example: 'esempio', source: 'fonte' },
}

const STORY: Record<Language, [string, string]> = {
  en: ['Project Story', 'From kickoff to findings'],
  de: ['Projektgeschichte', 'Vom Start zu den Ergebnissen'],
  fr: ['Recit du Projet', 'Du lancement aux resultats'],
  es: ['Historia del Proyecto', 'Del inicio a los hallazgos'],
  it: ['Storia del Progetto', "Dall'avvio ai risultati"],
}

const HASHTAGS: Record<Language, { planning: string; results: string }> = {
  en: { planning: 'planning', results: 'results' },
  de: { planning: 'planung', results: 'ergebnisse' },
  fr: { planning: 'planification', results: 'resultats' },
  es: { planning: 'planificacion', results: 'resultados' },
  it: { planning: 'pianificazione', results: 'risultati' },
}

const fence = '```'
const tick = '`'

const ENGLISH: Record<Key, string> = {
  gettingStarted: `# Getting Started with Kavex

## Create Nodes
- **Double-click** on canvas to create a node
- Or use [[Importing Files]] to bring in existing content

## Connect Nodes
- **Cmd/Ctrl + click** on two nodes to connect them
- Use ${tick}[[wikilinks]]${tick} in text to auto-link nodes
- Right-click menu > "Link to..."

## Navigate
- **Scroll** to zoom in/out
- **Drag canvas** to pan
- **Cmd/Ctrl + F** to search

## Learn More
- [[Typst Math Reference]] for equations
- [[Importing Files]] for bulk import`,
  importingFiles: `# Importing Files

## Drag and Drop (No LLM required)
- **Markdown files** (.md) become nodes directly
- **BibTeX files** (.bib) create citation nodes
- **Folders** import all markdown files inside
- **Ontologies** (.ttl, .rdf, .owl) create linked nodes

## PDF Import (Requires LLM)
- **PDF files** extract text using AI
- Enable LLM in Settings > LLM to use this feature
- Supports text extraction and annotation parsing

## Import Vault
Use **File > Import Vault** to import a vault or markdown folder.

## Supported Formats
| Format | LLM Required | Result |
|---|---|---|
| .md | No | Note node with content |
| .bib | No | Citation nodes |
| .ttl/.owl | No | Ontology nodes |
| .pdf | Yes | Note with extracted text |

See [[Getting Started]] for basic navigation.`,
  mathReference: `# Typst Math Reference

Kavex supports Typst math syntax for equations.

| Symbol | Syntax |
|---|---|
| Arrow over letter | $arrow(x)$ |
| Hat over letter | $hat(x)$ |
| Bar over letter | $overline(x)$ |
| Subscript | $x_1$ or $x_(i+1)$ |
| Superscript | $x^2$ or $x^(n+1)$ |
| Fraction | $a/b$ or $frac(a, b)$ |
| Square root | $sqrt(x)$ |
| Greek letters | $alpha, beta, gamma$ |

Use ${tick}$...$${tick} for inline and ${tick}$$...$$${tick} for display math.

See also: [[Getting Started]]

Full reference: [typst.app/docs/reference/math](https://typst.app/docs/reference/math/)`,
  mermaidDemo: `# Mermaid Diagrams

Kavex supports Mermaid diagrams for flowcharts, sequences, and more.

## Flowchart

${fence}mermaid
graph TD
    A[Start] --> B{Decision}
    B -->|Yes| C[Action 1]
    B -->|No| D[Action 2]
    C --> E[End]
    D --> E
${fence}

## Sequence Diagram

${fence}mermaid
sequenceDiagram
    User->>App: Request
    App->>Database: Query
    Database-->>App: Result
    App-->>User: Response
${fence}

## Class Diagram

${fence}mermaid
classDiagram
    Node <|-- NoteNode
    Node <|-- CitationNode
    Node : +id
    Node : +title
    NoteNode : +content
    CitationNode : +authors
${fence}

See [mermaid.js.org](https://mermaid.js.org/syntax/flowchart.html) for full syntax.`,
  researchIdea: `# Research Hypothesis

This node demonstrates a **colored node** with a research idea.

## Hypothesis

Knowledge graphs with visual interfaces improve information retention compared to linear note-taking.

## Next Steps

- Review existing literature
- Design experiment methodology`,
  quickNote: `A quick capture without a formal title.

Just jot down thoughts here.`,
  counterpoint: `## Alternative Perspective

Not all users benefit from visual approaches. Some prefer:

- Linear text documents
- Hierarchical outlines
- Simple lists

This demonstrates **contradicts** edge type (orange).`,
  evidence: `## Supporting Data

Studies show spatial memory aids recall:

- Method of loci (memory palace)
- Mind mapping effectiveness
- Visual learner preferences

This node shows the **supports** edge type (green).`,
  projectKickoff: `---
date: 2026-01-12
---

Define the research question and success criteria.

The team agrees to test whether visual graphs improve recall. #demo #planning`,
  experimentRun: `---
date: 2026-02-03
date_end: 2026-02-14
---

Two-week study with 24 participants using [[Sensor Kit A]].

Daily sessions recorded at [[Field Station North]]. #demo`,
  keyFindings: `---
date: 2026-03-02
---

Recall improved by 23% in the graph condition.

Consistent with Doe et al. 2024. #demo #results`,
  demoCitation: `---
date: 2024-11-05
---

Doe, J., Roe, R. (2024). Visual knowledge graphs and recall. Journal of Note-Taking, 12(3).

DOI: 10.1000/demo.2024.001`,
  demoComment: 'Is the sample size large enough to generalize? #demo',
  demoCharacter: 'Principal investigator of the demo study. Based at [[Field Station North]].',
  demoLocation: 'Remote research site hosting the study sessions.',
  demoTerm: 'A network of nodes and edges that represents knowledge as linked concepts.',
  demoItem: 'Portable eye-tracking hardware used during [[Experiment Run]].',
}

// ---- reading a text --------------------------------------------------------------------------

/** Link targets outside inline code: `[[wikilinks]]` in the help text shows the syntax. */
function linkTargets(text: string): string[] {
  const prose = text.replace(/`[^`\n]*`/g, '')
  return [...prose.matchAll(/\[\[([^\]|]+)(?:\|[^\]]+)?\]\]/g)].map((m) => m[1]!.trim())
}

function hashtags(text: string): string[] {
  return [...text.matchAll(/(?:^|\s)#([\w-]+)/g)].map((m) => m[1]!)
}

function frontMatter(text: string): string | null {
  const m = /^---\n[\s\S]*?\n---\n\n/.exec(text)
  return m ? m[0] : null
}

/** The kind of every line: what the layout rules speak of, without the words. */
function shape(text: string): string[] {
  let inCode = false
  let first = false
  return text.split('\n').map((line) => {
    if (line.startsWith(fence)) {
      inCode = !inCode
      first = inCode
      return inCode ? `open ${line.slice(3)}` : 'close'
    }
    if (inCode) {
      const kind = first ? (line.startsWith(' ') ? 'code?' : 'code') : line.startsWith('    ') && line[4] !== ' ' ? 'code+4' : 'code?'
      first = false
      return kind
    }
    if (line === '') return 'blank'
    if (line === '---') return '---'
    if (/^date(_end)?: \d{4}-\d\d-\d\d$/.test(line)) return line
    const heading = /^(#+) \S/.exec(line)
    if (heading) return heading[1]!
    if (line.startsWith('- ')) return 'bullet'
    if (/^\|.*\|$/.test(line)) return /^\|(-+\|)+$/.test(line) ? 'rule' : `row${line.split('|').length - 2}`
    return 'text'
  })
}

/** The English Mermaid note without its class diagram, which only English has. */
function withoutClassDiagram(lines: string[]): string[] {
  const at = lines.indexOf('##', lines.indexOf('##', lines.indexOf('##') + 1) + 1)
  const end = lines.indexOf('close', at)
  return [...lines.slice(0, at), ...lines.slice(end + 2)]
}

// ---- running the reset -----------------------------------------------------------------------

function startSeeded() {
  return startStore((n) => {
    n.addWorkspace({ id: 'w1', name: 'Kept' })
    n.addNode({ title: 'Old default note' })
    n.addNode({ title: 'Elsewhere', workspace_id: 'w1' })
    n.storylines.set('old-story', { id: 'old-story', title: 'Old', description: null, color: null, workspace_id: null, created_at: 1, updated_at: 1 })
    n.storylines.set('kept-story', { id: 'kept-story', title: 'Kept', description: null, color: null, workspace_id: 'w1', created_at: 1, updated_at: 1 })
  })
}

/** The starter notes of the default workspace, by key, in creation order (tag notes left out). */
function starterNotes(store: { nodes: Node[] }): Map<Key, Node> {
  const made = store.nodes.filter((n) => !n.workspace_id && n.node_type !== 'tag')
  expect(made).toHaveLength(KEYS.length)
  return new Map(KEYS.map((key, i) => [key, made[i]!]))
}

function starterInputs(native: FakeNative) {
  return native
    .callsOf('create_node')
    .map((c) => c.input as Record<string, unknown>)
    .filter((input) => input.node_type !== 'tag')
}

function setLanguage(stored: string | null) {
  if (stored === null) localStorage.removeItem('kavex-locale')
  else localStorage.setItem('kavex-locale', stored)
}

afterEach(() => {
  localStorage.clear()
  setLogLevel('warn')
})

describe('the starter content in each language', () => {
  it.each<[string | null, Language]>([
    ['en', 'en'],
    ['de', 'de'],
    ['fr', 'fr'],
    ['es', 'es'],
    ['it', 'it'],
    ['pt', 'en'],
    [null, 'en'],
    // Only the tables' own entries count as languages.
    ['constructor', 'en'],
  ])('stored language %s gives the %s notes, links and storyline', async (stored, language) => {
    const { native, store } = await startSeeded()
    setLanguage(stored)
    await store.resetDefaultWorkspace()
    await settle(native)

    const inputs = starterInputs(native)
    expect(inputs.map(({ markdown_content: _text, ...rest }) => rest)).toEqual(
      LAYOUT.map(([, x, y, width, height, type, colour, tag], i) => ({
        title: TITLES[language][i],
        canvas_x: x,
        canvas_y: y,
        width,
        height,
        ...(type ? { node_type: type } : {}),
        ...(colour ? { color_theme: colour } : {}),
        ...(tag ? { tags: [tag] } : {}),
        // The default workspace is none.
        workspace_id: null,
      })),
    )

    const notes = starterNotes(store)
    const keyOf = new Map([...notes].map(([key, node]) => [node.id, key]))
    const links = native
      .callsOf('create_edge')
      .map((c) => c.input as Record<string, unknown>)
      .filter((e) => e.link_type !== 'tagged' && !e.storyline_id)
    expect(links.map((e) => [keyOf.get(e.source_node_id as string), keyOf.get(e.target_node_id as string), e.link_type, e.label, e.directed]))
      .toEqual(LINKS.map(([from, to, type, labelKey, directed]) => [from, to, type, labelKey ? LABELS[language][labelKey] : '', directed]))

    const [title, description] = STORY[language]
    expect(native.callsOf('create_storyline')).toEqual([{ input: { title, description, color: '#8b5cf6' } }])
    const story = store.storylines.find((s) => s.title === title)!
    expect(native.callsOf('add_node_to_storyline')).toEqual(
      (['projectKickoff', 'experimentRun', 'keyFindings'] as const).map((key) => ({ storylineId: story.id, nodeId: notes.get(key)!.id })),
    )
    expect(store.storylineNodes.get(story.id)).toEqual([notes.get('projectKickoff')!.id, notes.get('experimentRun')!.id, notes.get('keyFindings')!.id])

    // The first workspace's note and storyline, and nothing of the old default set, are left.
    expect(native.callsOf('delete_node').map((c) => native.nodes.get(c.id as string)?.title)).toEqual(['Old default note'])
    expect(native.callsOf('delete_storyline')).toEqual([{ id: 'old-story' }])
    expect(native.storylines.has('kept-story')).toBe(true)
    expect(store.nodes.find((n) => n.title === 'Elsewhere')?.workspace_id).toBe('w1')
    expect(store.nodes.some((n) => n.title === 'Old default note')).toBe(false)
  })

  it('the English texts are exactly these', async () => {
    const { native, store } = await startSeeded()
    await store.resetDefaultWorkspace()
    expect(Object.fromEntries(starterInputs(native).map((input, i) => [KEYS[i], input.markdown_content]))).toEqual(ENGLISH)
  })

  it.each<Language>(['de', 'fr', 'es', 'it'])('the %s texts keep the English layout, links, tags and dates', (language) => {
    const texts = starterContent.texts(language)
    const titles = Object.fromEntries(KEYS.map((key, i) => [TITLES[language][i], key]))
    const englishTitles = Object.fromEntries(KEYS.map((key, i) => [TITLES.en[i], key]))
    const renamed = (tag: string) =>
      tag === 'planning' ? HASHTAGS[language].planning : tag === 'results' ? HASHTAGS[language].results : tag
    for (const key of KEYS) {
      const text = texts[key]!
      const english = ENGLISH[key]
      expect(text, key).not.toBe('')
      // Translated, all but the reference, which stays as published.
      if (key !== 'demoCitation') expect(text, key).not.toBe(english)
      // Every link names a title of this language, and the same notes as in English.
      expect(linkTargets(text).map((t) => titles[t] ?? `unresolved: ${t}`), key).toEqual(
        linkTargets(english).map((t) => englishTitles[t]),
      )
      expect(hashtags(text), key).toEqual(hashtags(english).map(renamed))
      expect(frontMatter(text), key).toBe(frontMatter(english))
      const englishShape = shape(english)
      expect(shape(text), key).toEqual(key === 'mermaidDemo' ? withoutClassDiagram(englishShape) : englishShape)
    }
    expect(texts.mermaidDemo).not.toContain('classDiagram')
    expect(texts.mermaidDemo!.match(/```mermaid\n(graph TD|sequenceDiagram)\n/g)).toHaveLength(2)
    expect(texts.demoCitation).toBe(ENGLISH.demoCitation)
    // The key for the command modifier as the language's shortcut sheet writes it.
    expect(texts.gettingStarted).toContain(language === 'de' ? '**Cmd/Strg + F**' : '**Cmd/Ctrl + F**')
  })

  it.each<Language>(['en', 'de', 'fr', 'es', 'it'])('every wikilink of the %s notes becomes a link between the two notes', async (language) => {
    const { native, store } = await startSeeded()
    setLanguage(language)
    await store.resetDefaultWorkspace()
    await settle(native)
    const notes = starterNotes(store)
    const byTitle = new Map([...notes.values()].map((n) => [n.title, n]))
    const wikilinks = [...native.edges.values()].filter((e) => e.link_type === 'wikilink')
    const missing: string[] = []
    for (const note of notes.values()) {
      for (const target of linkTargets(note.markdown_content ?? '')) {
        const other = byTitle.get(target)
        const joined = other && wikilinks.some((e) =>
          (e.source_node_id === note.id && e.target_node_id === other.id) ||
          (e.source_node_id === other.id && e.target_node_id === note.id))
        if (!joined) missing.push(`${note.title} -> ${target}`)
      }
    }
    expect(missing).toEqual([])
  })
})

describe('resetting the default workspace', () => {
  it('logs its start and end, and leaves the bare edge-style key at "hyperbolic"', async () => {
    const { native, store } = await startSeeded()
    localStorage.setItem('kavex_canvas_edge_style', 'straight')
    localStorage.setItem('kavex_canvas_edge_style_w1', 'straight')
    setLogLevel('info')
    const info = vi.mocked(console.info)
    info.mockClear()
    await store.resetDefaultWorkspace()
    await settle(native)
    const lines = info.mock.calls.map((c) => c[0] as string).filter((l) => l.startsWith('[Store]'))
    expect(lines[0]).toBe('[Store] Resetting default workspace to initial state')
    expect(lines.at(-1)).toBe('[Store] Default workspace reset complete')
    expect(localStorage.getItem('kavex_canvas_edge_style')).toBe('hyperbolic')
    expect(localStorage.getItem('kavex_canvas_edge_style_w1')).toBe('straight')
  })

  it('a second run soft-deletes the first set and leaves one set and one storyline', async () => {
    const { native, store } = await startSeeded()
    await store.resetDefaultWorkspace()
    await settle(native)
    const first = [...starterNotes(store).values()].map((n) => n.id)
    store.selectNode(first[0]!)
    await store.resetDefaultWorkspace()
    await settle(native)

    const live = [...native.nodes.values()].filter((n) => n.deleted_at === null && n.workspace_id === null)
    expect(live.filter((n) => n.node_type !== 'tag').map((n) => n.title)).toEqual(TITLES.en)
    // Each tag note once: the first run's went with the first set.
    const tags = live.filter((n) => n.node_type === 'tag').map((n) => n.title)
    expect(tags).toHaveLength(new Set(tags).size)
    for (const id of first) expect(native.nodes.get(id)?.deleted_at).not.toBeNull()
    expect(store.nodes.filter((n) => !n.workspace_id && n.node_type !== 'tag')).toHaveLength(17)
    expect(store.selectedNodeIds).toEqual([])
    expect([...native.storylines.values()].map((s) => s.title).sort()).toEqual(['Kept', 'Project Story'])
    expect(store.storylines.map((s) => s.title)).toEqual(['Project Story'])
    expect([...native.nodes.values()].find((n) => n.title === 'Elsewhere')?.deleted_at).toBeNull()
    // Link 7 runs against link 6 with the same type; both are there.
    const notes = starterNotes(store)
    const idea = notes.get('researchIdea')!.id
    const evidence = notes.get('evidence')!.id
    const supports = [...native.edges.values()].filter((e) => e.link_type === 'supports' && [e.source_node_id, e.target_node_id].includes(idea))
    expect(supports.map((e) => [e.source_node_id, e.target_node_id, e.directed])).toEqual([
      [idea, evidence, true],
      [evidence, idea, true],
    ])
  })

  it('a failed deletion or storyline is logged and the reset goes on', async () => {
    const { native, store } = await startSeeded()
    native.handle('delete_node', () => {
      throw 'Failed to create trash dir: Not a directory'
    })
    native.handle('delete_storyline', () => {
      throw 'Database error: locked'
    })
    native.handle('create_storyline', () => {
      throw 'Database error: full'
    })
    await store.resetDefaultWorkspace()
    await settle(native)
    const errors = vi.mocked(console.error).mock.calls.map((c) => c[0] as string)
    const old = [...native.nodes.values()].find((n) => n.title === 'Old default note')!
    expect(errors).toEqual(expect.arrayContaining([
      `[Store] Failed to delete node ${old.id}:`,
      '[Store] Failed to delete storyline old-story:',
      '[Store] Failed to create starter storyline:',
    ]))
    // Gone from the page even though it stays in the database.
    expect(store.nodes.some((n) => n.id === old.id)).toBe(false)
    expect(starterNotes(store).size).toBe(17)
    expect(native.callsOf('create_edge').filter((c) => (c.input as { link_type: string }).link_type !== 'tagged')).toHaveLength(13)
    expect(localStorage.getItem('kavex_canvas_edge_style')).toBe('hyperbolic')
  })

  it('a failing third note stops the reset with the store notice, before any link', async () => {
    const { native, store } = await startSeeded()
    let made = 0
    native.handle('create_node', ({ input }) => {
      if (++made === 3) throw 'Database error: disk full'
      return native.addNode({ ...input, tags: input.tags ? JSON.stringify(input.tags) : null, workspace_id: input.workspace_id ?? null })
    })
    await expect(store.resetDefaultWorkspace()).rejects.toBe('Database error: disk full')
    await settle(native)
    expect(native.callsOf('create_node')).toHaveLength(3)
    expect(toasts()).toEqual([{ type: 'error', message: 'Could not create "Typst Math Reference"', details: 'Database error: disk full' }])
    expect(store.nodes.filter((n) => !n.workspace_id).map((n) => n.title)).toEqual(['Getting Started', 'Importing Files'])
    expect(native.callsOf('create_edge')).toEqual([])
    expect(native.callsOf('create_storyline')).toEqual([])
    expect(localStorage.getItem('kavex_canvas_edge_style')).toBeNull()
  })

  it('a failing link stops the reset with the link notice; the notes stay', async () => {
    const { native, store } = await startSeeded()
    // The hashtags' links to their tag notes go through; the first starter link does not.
    native.handle('create_edge', ({ input }) => {
      if (input.link_type !== 'tagged') throw 'Database error: disk full'
      return native.addEdge({ ...input, label: input.label ?? null, directed: input.directed ?? true })
    })
    await expect(store.resetDefaultWorkspace()).rejects.toBe('Database error: disk full')
    expect(toasts()).toEqual([{ type: 'error', message: 'Could not create the link', details: 'Database error: disk full' }])
    expect(native.callsOf('create_edge').filter((c) => (c.input as { link_type: string }).link_type !== 'tagged')).toHaveLength(1)
    expect(native.callsOf('create_storyline')).toEqual([])
    expect(starterNotes(store).size).toBe(17)
  })
})
