// Router benchmark in plain Node: routeEdges on clustered card fields, in every style, beside the
// floor of drawing the same edges as centre-to-centre lines. It reports; it never fails on a time.
import { it } from 'vitest'
import {
  routeEdges, withSpatialIndex, type CardRect, type EdgeRef, type EdgeStyle,
} from '../src/canvas/edges/edgeRouter'
import { mulberry32 } from './seededRandom'

const styles: EdgeStyle[] = ['orthogonal', 'diagonal', 'curved', 'hyperbolic', 'straight', 'direct']
const sizes = [100, 300, 500, 1500]
const samples = 5

// Clusters of cards on a loose ring, packed inside each cluster as on a real canvas; most edges
// stay in their cluster, one in five crosses to another.
function clustered(edgeCount: number): { cards: CardRect[]; edges: EdgeRef[] } {
  const rnd = mulberry32(edgeCount)
  const cardCount = Math.ceil(edgeCount * 0.6) + 40
  const clusterSize = 30
  const clusters = Math.ceil(cardCount / clusterSize)
  const cards: CardRect[] = []
  for (let i = 0; i < cardCount; i++) {
    const k = Math.floor(i / clusterSize), j = i % clusterSize
    const angle = (2 * Math.PI * k) / clusters
    const ox = Math.cos(angle) * 900 * Math.sqrt(clusters), oy = Math.sin(angle) * 900 * Math.sqrt(clusters)
    cards.push({
      id: `n${i}`,
      canvas_x: Math.round(ox + (j % 6) * 280 + rnd() * 40),
      canvas_y: Math.round(oy + Math.floor(j / 6) * 200 + rnd() * 40),
      width: 200, height: 120,
    })
  }
  const edges: EdgeRef[] = []
  for (let i = 0; edges.length < edgeCount; i++) {
    const s = Math.floor(rnd() * cardCount)
    const k = Math.floor(s / clusterSize)
    const t = rnd() < 0.2
      ? Math.floor(rnd() * cardCount)
      : Math.min(cardCount - 1, k * clusterSize + Math.floor(rnd() * clusterSize))
    if (s !== t) edges.push({ id: `e${i}`, source_node_id: `n${s}`, target_node_id: `n${t}` })
  }
  return { cards, edges }
}

// Centre-to-centre lines with their path texts: what the canvas draws when it routes nothing.
function centreLines(edges: readonly EdgeRef[], rects: ReadonlyMap<string, CardRect>): Map<string, string> {
  const out = new Map<string, string>()
  for (const e of edges) {
    const s = rects.get(e.source_node_id), t = rects.get(e.target_node_id)
    if (!s || !t) continue
    const x1 = s.canvas_x + s.width! / 2, y1 = s.canvas_y + s.height! / 2
    const x2 = t.canvas_x + t.width! / 2, y2 = t.canvas_y + t.height! / 2
    out.set(e.id, `M${x1},${y1} L${x2},${y2}`)
  }
  return out
}

// Milliseconds per run: the median of five samples, each repeating the run for at least 25 ms.
function msPerRun(run: () => unknown): number {
  run()
  const times: number[] = []
  for (let s = 0; s < samples; s++) {
    let n = 0
    const start = performance.now()
    let elapsed = 0
    while (elapsed < 25) {
      run()
      n++
      elapsed = performance.now() - start
    }
    times.push(elapsed / n)
  }
  return times.sort((a, b) => a - b)[Math.floor(samples / 2)]!
}

it('routeEdges against centre-to-centre lines', () => {
  // Compile every path of the router before the first figure, so the smallest size does not pay it.
  const warm = clustered(500)
  const warmRects = new Map(warm.cards.map((c) => [c.id, c]))
  for (let i = 0; i < 5; i++) {
    for (const style of styles) withSpatialIndex(warm.cards, () => routeEdges(warm.edges, warm.cards, warmRects, style))
    centreLines(warm.edges, warmRects)
  }
  for (const size of sizes) {
    const { cards, edges } = clustered(size)
    const rects = new Map(cards.map((c) => [c.id, c]))
    const floor = msPerRun(() => centreLines(edges, rects))
    for (const style of styles) {
      // As the edge lines call it: a fresh index installed for the one run.
      const ours = msPerRun(() => withSpatialIndex(cards, () => routeEdges(edges, cards, rects, style)))
      const goal = size === 300 ? ' (goal <= 8 ms)'
        : size === 500 && (style === 'orthogonal' || style === 'diagonal') ? ' (goal <= 16.7 ms)' : ''
      console.info(
        `routeEdges ${style} ${size} edges/${cards.length} cards: ours ${ours.toFixed(3)} ms, floor ${floor.toFixed(3)} ms, ratio ${(ours / floor).toFixed(1)}${goal}`,
      )
    }
  }
})
