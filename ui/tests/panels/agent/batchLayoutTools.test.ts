// The batch and layout tools through the registry, over the in-memory graph (and the real stores
// where a refused write decides the answer): series, batches by title, templates and model
// rewrites, research batches through the real queue with a scripted provider, and the layouts.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import type { CreateNodeInput } from '../../../src/bridge/contracts'
import { applyForceLayout } from '../../../src/canvas/layout/forceLayout'
import type { ForceLayoutRunner } from '../../../src/panels/createToolContext'
import { llmQueue } from '../../../src/panels/LlmQueue'
import { registerBatchTools, registerLayoutTools } from '../../../src/panels/agent/batchLayoutTools'
import { toolRegistry } from '../../../src/panels/agent/toolRegistry'
import type { GenerateRequest } from '../../../src/panels/llm/contract'
import { OllamaProvider } from '../../../src/panels/llm/ollama'
import { providerRegistry } from '../../../src/panels/llm/providerRegistry'
import { startStore } from '../../stores/storeHarness'
import { StubProvider } from '../llm/stubProvider'
import type { FakeGraph } from '../mcp/fakeMcpAdapter'
import { realToolContext } from './realToolContext'
import { toolHarness, type ToolHarness } from './toolHarness'

beforeAll(() => {
  registerBatchTools()
  registerLayoutTools()
})

// jsdom's window is 1024 x 768 and the harness's screenToCanvas is the identity.
const centre = { x: 512, y: 384 }

type NoteRow = string | [title: string, content: string | null]

function graphOf(notes: readonly NoteRow[]): ToolHarness {
  return toolHarness((g: FakeGraph) => {
    notes.forEach((row, i) => {
      const [title, content] = typeof row === 'string' ? [row, null] : row
      g.addNode({ id: `n${i + 1}`, title, markdown_content: content })
    })
  })
}

const created = (h: ToolHarness) => h.graph.callsOf('createNode').map(([input]) => input as CreateNodeInput)
const placed = (h: ToolHarness) => created(h).map((n) => [n.canvas_x, n.canvas_y])
const contentWrites = (h: ToolHarness) => h.graph.callsOf('updateNodeContent')
const moves = (h: ToolHarness) =>
  Object.fromEntries(h.graph.callsOf('updateNodePosition').map(([id, x, y]) => [id as string, [x as number, y as number]]))

describe('the registered tools', () => {
  it('offers the five tools in order with their categories and required parameters', () => {
    const offered = toolRegistry.getToolDefinitions().map((d) => [d.function.name, d.function.parameters.required])
    expect(offered).toEqual([
      ['generate_sequence', ['count', 'title_pattern']],
      ['create_nodes_batch', ['nodes']],
      ['for_each_node', ['action', 'template']],
      ['research_topic', ['topic', 'target_count']],
      ['auto_layout', ['layout']],
    ])
    expect(toolRegistry.getToolsByCategories(['layout']).map((d) => d.function.name)).toEqual(['auto_layout'])
  })
})

