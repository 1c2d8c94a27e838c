// The query and analysis tools through the registry, over the in-memory graph: the groups text, the
// shapes and budgets of read_graph, read_node's title lookup, and query_nodes' matcher and listing.
import { beforeAll, describe, expect, it } from 'vitest'
import type { Node } from '../../../src/bridge/contracts'
import { registerQueryTools, singularOf } from '../../../src/panels/agent/queryTools'
import { toolRegistry } from '../../../src/panels/agent/toolRegistry'
import type { FakeGraph } from '../mcp/fakeMcpAdapter'
import { toolHarness } from './toolHarness'

beforeAll(() => registerQueryTools())

type NoteShape = string | [title: string, content: string | null, fields?: Partial<Node>]

/** A harness whose graph holds these notes (ids n1, n2, … in order) and links between them by title. */
function graphOf(notes: readonly NoteShape[], links: readonly [from: string, to: string, label?: string][] = []) {
  return toolHarness((g: FakeGraph) => {
    const ids = new Map<string, string>()
    notes.forEach((shape, i) => {
      const [title, content, fields] = typeof shape === 'string' ? [shape, null] : shape
      const node = g.addNode({ id: `n${i + 1}`, title, markdown_content: content, ...fields })
      if (!ids.has(title)) ids.set(title, node.id)
    })
    for (const [from, to, label] of links) g.addEdge(ids.get(from)!, ids.get(to)!, { label: label ?? null })
  })
}

// Titles of equal length, 8 characters, so that the budgets come out as whole counts.
const numbered = (count: number): string[] => Array.from({ length: count }, (_, i) => `N${String(i).padStart(7, '0')}`)
const withContext = (tokens: number) => ({ getOllamaContextLength: () => tokens })

describe('get_connected_components', () => {
  const chain = (prefix: string, n: number) => {
    const titles = Array.from({ length: n }, (_, i) => `${prefix}${i + 1}`)
    return { titles, links: titles.slice(1).map((t, i): [string, string] => [titles[i]!, t]) }
  }
  const eleven = chain('A', 11)
  const ten = chain('B', 10)

  it.each<[string, NoteShape[], [string, string][], string]>([
    ['one note', ['Solo'], [], 'The graph is one connected group.'],
    ['one linked group', ['A', 'B', 'C'], [['A', 'B'], ['C', 'B']], 'The graph is one connected group.'],
    ['an empty canvas', [], [], 'The graph falls into 0 separate groups:\n'],
    ['three notes without links', ['A', 'B', 'C'], [],
      'The graph falls into 3 separate groups:\n  1. 1 node(s): A\n  2. 1 node(s): B\n  3. 1 node(s): C'],
    // Largest first, ties in discovery order, members in walk order with links taken both ways.
    ['groups by size', ['Lone', 'P', 'Q', 'R', 'S', 'T', 'Last'], [['P', 'R'], ['Q', 'R'], ['T', 'S']],
      'The graph falls into 4 separate groups:\n  1. 3 node(s): P, R, Q\n  2. 2 node(s): S, T\n' +
        '  3. 1 node(s): Lone\n  4. 1 node(s): Last'],
    ['11 members show 5 titles, 10 show all', [...ten.titles, ...eleven.titles], [...ten.links, ...eleven.links],
      'The graph falls into 2 separate groups:\n  1. 11 node(s): A1, A2, A3, A4, A5\n' +
        '  2. 10 node(s): B1, B2, B3, B4, B5, B6, B7, B8, B9, B10'],
  ])('%s', async (_case, notes, links, expected) => {
    expect(await graphOf(notes, links).run('get_connected_components')).toBe(expected)
  })

  it('names an edge end outside the visible notes "Unknown"', async () => {
    const h = graphOf(['A', 'B'])
    const snapshot = h.context()
    // The stores never list such an edge; a snapshot taken while a note goes away could.
    snapshot.store = { ...snapshot.store, filteredEdges: [h.graph.addEdge('n1', 'gone')] }
    expect(await toolRegistry.execute('get_connected_components', {}, snapshot)).toBe(
      'The graph falls into 2 separate groups:\n  1. 2 node(s): A, Unknown\n  2. 1 node(s): B',
    )
  })
})

