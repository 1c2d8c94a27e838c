// The orchestrator over an in-memory canvas (the MCP tests' fake graph behind the real canvas store
// adapter), a scripted model, the real layered layout, the real task list store and the fake
// native for the web search.
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { ref } from 'vue'
import type { Node, WebSearchResult } from '../../src/bridge/contracts'
import { createCanvasStoreAdapter, type CanvasStoreSource } from '../../src/panels/createAssistantStore'
import { useAgentTasksStore } from '../../src/panels/agentTasks'
import { usePlanState } from '../../src/panels/usePlanState'
import {
  candidateParents,
  chooseParents,
  optionLetter,
  placeTrees,
  useLLMToolExecutor,
  type LayoutItem,
  type LLMToolExecutorOptions,
  type ParentChoice,
} from '../../src/panels/useLLMToolExecutor'
import { writeSecret } from '../../src/settings/secrets'
import { memoryStorage } from '../../src/settings/storage'
import { recordContentUndo, setContentUndoSink, type ContentUndoItem } from '../../src/stores/contentUndo'
import { useThemesStore } from '../../src/stores/themes'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../fakeNative'
import { fakeGraph, type FakeGraph } from './mcp/fakeMcpAdapter'

type Reply = string | Error
/** A model that answers each prompt from the script and keeps the prompts. */
function scriptedModel(answer: (prompt: string, index: number) => Reply) {
  const prompts: string[] = []
  return {
    prompts,
    async generate(prompt: string): Promise<string> {
      prompts.push(prompt)
      const reply = answer(prompt, prompts.length - 1)
      if (reply instanceof Error) throw reply
      return reply
    },
  }
}

/** Answers in order; a prompt past the script is a fault of the code under test. */
const inOrder = (...replies: Reply[]) => (prompt: string, i: number) =>
  i < replies.length ? replies[i]! : new Error(`unexpected request: ${prompt}`)

interface Rig {
  graph: FakeGraph
  logs: string[]
  model: ReturnType<typeof scriptedModel>
  selection: string[]
  isRunning: { value: boolean }
  tasks: { value: unknown[] }
  agentTasks: ReturnType<typeof useAgentTasksStore>
  run(name: string, args?: unknown): Promise<string | null>
  /** The positions written, in order. */
  moves(): [string, number, number][]
}

function rig(
  prepare: (graph: FakeGraph) => void,
  answer: (prompt: string, index: number) => Reply = inOrder(),
  over: Partial<LLMToolExecutorOptions> = {},
): Rig {
  const graph = fakeGraph()
  prepare(graph)
  const a = graph.adapter
  const selection: string[] = []
  const source: CanvasStoreSource = {
    get filteredNodes() {
      return a.getFilteredNodes()
    },
    get filteredEdges() {
      return a.getFilteredEdges()
    },
    get filteredStorylines() {
      return a.getFilteredStorylines()
    },
    get selectedNodeIds() {
      return selection
    },
    get currentWorkspaceId() {
      return graph.current
    },
    createNode: (input) => a.createNode(input),
    deleteNode: (id) => a.deleteNode(id),
    deleteEdge: (id) => a.deleteEdge(id),
    updateNodeContent: (id, content) => a.updateNodeContent(id, content),
    updateNodeTitle: (id, title) => a.updateNodeTitle(id, title),
    updateNodePosition: (id, x, y) => a.updateNodePosition(id, x, y),
    updateNodeColor: (id, color) => a.updateNodeColor(id, color),
    updateEdgeColor: (id, color) => a.updateEdgeColor(id, color),
    updateEdgeLabel: (id, label) => a.updateEdgeLabel(id, label),
    createEdge: (input) => a.createEdge(input),
    updateNodeTags: (id, tags) => a.updateNodeTags(id, tags),
    createStoryline: (title, description) => a.createStoryline(title, description),
    addNodeToStoryline: (storylineId, nodeId) => a.addNodeToStoryline(storylineId, nodeId),
  }
  const logs: string[] = []
  const model = scriptedModel(answer)
  const isRunning = ref(true)
  const tasks = ref<unknown[]>([])
  const agentTasks = useAgentTasksStore()
  const executor = useLLMToolExecutor({
    llmQueue: model,
    callOllama: async () => {
      throw new Error('callOllama is not for the orchestrator')
    },
    store: createCanvasStoreAdapter(source, () => null),
    themesStore: useThemesStore(),
    planState: usePlanState(),
    tasks,
    agentTasksStore: agentTasks,
    memoryStorage,
    log: (line) => void logs.push(line),
    pushContentUndo: () => {},
    pushContentsUndo: () => {},
    isRunning,
    ...over,
  })
  return {
    graph,
    logs,
    model,
    selection,
    isRunning,
    tasks,
    agentTasks,
    run: (name, args = {}) => executor.executeLLMTool(name, args),
    moves: () => graph.callsOf('updateNodePosition') as [string, number, number][],
  }
}