describe('generate_sequence', () => {
  it.each<[string, Record<string, unknown>, number]>([
    ['count 0 makes the default', { count: 0 }, 10],
    ['no count makes the default', {}, 10],
    ['numeric text is read', { count: '7' }, 7],
    ['a fraction is cut', { count: 3.9 }, 3],
    ['a count above the cap makes the cap', { count: 20000 }, 10000],
    ['a negative count makes none', { count: -4 }, 0],
  ])('%s', async (_case, args, made) => {
    const h = graphOf([])
    expect(await h.run('generate_sequence', args)).toBe(`Generated ${made} nodes`)
    expect(created(h)).toHaveLength(made)
  })

  it.each<[string, number, string | undefined, number[][]]>([
    ['horizontal puts every note in one row', 5, 'horizontal', [0, 1, 2, 3, 4].map((i) => [centre.x + i * 250, centre.y])],
    ['vertical puts every note in one column', 3, 'vertical', [0, 1, 2].map((i) => [centre.x, centre.y + i * 180])],
    ['the grid has ceil(sqrt(n)) columns', 5, undefined,
      [[512, 384], [762, 384], [1012, 384], [512, 564], [762, 564]]],
  ])('%s', async (_case, count, layout, positions) => {
    const h = graphOf([])
    await h.run('generate_sequence', { count, title_pattern: 'N{n}', ...(layout ? { layout } : {}) })
    expect(placed(h)).toEqual(positions)
  })

  it('fills {n} in both patterns and nothing else, and snaps each coordinate', async () => {
    const h = graphOf([])
    await h.run(
      'generate_sequence',
      { count: 2, title_pattern: 'Item {n} of {N}', content_pattern: '$& {n}{n} \\n' },
      { screenToCanvas: () => ({ x: 101, y: 49 }), snapToGrid: (v) => Math.round(v / 20) * 20 },
    )
    expect(created(h)).toEqual([
      { title: 'Item 1 of {N}', node_type: 'note', markdown_content: '$& 11 \\n', canvas_x: 100, canvas_y: 40 },
      { title: 'Item 2 of {N}', node_type: 'note', markdown_content: '$& 22 \\n', canvas_x: 360, canvas_y: 40 },
    ])
  })

  it('links each note to the next when connect is set', async () => {
    const h = graphOf([])
    expect(await h.run('generate_sequence', { count: 3, title_pattern: 'S{n}', connect: true })).toBe(
      'Generated 3 nodes with 2 edges',
    )
    const ids = h.graph.nodes.map((n) => n.id)
    expect(h.graph.callsOf('createEdge')).toEqual([
      [{ source_node_id: ids[0], target_node_id: ids[1] }],
      [{ source_node_id: ids[1], target_node_id: ids[2] }],
    ])
    expect(h.logs).toEqual([
      '> generate_sequence({"count":3,"title_pattern":"S{n}","connect":true})',
      '> Generating 3 nodes (connected)...',
      '> Connecting 2 edges...',
      '  → Generated 3 nodes with 2 edges',
    ])
  })

  it('makes no link for a single connected note', async () => {
    const h = graphOf([])
    expect(await h.run('generate_sequence', { count: 1, title_pattern: 'S{n}', connect: true })).toBe(
      'Generated 1 nodes with 0 edges',
    )
    expect(h.graph.callsOf('createEdge')).toEqual([])
    expect(h.logs).not.toContain('> Connecting 0 edges...')
  })

  it('logs progress after every hundredth note', async () => {
    const h = graphOf([])
    await h.run('generate_sequence', { count: 250, title_pattern: 'P{n}' })
    expect(h.logs.filter((l) => l.startsWith('> Created'))).toEqual(['> Created 100/250...', '> Created 200/250...'])
  })

  it('a refused link ends the call and the notes made stay', async () => {
    const h = graphOf([])
    h.graph.failing.set('createEdge', 'Database error: database is locked')
    expect(await h.run('generate_sequence', { count: 3, title_pattern: 'S{n}', connect: true })).toBe(
      'Error executing generate_sequence: Database error: database is locked',
    )
    expect(h.graph.nodes.map((n) => n.title)).toEqual(['S1', 'S2', 'S3'])
  })
})

