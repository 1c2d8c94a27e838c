// Store benchmarks. Each figure is printed beside a floor measured in the same run on the same
// data: the bare work any implementation must do. They report; they never fail on a timing.
import { createPinia, setActivePinia } from 'pinia'
import { it } from 'vitest'
import { reactive, toRaw } from 'vue'
import type { Edge, Node } from '../src/bridge/contracts'
import { invoke } from '../src/bridge/invoke'
import { extractHashtags } from '../src/text/hashtags'
import { useEdgesStore } from '../src/stores/edges'
import { useNodesStore } from '../src/stores/nodes'
import { useUndoManager } from '../src/stores/undo'
import { useWorkspacesStore } from '../src/stores/workspaces'
import { installFakeNative, type FakeNative } from '../tests/fakeNative'

const noteCount = 20_000
const linkCount = 50_000
const workspaceCount = 10
const runs = 5

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!
const quantile = (xs: number[], q: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))]!

function report(name: string, ours: number, floor: number, goal: number, unit = 'ms'): void {
  const ratio = ours / floor
  console.info(
    `${name}: ours ${ours.toFixed(3)} ${unit}, floor ${floor.toFixed(3)} ${unit}, ratio ${ratio.toFixed(2)} (goal <= ${goal})`,
  )
}

async function timed(fn: () => unknown | Promise<unknown>): Promise<number> {
  const start = performance.now()
  await fn()
  return performance.now() - start
}

async function medianOf(
  fn: () => unknown | Promise<unknown>,
  before?: () => void | Promise<void>,
  count = runs,
): Promise<number> {
  const times: number[] = []
  for (let i = 0; i < count + 1; i++) {
    await before?.()
    const t = await timed(fn)
    if (i > 0) times.push(t) // the first run warms up
  }
  return median(times)
}

// Plain text without hashtags: the start-up tag passes then write nothing, as on most notes.
const body = 'Lorem ipsum dolor sit amet, consectetur adipiscing elit. '.repeat(36).slice(0, 2048)
const workspaceIds = [null, ...Array.from({ length: workspaceCount - 1 }, (_, i) => `ws-${i}`)]

function seed(native: FakeNative): { nodes: Node[]; edges: Edge[] } {
  for (const id of workspaceIds) if (id) native.addWorkspace({ id, name: id })
  const nodes: Node[] = []
  for (let i = 0; i < noteCount; i++) {
    nodes.push(
      native.addNode({
        title: `Note ${i}`,
        markdown_content: body,
        workspace_id: workspaceIds[i % workspaceCount]!,
        canvas_x: (i % 200) * 250,
        canvas_y: Math.floor(i / 200) * 150,
      }),
    )
  }
  const edges: Edge[] = []
  for (let i = 0; i < linkCount; i++) {
    // Both ends in one workspace: notes i and i + 10k share i's workspace.
    const s = nodes[i % noteCount]!
    const t = nodes[(i * 7 + workspaceCount * (1 + (i % 97))) % noteCount]!
    if (s.workspace_id !== t.workspace_id || s.id === t.id) continue
    const edge: Edge = {
      id: `e${i}`, source_node_id: s.id, target_node_id: t.id, label: null,
      link_type: i % 3 === 0 ? 'wikilink' : 'related', weight: 1, color: null,
      storyline_id: null, created_at: i, directed: true,
    }
    native.edges.set(edge.id, edge)
    edges.push(edge)
  }
  return { nodes, edges }
}