/** Notes of the given ids (titles "Title {id}"), each with its fields. */
function addNotes(graph: FakeGraph, notes: [string, Partial<Node>?][]): void {
  for (const [id, fields] of notes) graph.addNode({ id, title: `Title ${id}`, ...fields })
}

const positions = (graph: FakeGraph) =>
  Object.fromEntries(graph.nodes.map((n) => [n.id, [n.canvas_x, n.canvas_y]]))

let native: FakeNative
beforeEach(() => {
  setActivePinia(createPinia())
  native = installFakeNative()
})
afterEach(async () => {
  uninstallFakeNative()
  setContentUndoSink(null)
  // The page's secret store outlives a test.
  await writeSecret('kavex_search_api_key', '')
})

describe('routing', () => {
  it.each(['no_such_tool', 'constructor', 'toString', '__proto__', ''])('%j is no tool of the orchestrator', async (name) => {
    const r = rig((g) => addNotes(g, [['a']]))
    expect(await r.run(name, {})).toBeNull()
    expect(r.model.prompts).toEqual([])
    expect(r.graph.calls).toEqual([])
  })

  it('hands an action-table name to its action, with the workspace the store reports', async () => {
    const r = rig((g) => {
      g.current = 'ws-1'
    })
    expect(await r.run('remember', '{"message":"Paris is the capital"}')).toBe(
      'Remembered for this workspace: Paris is the capital',
    )
    expect(memoryStorage.getMemories('ws-1')).toEqual(['Paris is the capital'])
    expect(memoryStorage.getMemories('default')).toEqual([])
  })

  it('hands on the stop: a colouring action sees the running flag', async () => {
    const r = rig((g) => addNotes(g, [['a'], ['b']]), inOrder('[{"category":"x","color":"#ef4444"}]'))
    r.isRunning.value = false
    expect(await r.run('smart_color', { instruction: 'x red' })).toBe('Stopped. Colored 0/2 nodes.')
    expect(r.graph.callsOf('updateNodeColor')).toEqual([])
  })

  it('makes every note change of one call a single undo step', async () => {
    const pushed: ContentUndoItem[][] = []
    setContentUndoSink({ pushContentsUndo: (items) => void pushed.push(items) })
    const r = rig((g) => {
      addNotes(g, [['a'], ['b'], ['c']])
      // A store that rewrites a note as it moves records the old text, as the nodes store does.
      const move = g.adapter.updateNodePosition
      g.adapter.updateNodePosition = async (id, x, y) => {
        recordContentUndo({ nodeId: id, content: null, title: `Title ${id}` })
        await move(id, x, y)
      }
    }, inOrder('left, right', '1. left\n2. right\n3. left'))
    expect(await r.run('smart_move', { instruction: 'two sides' })).toBe('Moved 3 nodes into 2 groups')
    expect(pushed).toEqual([['a', 'c', 'b'].map((id) => ({ nodeId: id, content: null, title: `Title ${id}` }))])
  })
})