describe('create_nodes_batch', () => {
  it('works through 65 entries in chunks of 30, 30 and 5 and places them in 9 columns', async () => {
    const h = graphOf([])
    const nodes = Array.from({ length: 65 }, (_, i) => ({ title: `T${i + 1}` }))
    expect(await h.run('create_nodes_batch', { nodes })).toBe('created 65')
    expect(h.logs.filter((l) => !l.startsWith('    +'))).toEqual([
      `> create_nodes_batch(${JSON.stringify({ nodes }).slice(0, 100)}...)`,
      '> Processing 65 nodes in chunks of 30...',
      '> Chunk 1/3 (30 nodes)...',
      '> Chunk 2/3 (30 nodes)...',
      '> Chunk 3/3 (5 nodes)...',
      '> Done: 65 created, 0 updated',
      '  → created 65',
    ])
    const at = placed(h)
    expect([at[0], at[8], at[9], at[64]]).toEqual([
      [centre.x, centre.y],
      [centre.x + 8 * 250, centre.y],
      [centre.x, centre.y + 180],
      [centre.x + 250, centre.y + 7 * 180],
    ])
  })

  it.each<[string, unknown, string, string[]]>([
    ['a list', [{ title: 'A' }], 'created 1', ['A']],
    ['JSON text', '[{"title": "A", "content": "x"}]', 'created 1', ['A']],
    ['text in single quotes', "[{'title': 'A'}]", 'created 1', ['A']],
    ['keys without quotes', "[{title: 'A', content: 'x'}, {title: 'Über'}]", 'created 2', ['A', 'Über']],
    ['text that is no list at all', 'title: A', 'Error: could not parse nodes array', []],
    ['an empty list', [], 'Error: nodes must be a non-empty array', []],
    ['one record instead of a list', '{"title": "A"}', 'Error: nodes must be a non-empty array', []],
    ['no nodes', undefined, 'Error: nodes must be a non-empty array', []],
  ])('takes %s', async (_case, nodes, result, titles) => {
    const h = graphOf([])
    expect(await h.run('create_nodes_batch', nodes === undefined ? {} : { nodes })).toBe(result)
    expect(created(h).map((n) => n.title)).toEqual(titles)
  })

  it('updates a note named in another letter case, replacing or appending cleaned content', async () => {
    const h = graphOf([['Paris', 'Old text'], ['Berlin', null], ['Rome', 'Was here']])
    const result = await h.run('create_nodes_batch', {
      nodes: [
        { title: 'PARIS', content: 'New\\nlines' },
        { title: 'berlin', content: 'Added', mode: 'append' },
        { title: 'rome', content: 'More', mode: 'append' },
        { title: 'Madrid', content: 'Fresh' },
      ],
    })
    expect(result).toBe('created 1, updated 3')
    expect(contentWrites(h)).toEqual([
      ['n1', 'New\nlines'],
      ['n2', '\n\nAdded'],
      ['n3', 'Was here\n\nMore'],
    ])
    expect(h.logs.slice(3, -2)).toEqual([
      '    ~ "PARIS" (updated)',
      '    ~ "berlin" (updated)',
      '    ~ "rome" (updated)',
      '    + "Madrid"',
    ])
    expect(h.logs.at(-2)).toBe('> Done: 1 created, 3 updated')
  })

  it('leaves a named note alone when the entry gives no content', async () => {
    // Listing existing titles without content used to empty those notes.
    const h = graphOf([['Paris', 'Kept']])
    expect(await h.run('create_nodes_batch', { nodes: [{ title: 'Paris' }] })).toBe('No changes')
    expect(contentWrites(h)).toEqual([])
    expect(h.graph.nodes[0]!.markdown_content).toBe('Kept')
  })

  it('looks titles up in the notes as the call began, the last of equal titles winning', async () => {
    const h = graphOf(['Twin', 'twin'])
    await h.run('create_nodes_batch', {
      nodes: [{ title: 'TWIN', content: 'x' }, { title: 'New' }, { title: 'new', content: 'again' }],
    })
    expect(contentWrites(h)).toEqual([['n2', 'x']])
    expect(created(h).map((n) => [n.title, n.markdown_content])).toEqual([['New', ''], ['new', 'again']])
  })

  it('names an entry without a title after the notes created so far', async () => {
    const h = graphOf([])
    await h.run('create_nodes_batch', { nodes: [{ title: 'A' }, {}, { title: '  ' }, 'loose text', { title: 7 }] })
    expect(created(h).map((n) => n.title)).toEqual(['A', 'Node 2', 'Node 3', 'Node 4', '7'])
  })

  it('over the real store a refused save ends the call and the note made before stays', async () => {
    const { native, store } = await startStore((n) => void n.addNode({ title: 'Old', markdown_content: 'text' }))
    native.handle('save_node_content', () => {
      throw 'Database error: disk I/O error'
    })
    const context = realToolContext(store)
    const result = await toolRegistry.execute(
      'create_nodes_batch',
      { nodes: [{ title: 'Fresh', content: 'a' }, { title: 'old', content: 'b' }, { title: 'Never' }] },
      context,
    )
    expect(result).toBe('Error executing create_nodes_batch: Database error: disk I/O error')
    expect(store.filteredNodes.map((n) => n.title).sort()).toEqual(['Fresh', 'Old'])
  })
})