describe('read_graph', () => {
  it('an empty graph', async () => {
    expect(await graphOf([]).run('read_graph', { mode: 'full' })).toBe('Graph is empty. No nodes exist yet.')
  })

  // Budget B = (C - min(0.6 C, 6000)) x 3.5: 5734.4 at 4096, 11468.8 at 8192, 14000 at 10000.
  // 1200 titles of 8 characters joined take 11998 characters.
  describe('budgets on 1200 notes', () => {
    const h = graphOf(numbered(1200))
    const titles = numbered(1200)

    it.each([
      [4096, 573],
      [8192, 1146],
      [0, 1146], // an unknown context length counts as 8192
    ])('titles at %i tokens keep floor(B / (T + 2)) = %i titles', async (tokens, kept) => {
      expect(await h.run('read_graph', { mode: 'titles' }, withContext(tokens))).toBe(
        `GRAPH (showing ${kept}/1200 nodes, 0 edges): ${titles.slice(0, kept).join(', ')}...`,
      )
    })

    it('titles at 10000 tokens, where the reserve is 6000, list all', async () => {
      expect(await h.run('read_graph', { mode: 'titles' }, withContext(10_000))).toBe(
        `GRAPH (1200 nodes, 0 edges): ${titles.join(', ')}`,
      )
    })

    // Lines of 19 characters, each costing 20, after the 300 counted up front.
    it.each([
      [4096, 4096, 271],
      [8192, 8192, 558],
      [0, 8192, 558],
      [10_000, 10_000, 685],
    ])('full at %i tokens takes the lines that fit', async (tokens, shown, taken) => {
      const out = await h.run('read_graph', { mode: 'full', include_content: false }, withContext(tokens))
      const lines = out.split('\n')
      expect(lines.slice(0, 3)).toEqual(['CURRENT GRAPH STATE:', '', `NODES (${taken}/1200):`])
      expect(lines.slice(3, 3 + taken)).toEqual(titles.slice(0, taken).map((t) => `- "${t}" @(0,0)`))
      expect(lines.slice(3 + taken)).toEqual([
        '',
        'EDGES (0/0):',
        '  (none)',
        '',
        `[Showing ${taken}/1200 nodes - context: ${shown} tokens. Use query_nodes("search term") for specific nodes.]`,
      ])
    })
  })

  // At 2500 tokens B is 3500 and the thresholds are whole: 0.8 B = 2800, 0.9 B = 3150. Titles of 8
  // characters, no content: positions N x 58, content N x 68, titles N x 28.
  it.each([
    [46, 'CURRENT GRAPH STATE:\n\nNODES (46/46) with content:\n'], // content 3128 < 3150
    [47, 'CURRENT GRAPH STATE:\n\nNODES (47/47):\n'], // content 3196: positions only
    [48, 'CURRENT GRAPH STATE:\n\nNODES (48/48):\n'], // positions 2784 < 2800
    [49, 'GRAPH (49 nodes, 0 edges): N0000000, '], // positions 2842: titles
    [99, 'GRAPH (99 nodes, 0 edges): N0000000, '], // titles 2772 < 2800
    [100, 'GRAPH SUMMARY: 100 nodes (0 with content, 100 orphans), 0 edges. Context limit: 2500 tokens'], // 2800
  ])('auto on %i notes begins %j', async (count, start) => {
    const h = graphOf(numbered(count))
    // "auto", an empty mode and no mode are the same choice.
    for (const args of [{}, { mode: 'auto' }, { mode: '' }]) {
      expect((await h.run('read_graph', args, withContext(2500))).slice(0, start.length)).toBe(start)
    }
  })

  it('summary counts notes with content (not blank) and orphans', async () => {
    const h = graphOf([['A', 'x'], ['B', '  \n '], ['C', null], ['D', 'y']], [['A', 'B'], ['B', 'A']])
    expect(await h.run('read_graph', { mode: 'summary' }, withContext(0))).toBe(
      'GRAPH SUMMARY: 4 nodes (2 with content, 2 orphans), 2 edges. Context limit: 8192 tokens - use query_nodes to search specific nodes.',
    )
  })

  describe('full', () => {
    const notes: NoteShape[] = [
      ['Alpha', 'Hello world', { canvas_x: 10.6, canvas_y: -3.4 }],
      ['Beta', null, { canvas_x: -20.5, canvas_y: 99.5 }],
      ['Gamma', 'Short'],
    ]
    const links: [string, string, string?][] = [['Alpha', 'Beta', 'cites'], ['Gamma', 'Alpha']]

    it.each<[string, Record<string, unknown>, string]>([
      ['content when it fits, cut at max_content_length', { max_content_length: 5 },
        'CURRENT GRAPH STATE:\n\nNODES (3/3) with content:\n' +
          '- "Alpha" @(11,-3)\n   Content: Hello...\n- "Beta" @(-20,100)\n- "Gamma" @(0,0)\n   Content: Short\n\n' +
          'EDGES (2/2):\n  "Alpha" -> "Beta" [cites]\n  "Gamma" -> "Alpha"'],
      ['include_content false on a small graph', { include_content: false },
        'CURRENT GRAPH STATE:\n\nNODES (3/3):\n- "Alpha" @(11,-3)\n- "Beta" @(-20,100)\n- "Gamma" @(0,0)\n\n' +
          'EDGES (2/2):\n  "Alpha" -> "Beta" [cites]\n  "Gamma" -> "Alpha"'],
      ['an unknown mode is full', { mode: 'compact', include_content: false },
        'CURRENT GRAPH STATE:\n\nNODES (3/3):\n- "Alpha" @(11,-3)\n- "Beta" @(-20,100)\n- "Gamma" @(0,0)\n\n' +
          'EDGES (2/2):\n  "Alpha" -> "Beta" [cites]\n  "Gamma" -> "Alpha"'],
    ])('%s', async (_case, args, expected) => {
      expect(await graphOf(notes, links).run('read_graph', { mode: 'full', ...args })).toBe(expected)
    })

    it('drops an edge whose end was cut off and stops at the first edge that does not fit', async () => {
      // B = 420 at 300 tokens: A and B fit after the 300, the long title does not; the edge with
      // the long label does not fit either, and the short one after it is not taken.
      const long = 'L'.repeat(200)
      const links: [string, string, string?][] = [
        ['A', 'B'], [long, 'A'], ['B', 'A', 'cites'], ['B', 'A', long.slice(0, 100)], ['A', 'B', 'x'],
      ]
      const h = graphOf(['A', 'B', long], links)
      expect(await h.run('read_graph', { mode: 'full', include_content: false }, withContext(300))).toBe(
        'CURRENT GRAPH STATE:\n\nNODES (2/3):\n- "A" @(0,0)\n- "B" @(0,0)\n\n' +
          'EDGES (2/5):\n  "A" -> "B"\n  "B" -> "A" [cites]\n\n' +
          '[Showing 2/3 nodes - context: 300 tokens. Use query_nodes("search term") for specific nodes.]',
      )
    })

    // B = 399 at 285 tokens: after the 300, four lines of 19 characters cost 80 and a fifth of 19
    // ends exactly at the budget; a fifth of 20 would pass it by one.
    it.each([
      ['N0000004', 5],
      ['N00000004', 4],
    ])('a last line titled %s: %i notes taken', async (last, taken) => {
      const h = graphOf([...numbered(4), last, 'N0000005'])
      const out = await h.run('read_graph', { mode: 'full', include_content: false }, withContext(285))
      expect(out.split('\n')[2]).toBe(`NODES (${taken}/6):`)
    })

    // Included content is cut at max(50, min(500, floor(B / N - 60))).
    it.each([
      [8192, 1, 500],
      [4096, 35, 103],
      [4096, 100, 50],
    ])('at %i tokens with %i notes content is cut at %i', async (tokens, count, cut) => {
      const h = graphOf(numbered(count).map((t): NoteShape => [t, 'x'.repeat(600)]))
      const out = await h.run('read_graph', { mode: 'full', include_content: true }, withContext(tokens))
      expect(out.split('\n')[4]).toBe(`   Content: ${'x'.repeat(cut)}...`)
    })
  })
})