describe('smart_move', () => {
  const five: [string, Partial<Node>?][] = [['car'], ['dog'], ['truck'], ['rock'], ['cat']]

  it('puts each category in a column, in the order its first note comes', async () => {
    const r = rig((g) => addNotes(g, five), inOrder('animals, cars', '1. cars\n2. animals\n3. cars\n4. NONE\n5. animals'))
    expect(await r.run('smart_move', { instruction: 'animals and cars' })).toBe('Moved 5 nodes into 3 groups')
    expect(r.moves()).toEqual([
      ['car', 100, 100],
      ['truck', 100, 280],
      ['dog', 350, 100],
      ['cat', 350, 280],
      ['rock', 600, 100],
    ])
    expect(r.model.prompts[0]).toBe('Extract category names from: "animals and cars"\nList ONLY categories separated by comma:')
    expect(r.logs[0]).toBe('> Smart move: 5 nodes (batch classification)')
  })

  it('splits into left and right when the instruction names fewer than two categories, the rest in a third column', async () => {
    const r = rig((g) => addNotes(g, five.slice(0, 3)), inOrder('stuff', '1. left\n2. right\n3. maybe'))
    expect(await r.run('smart_move', 'not an object')).toBe('Moved 3 nodes into 3 groups')
    expect(r.model.prompts[0]).toContain('Extract category names from: ""')
    expect(r.logs).toContain('> Categories: left, right')
    expect(r.moves()).toEqual([
      ['car', 100, 100],
      ['dog', 350, 100],
      ['truck', 600, 100],
    ])
  })

  it('still places every note after a stop, the notes left unclassified under "other"', async () => {
    const ids = Array.from({ length: 16 }, (_, i) => `n${String(i).padStart(2, '0')}`)
    const r: Rig = rig(
      (g) => addNotes(g, ids.map((id) => [id])),
      (prompt, i) => {
        if (i === 0) return 'alpha, beta'
        if (i === 1) {
          r.isRunning.value = false // the user stops while the first batch is under way
          return ids.slice(0, 15).map((_, k) => `${k + 1}. alpha`).join('\n')
        }
        return new Error(`unexpected request: ${prompt}`)
      },
    )
    expect(await r.run('smart_move', { instruction: 'alpha or beta' })).toBe('Moved 16 nodes into 2 groups')
    expect(r.model.prompts).toHaveLength(2)
    expect(r.logs).toContain('> Stopped after 1/2 batches')
    expect(r.moves()).toHaveLength(16)
    expect(r.moves().at(-1)).toEqual(['n15', 350, 100])
  })

  it('moves nothing without notes', async () => {
    const r = rig(() => {})
    expect(await r.run('smart_move', { instruction: 'x' })).toBe('No nodes to move')
    expect(r.model.prompts).toEqual([])
  })
})

describe('smart_connect', () => {
  it('chains the notes of every group, "other" included', async () => {
    const r = rig(
      (g) => {
        addNotes(g, [['cat'], ['bmw'], ['dog', { markdown_content: 'a good boy #animals' }], ['rock'], ['audi'], ['cow']])
        // Already linked: the store hands the edge back, and it counts.
        g.addEdge('cat', 'dog')
      },
      inOrder('1. animals\n2. cars\n3. NONE\n4. cars\n5. animals'),
    )
    expect(await r.run('smart_connect', { groups: 'animals, cars' })).toBe('Created 3 edges in 3 groups')
    expect(r.graph.callsOf('createEdge')).toEqual([
      [{ source_node_id: 'cat', target_node_id: 'dog' }],
      [{ source_node_id: 'dog', target_node_id: 'cow' }],
      [{ source_node_id: 'bmw', target_node_id: 'audi' }],
    ])
    expect(r.graph.edges).toHaveLength(3)
    // The tagged note costs no request: the batch holds the other five.
    expect(r.model.prompts).toHaveLength(1)
    expect(r.model.prompts[0]).toContain('5. "Title cow"')
  })

  it('links everything as one chain when the groups text names no category', async () => {
    const r = rig((g) => addNotes(g, [['a'], ['b'], ['c']]))
    expect(await r.run('smart_connect', {})).toBe('Created 2 edges in 1 groups')
    expect(r.model.prompts).toEqual([])
  })

  it('needs two notes', async () => {
    const r = rig((g) => addNotes(g, [['a']]))
    expect(await r.run('smart_connect', { groups: 'x, y' })).toBe('Need at least 2 nodes')
    expect(r.graph.calls).toEqual([])
  })

  it('fails with the store when it refuses an edge, keeping the edges made before', async () => {
    const r = rig(
      (g) => {
        addNotes(g, [['a'], ['b'], ['c']])
        const create = g.adapter.createEdge
        let made = 0
        g.adapter.createEdge = async (input) => {
          if (++made === 2) throw new Error('Database error: disk I/O error')
          return create(input)
        }
      },
    )
    await expect(r.run('smart_connect', {})).rejects.toThrow('Database error: disk I/O error')
    expect(r.graph.edges.map((e) => [e.source_node_id, e.target_node_id])).toEqual([['a', 'b']])
  })
})