describe('for_each_node', () => {
  const notes: NoteRow[] = [['Alpha', 'first text'], ['Beta', '   '], ['Gamma', null], ['Delta', 'mentions ALPHA']]

  it.each<[string, string | undefined, string[]]>([
    ['no filter takes every note', undefined, ['n1', 'n2', 'n3', 'n4']],
    ['"all"', 'all', ['n1', 'n2', 'n3', 'n4']],
    ['"empty" takes absent and blank content', 'empty', ['n2', 'n3']],
    ['"has_content"', 'has_content', ['n1', 'n4']],
    ['a term matches title or content ignoring case', 'alpha', ['n1', 'n4']],
  ])('%s', async (_case, filter, ids) => {
    const h = graphOf(notes)
    const result = await h.run('for_each_node', { action: 'set', template: '{title}', ...(filter ? { filter } : {}) })
    expect(result).toBe(`Updated ${ids.length} nodes with template`)
    expect(contentWrites(h).map(([id]) => id)).toEqual(ids)
  })

  it('answers when no note matches', async () => {
    const h = graphOf(notes)
    expect(await h.run('for_each_node', { action: 'set', template: 'x', filter: 'zzz' })).toBe('No nodes match filter "zzz"')
    expect(contentWrites(h)).toEqual([])
  })

  it('refuses a call without a template instead of emptying every note', async () => {
    const h = graphOf(notes)
    expect(await h.run('for_each_node', {})).toBe('Error: template required')
    expect(contentWrites(h)).toEqual([])
  })

  it('fills every placeholder, numbering the selected notes from 1', async () => {
    const h = graphOf([['A', null], ['B', null], ['C', 'costs $1 $&']])
    await h.run('for_each_node', { action: 'set', template: '{title}|{content}|{n}|{n^2}|{n+1}|{n-1}|{n*2}' })
    expect(contentWrites(h).at(-1)).toEqual(['n3', 'C|costs $1 $&|3|9|4|2|6'])
  })

  it('"append" puts the filled text after the old content and a blank line', async () => {
    const h = graphOf([['A', 'old'], ['B', null]])
    expect(await h.run('for_each_node', { action: 'append', template: 'No. {n}' })).toBe('Updated 2 nodes with template')
    expect(contentWrites(h)).toEqual([
      ['n1', 'old\n\nNo. 1'],
      ['n2', '\n\nNo. 2'],
    ])
  })

  describe('with the model', () => {
    let stub: StubProvider
    beforeEach(() => {
      stub = new StubProvider('ollama')
      providerRegistry.register(stub)
      providerRegistry.setActiveProvider('ollama')
    })
    afterAll(() => providerRegistry.register(new OllamaProvider()))

    it.each<[string, string, NoteRow, string]>([
      ['a template naming the title is the prompt', 'What is {title}? 100 words max', ['Rust', 'lang'], 'What is Rust? 100 words max'],
      ['the content is added when the template names neither', 'Shorten it', ['Rust', 'a language'],
        'Shorten it\n\nContent:\na language'],
      ['a note without content is named', 'Be brief', ['Rust', null], 'Write about "Rust". Be brief'],
      ['{n} alone is filled but adds the content', 'Item {n}', ['Rust', 'x'], 'Item 1\n\nContent:\nx'],
    ])('%s', async (_case, template, note, prompt) => {
      const h = graphOf([note])
      stub.generateWith = async () => ({ content: 'Written\\nby model' })
      expect(await h.run('for_each_node', { action: 'llm', template })).toBe('Processed 1/1 nodes with LLM')
      expect(stub.generated).toEqual([{ prompt, system: 'Write about "Rust" only. No preamble.' }])
      expect(contentWrites(h)).toEqual([['n1', 'Written\nby model']])
    })

    it('logs a failed request and goes on; a blank reply is not counted', async () => {
      const h = graphOf(['A', 'B', 'C'])
      const replies: Record<string, () => Promise<{ content: string }>> = {
        A: async () => ({ content: '  ' }),
        B: async () => {
          throw new Error('model went away')
        },
        C: async () => ({ content: 'About C' }),
      }
      stub.generateWith = (r: GenerateRequest) => replies[/"(.)"/.exec(r.system!)![1]!]!()
      expect(await h.run('for_each_node', { action: 'llm', template: '{title}' })).toBe('Processed 1/3 nodes with LLM')
      expect(contentWrites(h)).toEqual([['n3', 'About C']])
      expect(h.logs.slice(1, -1)).toEqual([
        '> Processing "A"...',
        '> Processing "B"...',
        '> Error processing "B": model went away',
        '> Processing "C"...',
      ])
    })
  })
})

