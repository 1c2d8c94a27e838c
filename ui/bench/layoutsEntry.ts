// Page-side half of the layout benchmarks: our layouts and, beside each, the library alone doing the
// same work, and the plain grid of 20,000 notes set in batches through the real nodes store over the
// fake native while an animation-frame recorder runs.
import * as d3 from 'd3-force'
import dagre from 'dagre'
import { createPinia, setActivePinia } from 'pinia'
import { applyForceLayout, type LayoutCard, type LayoutEdge } from '../src/canvas/layout/forceLayout'
import { packGridLayout } from '../src/canvas/layout/gridLayouts'
import { applyHierarchicalLayout } from '../src/canvas/layout/hierarchicalLayout'
import { arrangeNodes, forceIterations } from '../src/canvas/layout/layoutDispatcher'
import { useNodesStore } from '../src/stores/nodes'
import { installFakeNative } from '../tests/fakeNative'
import { benchNotes } from './canvasNotes'

/** The same graph every run: cards of mixed sizes, each linked to an earlier one, some twice. */
function graph(count: number): { cards: LayoutCard[]; edges: LayoutEdge[] } {
  let s = 12345
  const next = () => (s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32
  const cards = Array.from({ length: count }, (_, i) => ({
    id: `n${i}`,
    x: Math.round(next() * 20000),
    y: Math.round(next() * 15000),
    width: 160 + Math.round(next() * 200),
    height: 100 + Math.round(next() * 150),
  }))
  const edges: LayoutEdge[] = []
  for (let i = 1; i < count; i++) {
    edges.push({ source: `n${Math.floor(next() * i)}`, target: `n${i}` })
    if (i % 3 === 0) edges.push({ source: `n${Math.floor(next() * i)}`, target: `n${i}` })
  }
  return { cards, edges }
}

async function timed(work: () => unknown): Promise<number> {
  const start = performance.now()
  await work()
  return performance.now() - start
}

function forceAlone(cards: LayoutCard[], edges: LayoutEdge[], ticks: number): void {
  const nodes = cards.map((c) => ({ id: c.id, x: c.x, y: c.y, d: Math.hypot(c.width, c.height) }))
  let mx = 0
  let my = 0
  for (const c of cards) {
    mx += c.x + c.width / 2
    my += c.y + c.height / 2
  }
  mx /= cards.length
  my /= cards.length
  d3.forceSimulation(nodes)
    .force('link', d3.forceLink(edges.map((e) => ({ ...e }))).id((n) => (n as { id: string }).id).distance(350).strength(1))
    .force('charge', d3.forceManyBody().strength(-20000).distanceMin(10).distanceMax(3000).theta(cards.length > 200 ? 0.9 : 0.7))
    .force('gravityX', d3.forceX(mx).strength(0.01))
    .force('gravityY', d3.forceY(my).strength(0.01))
    .force('collide', d3.forceCollide((n) => (n as { d: number }).d / 2 + Math.max(80, (n as { d: number }).d * 0.25)).strength(1).iterations(5))
    .stop()
    .tick(ticks)
}

function layeredAlone(cards: LayoutCard[], edges: LayoutEdge[], ranker: string): void {
  const g = new dagre.graphlib.Graph()
  g.setGraph({ rankdir: 'TB', nodesep: 24, ranksep: 60, ranker })
  for (const c of cards) g.setNode(c.id, { width: c.width, height: c.height })
  for (const e of edges) g.setEdge(e.source, e.target, {})
  dagre.layout(g)
}

const bench = {
  /** Milliseconds of ours and of the library alone, alternating, `rounds` each after a warm-up. */
  async force(count: number, rounds: number) {
    const { cards, edges } = graph(count)
    const ticks = forceIterations(count)
    const ours: number[] = []
    const floor: number[] = []
    await applyForceLayout(cards.slice(0, 10), [])
    for (let r = 0; r < rounds; r++) {
      floor.push(await timed(() => forceAlone(cards, edges, ticks)))
      ours.push(await timed(() => applyForceLayout(cards, edges, { iterations: ticks })))
    }
    return { ours, floor, ticks }
  },

  async hierarchical(count: number, rounds: number) {
    const { cards, edges } = graph(count)
    const ranker = count > 2000 ? 'longest-path' : 'network-simplex'
    const ours: number[] = []
    const floor: number[] = []
    await applyHierarchicalLayout(cards.slice(0, 10), [])
    for (let r = 0; r < rounds; r++) {
      floor.push(await timed(() => layeredAlone(cards, edges, ranker)))
      ours.push(await timed(() => applyHierarchicalLayout(cards, edges, { ranker })))
    }
    return { ours, floor, ranker }
  },

  async packing(count: number, rounds: number) {
    const { cards, edges } = graph(count)
    const times: number[] = []
    for (let r = 0; r <= rounds; r++) {
      const t = await timed(() => packGridLayout(cards, edges, 0, 0, 24))
      if (r > 0) times.push(t)
    }
    return times
  },

  /**
   * Frame times (frame start to the task queued from its callback) while the plain grid of `count`
   * notes is set through the store, and of as many idle frames just before, on the same page.
   */
  async plainGrid(count: number) {
    const native = installFakeNative()
    for (const note of benchNotes(count)) native.addNode(note)
    setActivePinia(createPinia())
    const store = useNodesStore()
    await store.initialize()
    await new Promise((r) => setTimeout(r, 500))
    const record = (frames: number[], until: () => boolean) =>
      new Promise<void>((resolve) => {
        const tick = (t: number) => {
          setTimeout(() => frames.push(performance.now() - t), 0)
          if (until()) setTimeout(resolve, 50)
          else requestAnimationFrame(tick)
        }
        requestAnimationFrame(tick)
      })
    const idle: number[] = []
    const batches = Math.ceil(count / 200)
    await record(idle, () => idle.length >= batches)
    const busy: number[] = []
    let done = false
    const recording = record(busy, () => done)
    const start = performance.now()
    await arrangeNodes('grid', store, { animate: () => undefined })
    const elapsed = performance.now() - start
    done = true
    await recording
    const calls = native.callsOf('update_node_position').length
    return { idle, busy, elapsed, calls }
  },
}

Reflect.set(window, '__layoutBench', bench)