describe('smart_layout', () => {
  it('leaves a single note where it is, without a request', async () => {
    const r = rig((g) => addNotes(g, [['a', { canvas_x: 37, canvas_y: -12 }]]))
    expect(await r.run('smart_layout')).toBe('Arranged 1 nodes in 0 trees')
    expect(positions(r.graph)).toEqual({ a: [37, -12] })
    expect(r.model.prompts).toEqual([])
    expect(r.logs).toEqual(['> Smart layout: 1 nodes', '> 0 parents from the graph, 0 for the model', '> Arranged 1 nodes in 0 trees'])
  })

  it('puts unlinked notes in a grid of ceil(sqrt(3n)) columns from the origin', async () => {
    const r = rig((g) =>
      addNotes(g, [
        ['a', { canvas_x: 500, canvas_y: 90 }],
        ['b', { canvas_x: 40, canvas_y: 300, width: 260 }],
        ['c', { canvas_x: 900, canvas_y: 700, height: 150 }],
        ['d', { canvas_x: 100, canvas_y: 100, width: 0, height: 0 }],
        ['e', { canvas_x: 60, canvas_y: 800 }],
      ]),
    )
    expect(await r.run('smart_layout')).toBe('Arranged 5 nodes in 0 trees')
    // Four columns; cells 260 + 40 wide and 150 + 40 high.
    expect(positions(r.graph)).toEqual({ a: [40, 90], b: [340, 90], c: [640, 90], d: [940, 90], e: [40, 280] })
  })

  it('makes the note whose id sorts first the parent of two alike linked notes', async () => {
    const r = rig((g) => {
      addNotes(g, [
        ['b', { canvas_x: 10, canvas_y: 10 }],
        ['a', { canvas_x: 400, canvas_y: 300 }],
      ])
      g.addEdge('b', 'a')
    })
    expect(await r.run('smart_layout')).toBe('Arranged 2 nodes in 1 trees')
    // Boxes 100 high, layers 60 apart.
    expect(positions(r.graph)).toEqual({ a: [10, 10], b: [10, 170] })
    expect(r.logs).toContain('> 1 parents from the graph, 0 for the model')
  })

  it('centres a parent over its children and puts loose notes 160 below the trees', async () => {
    const r = rig((g) => {
      addNotes(g, [
        ['hub', { canvas_x: 500, canvas_y: 400 }],
        ['k1', { canvas_x: 300, canvas_y: 700 }],
        ['k2', { canvas_x: 900, canvas_y: 650 }],
        ['zed', { canvas_x: 50, canvas_y: 900 }],
      ])
      g.addEdge('hub', 'k1')
      g.addEdge('k2', 'hub')
    })
    expect(await r.run('smart_layout')).toBe('Arranged 4 nodes in 1 trees')
    // Children 200 wide, 24 apart; the loose note's row starts at 560 + 100 + 160.
    expect(positions(r.graph)).toEqual({ hub: [162, 400], k1: [50, 560], k2: [274, 560], zed: [50, 820] })
  })

  it('ranks the kinds with one request and asks the model only for notes with two candidates', async () => {
    const r = rig(
      (g) => {
        addNotes(g, [
          ['e', { title: 'Battle', node_type: 'event', canvas_x: 0, canvas_y: 0 }],
          ['p', { title: 'General', node_type: 'person', canvas_x: 300, canvas_y: 0 }],
          ['t', { title: 'War', node_type: 'topic', canvas_x: 600, canvas_y: 0 }],
          ['x', { title: 'Parade', node_type: 'Event', canvas_x: 900, canvas_y: 0 }],
        ])
        g.addEdge('t', 'p')
        g.addEdge('p', 'e')
        g.addEdge('e', 't')
      },
      inOrder('Topic, Person\nevent, war, event', '1: (a) because'),
    )
    expect(await r.run('smart_layout', { instruction: 'wars on top' })).toBe('Arranged 4 nodes in 1 trees')
    expect(r.model.prompts).toEqual([
      [
        'These kinds of notes form a knowledge graph. Order the kinds from broadest (top of a hierarchy) to most specific. The user asks: wars on top.',
        '',
        '- event: Battle',
        '- person: General',
        '- topic: War',
        '- Event: Parade',
        '',
        'Respond with ONLY the kind names, broadest first, separated by commas:',
      ].join('\n'),
      [
        'For each note, choose the option it belongs under in a hierarchy. Prefer the most specific option that fits. The user asks: wars on top.',
        '',
        '1. "Battle" under: a) "General" b) "War"',
        '',
        'Respond with ONLY one line per note, like:',
        '1: a',
        '2: c',
      ].join('\n'),
    ])
    expect(r.logs).toEqual([
      '> Smart layout: 4 nodes',
      // The kind stored with a capital never matches the lower-cased reply: it keeps its place after the rest.
      '> Kinds, broad to specific: topic > person > event > Event',
      '> 1 parents from the graph, 1 for the model',
      '> Choosing parents for 1/1 nodes',
      '> Arranged 4 nodes in 1 trees',
    ])
    // War > General > Battle down one column; Parade, loose, below.
    expect(positions(r.graph)).toEqual({ t: [0, 0], p: [0, 160], e: [0, 320], x: [0, 580] })
  })

  it('offers a note at most 26 options, lettered a to z', async () => {
    const roots = Array.from({ length: 30 }, (_, i) => `r${String(i).padStart(2, '0')}`)
    const r = rig(
      (g) => {
        addNotes(g, [['leaf', { node_type: 'leaf' }], ...roots.map((id): [string, Partial<Node>] => [id, { node_type: 'root' }])])
        for (const id of roots) g.addEdge('leaf', id)
      },
      inOrder('root, leaf', '1: z'),
    )
    expect(await r.run('smart_layout')).toBe('Arranged 31 nodes in 1 trees')
    const line = r.model.prompts[1]!.split('\n')[2]!
    expect(line.startsWith('1. "Title leaf" under: a) "Title r00" b) "Title r01"')).toBe(true)
    expect(line.endsWith('z) "Title r25"')).toBe(true)
    expect(line).not.toContain('r26')
    const leaf = r.graph.nodes.find((n) => n.id === 'leaf')!
    const chosen = r.graph.nodes.find((n) => n.id === 'r25')!
    expect(leaf.canvas_y).toBe(chosen.canvas_y + 160)
  })

  it('arranges only the visible notes of the selection', async () => {
    const r = rig((g) => {
      addNotes(g, [
        ['a', { canvas_x: 100, canvas_y: 100 }],
        ['b', { canvas_x: 700, canvas_y: 500 }],
        ['c', { canvas_x: 300, canvas_y: 300 }],
        ['hidden', { canvas_x: 0, canvas_y: 0, workspace_id: 'elsewhere' }],
      ])
      g.addEdge('a', 'b')
    })
    r.selection.push('b', 'c', 'hidden')
    expect(await r.run('smart_layout')).toBe('Arranged 2 nodes in 0 trees')
    // The link to the unselected note does not count; the two form a grid from (300, 300).
    expect(positions(r.graph)).toEqual({ a: [100, 100], b: [300, 300], c: [540, 300], hidden: [0, 0] })
  })

  it.each([
    ['the kinds request', [new Error('Ollama request failed: 500'), '1: a']],
    ['a parents request', ['topic, person', new Error('Ollama request failed: 500')]],
  ])('moves nothing when %s fails', async (_what, replies) => {
    const r = rig((g) => {
      addNotes(g, [
        ['t1', { node_type: 'topic' }],
        ['t2', { node_type: 'topic' }],
        ['p', { node_type: 'person' }],
      ])
      g.addEdge('p', 't1')
      g.addEdge('p', 't2')
    }, inOrder(...(replies as Reply[])))
    const text = 'Smart layout failed, nothing was moved: Ollama request failed: 500'
    expect(await r.run('smart_layout')).toBe(text)
    expect(r.logs.at(-1)).toBe(`> ${text}`)
    expect(r.moves()).toEqual([])
  })

  it('says so when there is nothing to arrange', async () => {
    const r = rig(() => {})
    expect(await r.run('smart_layout')).toBe('No nodes to arrange')
  })
})