describe('read_node', () => {
  it.each<[string, NoteShape[], string, string]>([
    ['an exact title', [['Alpha', 'body']], 'Alpha', '"Alpha":\nbody'],
    ['case ignored when no title is exact', [['Alpha', 'upper']], 'alpha', '"Alpha":\nupper'],
    ['an exact title wins over an earlier one in another case', [['Alpha', 'upper'], ['alpha', 'lower']], 'alpha', '"alpha":\nlower'],
    ['the content trimmed', [['Alpha', '\n  line one\n  line two  \n']], 'Alpha', '"Alpha":\nline one\n  line two'],
    ['blank content, with the note\'s own title', [['Alpha', '  \n ']], 'ALPHA', '"Alpha" has no content.'],
    ['absent content', [['Alpha', null]], 'Alpha', '"Alpha" has no content.'],
    ['no such note', [['Alpha', 'x']], 'Zeta', 'No node titled "Zeta". Use query_nodes("search term") to find the title.'],
    // A title with a leading blank is another title.
    ['titles are not trimmed', [['Alpha', 'x']], ' Alpha', 'No node titled " Alpha". Use query_nodes("search term") to find the title.'],
  ])('%s', async (_case, notes, title, expected) => {
    expect(await graphOf(notes).run('read_node', { title })).toBe(expected)
  })

  it('a call without a title fails through the registry', async () => {
    const h = graphOf([['Alpha', 'x']])
    expect(await h.run('read_node', {})).toBe('Error executing read_node: title must be a text, got undefined')
    expect(h.logs.at(-1)).toBe('✗ ERROR: read_node: title must be a text, got undefined')
  })
})