describe('research_topic', () => {
  let stub: StubProvider
  let asked: number[]
  // Answers each request with as many fresh subtopics as it asks for, unless a test scripts more.
  let script: ((request: GenerateRequest, k: number) => string) | null
  let serial: number

  beforeEach(() => {
    stub = new StubProvider('ollama')
    providerRegistry.register(stub)
    providerRegistry.setActiveProvider('ollama')
    asked = []
    script = null
    serial = 0
    stub.generateWith = async (request) => {
      const k = Number(/List exactly (\d+) /.exec(request.prompt)![1])
      asked.push(k)
      if (script) return { content: script(request, k) }
      const items = Array.from({ length: k }, () => ({ title: `Sub ${++serial}`, content: `About ${serial}` }))
      return { content: `Here you are:\n${JSON.stringify(items)}\nDone.` }
    }
  })
  afterEach(() => llmQueue.cancel())
  afterAll(() => providerRegistry.register(new OllamaProvider()))

  it('asks for 20, 20 and 5 subtopics for 45 in batches of 20', async () => {
    const h = graphOf([])
    expect(await h.run('research_topic', { topic: 'Rome', target_count: 45, batch_size: 20 })).toBe(
      'Created 45 nodes about "Rome"',
    )
    expect(asked).toEqual([20, 20, 5])
    expect(h.logs.slice(1, 4)).toEqual([
      '> Researching "Rome" - target: 45 nodes in 3 batches',
      '> Batch 1/3: generating 20 subtopics...',
      '> Batch 1: created 20 nodes (total: 20)',
    ])
    expect(stub.generated[0]).toEqual({
      prompt:
        'List exactly 20 specific subtopics about "Rome".\n' +
        'Return ONLY a JSON array of objects with "title" and "content" keys.\n' +
        'Each content should be 2-3 sentences.\n' +
        'Be specific and diverse - cover different aspects.\n' +
        '\n' +
        'Example format:\n' +
        '[{"title": "Subtopic Name", "content": "Brief description..."}]',
      system: 'You are a research assistant. Return only valid JSON, no markdown.',
    })
    // 45 notes lie in 7 columns.
    expect(placed(h)[7]).toEqual([centre.x, centre.y + 180])
  })

  it('names the last 50 titles made, in lower case, as already covered', async () => {
    const h = graphOf([])
    await h.run('research_topic', { topic: 'Rome', target_count: 70, batch_size: 60 })
    const covered = Array.from({ length: 50 }, (_, i) => `sub ${i + 11}`).join(', ')
    expect(stub.generated[1]!.prompt).toContain(
      `Be specific and diverse - cover different aspects.\nAVOID these already covered: ${covered}\n\nExample format:`,
    )
  })

  it.each<[string, Record<string, unknown>, string]>([
    ['no target asks for 100 in batches of 20', {}, 'target: 100 nodes in 5 batches'],
    ['a target above the cap asks for 2000', { target_count: 5000, batch_size: 1000 }, 'target: 2000 nodes in 2 batches'],
    ['batch 0 takes 20', { target_count: 30, batch_size: 0 }, 'target: 30 nodes in 2 batches'],
  ])('%s', async (_case, args, logged) => {
    const h = graphOf([])
    script = () => '[]'
    await h.run('research_topic', { topic: 'Rome', ...args })
    expect(h.logs[1]).toBe(`> Researching "Rome" - ${logged}`)
  })

  it('skips titles it made already, ignoring case, and stops at the target', async () => {
    const h = graphOf([])
    const replies = [
      '[{"title": "Forum", "content": "Square\\\\nof Rome"}, {"title": "Senate"}]',
      '[{"title": "FORUM"}, {"title": "Baths"}, {"title": "Walls"}, {"title": "Roads"}]',
    ]
    script = () => replies.shift() ?? '[]'
    expect(await h.run('research_topic', { topic: 'Rome', target_count: 4, batch_size: 2 })).toBe(
      'Created 4 nodes about "Rome"',
    )
    expect(asked).toEqual([2, 2])
    expect(created(h).map((n) => [n.title, n.markdown_content])).toEqual([
      ['Forum', 'Square\nof Rome'],
      ['Senate', ''],
      ['Baths', ''],
      ['Walls', ''],
    ])
    expect(placed(h)).toEqual([[512, 384], [762, 384], [512, 564], [762, 564]])
  })

  it('logs a batch that fails and goes on with the next, keeping what it made', async () => {
    const h = graphOf([])
    const replies: (string | Error)[] = [
      'Sorry, [that is not] a list',
      'No list today.',
      '[{"title": "Kept"}, {"content": "no title"}, {"title": "Lost"}]',
      new Error('connection refused'),
      '[{"title": "Last"}]',
    ]
    stub.generateWith = async () => {
      const next = replies.shift()!
      if (next instanceof Error) throw next
      return { content: next }
    }
    expect(await h.run('research_topic', { topic: 'Rome', target_count: 5, batch_size: 1 })).toBe(
      'Created 2 nodes about "Rome"',
    )
    expect(h.logs.filter((l) => l.startsWith('> Batch') && !l.includes('generating'))).toEqual([
      '> Batch 1: failed to parse response',
      '> Batch 2: created 0 nodes (total: 0)',
      '> Batch 3 error: subtopic 2 has no title',
      '> Batch 4 error: connection refused',
      '> Batch 5: created 1 nodes (total: 2)',
    ])
  })

  it('refuses a call without a topic', async () => {
    const h = graphOf([])
    expect(await h.run('research_topic', { target_count: 5 })).toBe('Error: topic required')
    expect(stub.generated).toEqual([])
  })
})