describe('smart_layout pieces', () => {
  const item = (id: string, kind = 'note'): LayoutItem => ({ id, title: id, kind, width: 200, height: 120, x: 0, y: 0 })

  it('candidates: broader neighbours only, the most specific first, edges leaving the arrangement ignored', () => {
    // topic > person; "m" and "n" are persons of degree 3 and 1.
    const items = [item('t', 'topic'), item('m', 'person'), item('n', 'person'), item('q', 'person'), item('s', 'note')]
    const edges = [
      ['m', 't'], ['m', 'n'], ['m', 'q'], ['s', 'm'], ['s', 'n'], ['s', 't'], ['s', 's'], ['s', 'outside'], ['q', 'm'],
    ].map(([source_node_id, target_node_id]) => ({ source_node_id: source_node_id!, target_node_id: target_node_id! }))
    const candidates = candidateParents(items, edges, ['topic', 'person'])
    expect(Object.fromEntries(candidates)).toEqual({
      t: [],
      m: ['t'],
      n: ['m'],
      q: ['m'],
      // An unranked kind ranks after all: n (degree 2) before t (degree 2, id later), then m (degree 4).
      s: ['n', 't', 'm'],
    })
  })

  it('letters', () => {
    expect([0, 1, 25].map(optionLetter)).toEqual(['a', 'b', 'z'])
  })

  const three = (id: string): ParentChoice => ({ item: item(id), options: ['x', 'y', 'z'].map((o) => item(`${id}${o}`)) })

  it.each([
    ['3) (b)', 'y'],
    ['3 - B', 'y'],
    ['  3 :  (C) since it fits', 'z'],
    ['3.a', 'x'],
    ['3: d', 'x'], // past the options: the first stays
    ['**3**: b', 'x'],
    ['3 b', 'x'],
    ['4: b', 'x'], // no fourth note
  ])('reads the reply line %j as the third note\'s option %s', async (line, option) => {
    const model = scriptedModel(inOrder(`1: b\n${line}`))
    const parents = await chooseParents(['n1', 'n2', 'n3'].map(three), '', model)
    expect(parents.get('n1')).toBe('n1y')
    expect(parents.get('n3')).toBe(`n3${option}`)
  })

  it('asks for 80 notes a request, numbering each slice from 1', async () => {
    const choices = Array.from({ length: 81 }, (_, i) => three(`n${i}`))
    const model = scriptedModel(inOrder('80: c', '1: b'))
    const logs: string[] = []
    const parents = await chooseParents(choices, '', model, (l) => void logs.push(l))
    expect(logs).toEqual(['> Choosing parents for 80/81 nodes', '> Choosing parents for 81/81 nodes'])
    expect(model.prompts[1]!.split('\n')[2]).toBe('1. "n80" under: a) "n80x" b) "n80y" c) "n80z"')
    expect([parents.get('n0'), parents.get('n79'), parents.get('n80')]).toEqual(['n0x', 'n79z', 'n80y'])
  })

  it('places no tree notes without parents and lays out from the origin', async () => {
    const items = [
      { ...item('a'), x: -50, y: 20 },
      { ...item('b'), x: 10, y: -30 },
    ]
    expect(Object.fromEntries(await placeTrees(items, new Map([['b', 'a']])))).toEqual({
      a: { x: -50, y: -30 },
      b: { x: -50, y: 150 },
    })
  })
})