it('stores', async () => {
  const native = installFakeNative()
  const { edges: allEdges } = seed(native)
  for (const level of ['log', 'debug', 'info', 'warn'] as const) {
    if (level !== 'info') console[level] = () => {}
  }

  // 1. initialize to loading false, against fetching the same answers and building an id map.
  let store!: ReturnType<typeof useNodesStore>
  const ours = await medianOf(
    async () => {
      await store.initialize()
    },
    () => {
      setActivePinia(createPinia())
      store = useNodesStore()
    },
  )
  const floor = await medianOf(async () => {
    await invoke('get_workspaces')
    await invoke('merge_bidirectional_edges')
    const edges = await invoke('get_edges', { workspaceId: null })
    const nodes = await invoke('get_nodes')
    await invoke('get_storylines', { workspaceId: null })
    const byId = new Map<string, Node>()
    for (const n of nodes) byId.set(n.id, n)
    let ends = 0
    for (const e of edges) if (byId.has(e.source_node_id) && byId.has(e.target_node_id)) ends++
    return ends
  })
  report(`initialize ${noteCount} notes x 2 KB, ${workspaceCount} workspaces, ${linkCount} links`, ours, floor, 2)

  // 2. The two views after a switch, against a plain two-pass filter of the same arrays.
  const edgesStore = useEdgesStore()
  const workspaces = useWorkspacesStore()
  edgesStore.edges = allEdges.map((e) => ({ ...e }))
  let turn = 0
  const views = await medianOf(
    () => store.filteredNodes.length + store.filteredEdges.length,
    () => workspaces.switchWorkspace(workspaceIds[1 + (turn++ % (workspaceCount - 1))]!),
    // Short runs on a shared machine: more of them, so one collection pause does not decide.
    15,
  )
  // The same records the store holds: what came over the bridge, not the fake's own objects.
  const rawNodes = toRaw(store.nodes)
  const storeEdges = edgesStore.edges
  let plainTurn = 0
  let target = ''
  const plain = await medianOf(
    () => {
      const list = rawNodes.filter((n) => n.workspace_id === target && n.node_type !== 'tag')
      const ids = new Set(list.map((n) => n.id))
      return list.length + storeEdges.filter((e) => ids.has(e.source_node_id) && ids.has(e.target_node_id)).length
    },
    () => void (target = workspaceIds[1 + (plainTurn++ % (workspaceCount - 1))]!),
    15,
  )
  report('filteredNodes + filteredEdges after a switch', views, plain, 2)
  let reEvaluated = 0
  const moved = store.filteredNodes[0]!.id
  for (let i = 0; i < 100; i++) {
    const before = [store.filteredNodes, store.filteredEdges]
    await store.updateNodePosition(moved, i, i, { skipPersist: true })
    if (store.filteredNodes !== before[0]) reEvaluated++
    if (store.filteredEdges !== before[1]) reEvaluated++
  }
  console.info(`moving one note 100 times re-evaluated the two views ${reEvaluated} times (goal 0)`)

  // 3. updateNodePosition with skipPersist, per call, against assignments into a reactive array.
  const ids = store.nodes.slice(0, 10_000).map((n) => n.id)
  const perCall: number[] = []
  for (let i = 0; i < ids.length; i++) {
    const start = performance.now()
    void store.updateNodePosition(ids[i]!, i, i, { skipPersist: true })
    perCall.push(performance.now() - start)
  }
  const plainArray = reactive(rawNodes.slice(0, 10_000).map((n) => ({ ...n })))
  const perAssign: number[] = []
  for (let i = 0; i < plainArray.length; i++) {
    const start = performance.now()
    const n = plainArray[i]!
    n.canvas_x = i
    n.canvas_y = i
    perAssign.push(performance.now() - start)
  }
  const us = (ms: number) => ms * 1000
  report('updateNodePosition p50', us(quantile(perCall, 0.5)), us(quantile(perAssign, 0.5)), 3, 'us')
  report('updateNodePosition p99', us(quantile(perCall, 0.99)), us(quantile(perAssign, 0.99)), 3, 'us')

  // 4. pushUndo with 20,000 visible notes, against structuredClone of the same position map.
  workspaces.switchWorkspace(null)
  const visible = [...rawNodes].map((n) => ({ ...n, workspace_id: null }))
  store.nodes = visible
  const manager = useUndoManager({
    store: {
      getNode: store.getNode,
      getFilteredNodes: () => store.filteredNodes,
      updateNodePosition: store.updateNodePosition,
      updateNodeSize: store.updateNodeSize,
      updateNodeContent: store.updateNodeContent,
      updateNodeTitle: store.updateNodeTitle,
      updateNodeColor: store.updateNodeColor,
      restoreNode: store.restoreNode,
      restoreEdge: edgesStore.restoreEdge,
      deleteNode: store.deleteNode,
    },
    showToast: () => {},
  })
  void store.filteredNodes.length
  const push = await medianOf(() => manager.pushUndo())
  const positions = new Map(visible.map((n) => [n.id, { x: n.canvas_x, y: n.canvas_y }]))
  const clone = await medianOf(() => structuredClone(positions))
  report(`pushUndo with ${store.filteredNodes.length} visible notes`, push, clone, 1.5)
  manager.clear()
  const heapBefore = process.memoryUsage().heapUsed
  for (let i = 0; i < 50; i++) manager.pushUndo()
  const heapAfter = process.memoryUsage().heapUsed
  console.info(`50 position entries hold about ${((heapAfter - heapBefore) / 1048576).toFixed(1)} MB`)

  // 5. extractHashtags over 1 MB, against one regex pass over the same text.
  const mb = 1 << 20
  const normal = ('Some words with a #tag and more #words, a [[link]] and `code #notatag` here.\n').repeat(mb / 80).slice(0, mb)
  const backticks = '`#a'.repeat(Math.ceil(mb / 3)).slice(0, mb)
  const scan = /#[A-Za-z0-9][A-Za-z0-9_-]*/g
  for (const [name, text] of [['normal text', normal], ['"`#a" runs', backticks]] as const) {
    const oursTags = await medianOf(() => extractHashtags(text))
    const regex = await medianOf(() => text.match(scan)?.length ?? 0)
    report(`extractHashtags on 1 MB of ${name}`, oursTags, regex, 3)
    const double = await medianOf(() => extractHashtags(text + text))
    console.info(`extractHashtags on 2 MB of ${name}: ${(double / oursTags).toFixed(2)} x the 1 MB time (linear: 2)`)
  }
})