describe('auto_layout', () => {
  it('answers when there is nothing to lay out', async () => {
    expect(await graphOf([]).run('auto_layout', { layout: 'grid' })).toBe('No nodes to layout')
  })

  const r8 = (8 * 250) / (2 * Math.PI)
  it.each<[string, string, number, Record<string, number[]>]>([
    ['a circle of 3 has radius 300, the first note above the centre, then clockwise', 'circle', 3, {
      n1: [600, 100],
      n2: [600 + 300 * Math.cos(Math.PI / 6), 550],
      n3: [600 - 300 * Math.cos(Math.PI / 6), 550],
    }],
    ['a circle of 8 grows its radius', 'circle', 8, { n1: [600, 400 - r8], n3: [600 + r8, 400], n5: [600, 400 + r8] }],
    ['a star of 1 is its centre', 'star', 1, { n1: [600, 400] }],
    ['a star of 5 rings the first note', 'star', 5, {
      n1: [600, 400], n2: [600, 100], n3: [900, 400], n4: [600, 700], n5: [300, 400],
    }],
    ['horizontal', 'horizontal', 3, { n1: [100, 100], n2: [350, 100], n3: [600, 100] }],
    ['vertical', 'vertical', 3, { n1: [100, 100], n2: [100, 280], n3: [100, 460] }],
    ['a grid of 5 has 3 columns', 'grid', 5, {
      n1: [100, 100], n2: [350, 100], n3: [600, 100], n4: [100, 280], n5: [350, 280],
    }],
  ])('%s', async (_case, layout, count, expected) => {
    const h = graphOf(Array.from({ length: count }, (_, i) => `T${i}`))
    expect(await h.run('auto_layout', { layout })).toBe(`Arranged ${count} nodes in ${layout} layout`)
    const at = moves(h)
    for (const [id, [x, y]] of Object.entries(expected)) {
      expect(at[id]![0]).toBeCloseTo(x!, 6)
      expect(at[id]![1]).toBeCloseTo(y!, 6)
    }
  })

  it('lays out a grid for a word it does not know, and names the word', async () => {
    const h = graphOf(['A', 'B'])
    expect(await h.run('auto_layout', { layout: 'spiral' })).toBe('Arranged 2 nodes in spiral layout')
    expect(moves(h)).toEqual({ n1: [100, 100], n2: [350, 100] })
  })

  it.each<[string, string[], string, string[]]>([
    ['"-numeric" puts higher numbers first', ['Item 1', 'Item 10', 'Item 2'], '-numeric', ['Item 10', 'Item 2', 'Item 1']],
    ['"numeric" counts a title without digits as 0', ['B 3', 'none', 'A 2'], 'number', ['none', 'A 2', 'B 3']],
    ['"alphabetical" compares by locale', ['beta', 'Alpha', 'gamma'], 'alphabetical', ['Alpha', 'beta', 'gamma']],
    ['"reverse" is "-alphabetical"', ['beta', 'Alpha', 'gamma'], 'reverse', ['gamma', 'beta', 'Alpha']],
    ['"-title" is descending', ['beta', 'Alpha', 'gamma'], '-title', ['gamma', 'beta', 'Alpha']],
    ['descending keeps equal notes in their order', ['x 1', 'y 2', 'z 1'], '-numeric', ['y 2', 'x 1', 'z 1']],
    ['an unknown key keeps the order', ['c', 'a', 'b'], 'size', ['c', 'a', 'b']],
  ])('%s', async (_case, titles, sort, order) => {
    const h = graphOf(titles)
    await h.run('auto_layout', { layout: 'horizontal', sort })
    const byX = h.graph.nodes.slice().sort((a, b) => a.canvas_x - b.canvas_x)
    expect(byX.map((n) => n.title)).toEqual(order)
  })

  it('"force" without a force layout answers so and moves nothing', async () => {
    const h = graphOf(['A'])
    expect(await h.run('auto_layout', { layout: 'force' }, { applyForceLayout: undefined })).toBe(
      'Force-directed layout is not available in this context',
    )
    expect(moves(h)).toEqual({})
  })

  it('"force" hands the cards and links over and moves the notes that come back', async () => {
    const h = toolHarness((g) => {
      g.addNode({ id: 'a', title: 'A', canvas_x: 5, canvas_y: 6, width: 0, height: 0 })
      g.addNode({ id: 'b', title: 'B', canvas_x: 7, canvas_y: 8, width: 300, height: 90 })
      g.addEdge('a', 'b')
    })
    const given: Parameters<ForceLayoutRunner>[] = []
    const runner: ForceLayoutRunner = async (...args) => {
      given.push(args)
      return new Map([['b', { x: 40, y: 50 }]])
    }
    expect(await h.run('auto_layout', { layout: 'force' }, { applyForceLayout: runner })).toBe(
      'Arranged 1 nodes using force-directed layout',
    )
    expect(given).toEqual([[
      [{ id: 'a', x: 5, y: 6, width: 200, height: 120 }, { id: 'b', x: 7, y: 8, width: 300, height: 90 }],
      [{ source: 'a', target: 'b' }],
      { centerX: 600, centerY: 400, iterations: 300 },
    ]])
    expect(moves(h)).toEqual({ b: [40, 50] })
  })

  it('"force" with the canvas\'s own layout moves every note', async () => {
    const h = graphOf(['A', 'B', 'C'])
    h.graph.addEdge('n1', 'n2')
    expect(await h.run('auto_layout', { layout: 'force' }, { applyForceLayout })).toBe(
      'Arranged 3 nodes using force-directed layout',
    )
    expect(Object.keys(moves(h))).toEqual(['n1', 'n2', 'n3'])
  })

  it('over the real store a refused move ends the call with the store\'s error', async () => {
    const { native, store } = await startStore((n) => {
      n.addNode({ title: 'A' })
      n.addNode({ title: 'B' })
    })
    native.handle('update_node_position', () => {
      throw 'Database error: database is locked'
    })
    expect(await toolRegistry.execute('auto_layout', { layout: 'grid' }, realToolContext(store))).toBe(
      'Error executing auto_layout: Database error: database is locked',
    )
  })
})