describe('web_search', () => {
  const results: WebSearchResult[] = [
    { title: 'Kavex', url: 'https://example.org/a', content: 'A graph of notes.' },
    { title: 'Graphs', url: 'https://example.org/b', content: '' },
  ]

  it('answers the results of the native search with the stored key', async () => {
    await writeSecret('kavex_search_api_key', 'tvly-key')
    native.handle('web_search', () => results)
    const r = rig(() => {})
    expect(await r.run('web_search', { query: 'knowledge graphs' })).toBe(
      [
        '## Web Search: "knowledge graphs"',
        '',
        '1. **Kavex**\nA graph of notes.\n[https://example.org/a]',
        '',
        '2. **Graphs**\n\n[https://example.org/b]',
      ].join('\n'),
    )
    expect(native.calls.filter((c) => c.cmd === 'web_search')).toEqual([
      { cmd: 'web_search', args: { query: 'knowledge graphs', apiKey: 'tvly-key' } },
    ])
    expect(r.logs).toEqual(['> Web search: "knowledge graphs"', '> Web search: Found 2 results'])
  })

  it('asks for the key and calls nothing without one', async () => {
    native.handle('web_search', () => results)
    const r = rig(() => {})
    expect(await r.run('web_search', { query: 'x' })).toBe('Web search requires Tavily API key in Settings')
    expect(native.calls.filter((c) => c.cmd === 'web_search')).toEqual([])
    expect(r.logs).toEqual(['> Web search: "x"', '> Web search: No API key'])
  })

  it.each([
    ['a refusal of the command', () => Promise.reject('No search results found'), 'Web search failed: No search results found'],
    ['an empty list', () => [], 'No web results for "x"'],
  ])('words %s', async (_what, handler, expected) => {
    await writeSecret('kavex_search_api_key', 'tvly-key')
    native.handle('web_search', handler as () => WebSearchResult[])
    const r = rig(() => {})
    expect(await r.run('web_search', { query: 'x' })).toBe(expected)
    if (expected.startsWith('Web search failed')) expect(r.logs.at(-1)).toBe(`> ${expected}`)
  })
})