describe('query_nodes', () => {
  const notes: NoteShape[] = [
    ['City Hall', 'Where the council meets.'],
    ['box', null],
    ['Gala', 'A night out'],
    ['Gas station', '   '],
    ['Tools', 'Kept in a BOX in the shed'],
  ]

  it.each<[string, string | undefined, string]>([
    ['a plural finds its singular', 'cities', 'Found 1 nodes:\n- City Hall - Where the council meets.'],
    ['"es" is dropped: boxes finds box, in titles and content, any case', 'boxes',
      'Found 2 nodes:\n- box (empty)\n- Tools - Kept in a BOX in the shed'],
    ['a singular under 3 characters is not searched: gas does not look for ga', 'gas', 'Found 1 nodes:\n- Gas station (empty)'],
    ['has_content leaves out blank content', 'has_content',
      'Found 3 nodes:\n- City Hall - Where the council meets.\n- Gala - A night out\n- Tools - Kept in a BOX in the shed'],
    ['empty keeps absent and blank content', 'empty', 'Found 2 nodes:\n- box (empty)\n- Gas station (empty)'],
    ['no hit ends after the line break', 'zebras', 'Found 0 nodes:\n'],
  ])('%s', async (_case, filter, expected) => {
    expect(await graphOf(notes).run('query_nodes', { filter })).toBe(expected)
  })

  it.each([['all'], [''], [undefined]])('filter %j keeps every note in order', async (filter) => {
    const out = await graphOf(notes).run('query_nodes', filter === undefined ? {} : { filter })
    expect(out.split('\n').map((l) => l.split(' - ')[0])).toEqual([
      'Found 5 nodes:', '- City Hall', '- box (empty)', '- Gala', '- Gas station (empty)', '- Tools',
    ])
  })

  it.each([
    ['120 characters are shown whole', 'a'.repeat(120), `- N - ${'a'.repeat(120)}`],
    ['121 characters are cut to 120 and "..."', 'a'.repeat(121), `- N - ${'a'.repeat(120)}...`],
    ['trimmed, cut, then each run of white space one blank', `  ${'a'.repeat(117)}\n\tbcd  `, `- N - ${'a'.repeat(117)} b...`],
  ])('preview: %s', async (_case, content, line) => {
    expect(await graphOf([['N', content]]).run('query_nodes', { filter: 'all' })).toBe(`Found 1 nodes:\n${line}`)
  })

  it.each([
    [200, 200, null],
    [205, 200, '... and 5 more (use a search term)'],
  ])('with %i hits lists %i notes and the heading keeps the count', async (count, listed, tail) => {
    const h = graphOf(numbered(count))
    const lines = (await h.run('query_nodes', { filter: 'n0' })).split('\n')
    expect(lines[0]).toBe(`Found ${count} nodes:`)
    expect(lines.slice(1, 1 + listed)).toEqual(numbered(listed).map((t) => `- ${t} (empty)`))
    expect(lines.slice(1 + listed)).toEqual(tail === null ? [] : [tail])
  })
})

describe('singularOf', () => {
  it.each([
    ['cities', 'city'],
    ['species', 'specy'], // "ies" before "es"
    ['boxes', 'box'],
    ['buses', 'bus'],
    ['cats', 'cat'],
    ['gas', 'ga'],
    ['fish', undefined],
  ])('%s gives %s', (word, singular) => {
    expect(singularOf(word)).toBe(singular)
  })
})