describe('plan and update_task', () => {
  it('writes both task lists from a plan given as JSON text', async () => {
    const r = rig(() => {})
    expect(await r.run('plan', '{"tasks":["Make notes","Link them"]}')).toBe('Created plan with 2 tasks')
    expect(r.tasks.value).toEqual([
      { id: 'task-0', description: 'Make notes', status: 'pending' },
      { id: 'task-1', description: 'Link them', status: 'pending' },
    ])
    expect(r.agentTasks.tasks.map((t) => [t.description, t.status])).toEqual([
      ['Make notes', 'pending'],
      ['Link them', 'pending'],
    ])
    expect(r.logs).toEqual(['--- PLAN ---', '[ ] 1. Make notes', '[ ] 2. Link them', '------------'])
  })

  it.each([{}, { tasks: [] }, { tasks: 'one, two' }, '{not json', 'null'])('refuses a plan without tasks: %j', async (args) => {
    const r = rig(() => {})
    r.tasks.value = [{ id: 'task-0', description: 'kept', status: 'pending' }]
    expect(await r.run('plan', args)).toBe('No tasks provided')
    expect(r.tasks.value).toHaveLength(1)
    expect(r.logs).toEqual([])
  })

  it.each([
    ['done', 'done', 'done', '[x]'],
    ['failed', 'error', 'error', '[!]'],
    ['in_progress', 'running', 'in_progress', '[>]'],
    ['', 'done', 'done', '[x]'], // empty counts as done
  ])('status %j: the entry becomes %s, the task panel %s', async (status, own, shown, mark) => {
    const r = rig(() => {})
    await r.run('plan', { tasks: ['Make notes', 'Link them', 'Lay out'] })
    r.logs.length = 0
    const word = status || 'done'
    expect(await r.run('update_task', JSON.stringify({ task_index: 1, status }))).toBe(`Task 2 updated: pending -> ${word}`)
    expect((r.tasks.value as { status: string }[]).map((t) => t.status)).toEqual(['pending', own, 'pending'])
    expect(r.agentTasks.tasks.map((t) => t.status)).toEqual(['pending', shown, 'pending'])
    expect(r.logs).toEqual([`${mark} Task 2: Link them -> ${word}`])
  })

  it('reports the status the entry had before, reading an index sent as text', async () => {
    const r = rig(() => {})
    await r.run('plan', { tasks: ['Make notes'] })
    await r.run('update_task', { task_index: 0, status: 'in_progress' })
    expect(await r.run('update_task', { task_index: '0' })).toBe('Task 1 updated: running -> done')
  })

  it.each([
    [{ task_index: 3 }, 3],
    [{ task_index: 5 }, 5],
    [{ task_index: -1 }, -1],
    [{ task_index: 1.5 }, 1.5],
    [{}, -1],
    ['{broken', -1],
  ])('refuses the index of %j', async (args, index) => {
    const r = rig(() => {})
    await r.run('plan', { tasks: ['a', 'b', 'c'] })
    const before = JSON.parse(JSON.stringify(r.tasks.value))
    expect(await r.run('update_task', args)).toBe(`Invalid task index: ${index}`)
    expect(r.tasks.value).toEqual(before)
    expect(r.agentTasks.tasks.map((t) => t.status)).toEqual(['pending', 'pending', 'pending'])
  })
})
