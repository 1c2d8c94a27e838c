// The graph both physics benchmarks step: n bubbles on screen in a loose grid, one in twenty
// off-screen linked cards held as anchors, and about 1.3 links a bubble (a chain of neighbours
// and some long links), from a fixed seed so every run steps the same graph.

export interface BenchCard {
  id: string
  canvas_x: number
  canvas_y: number
  width: number
  height: number
}
export interface BenchLink {
  id: string
  source_node_id: string
  target_node_id: string
}

export function physicsScenario(visibleCount: number) {
  let seed = 12345
  const random = () => {
    seed = (seed * 1664525 + 1013904223) % 4294967296
    return seed / 4294967296
  }
  const columns = Math.ceil(Math.sqrt(visibleCount))
  const visible: BenchCard[] = []
  for (let i = 0; i < visibleCount; i++) {
    const x = (i % columns) * 90 + random() * 40
    const y = Math.floor(i / columns) * 90 + random() * 40
    visible.push({ id: `v${i}`, canvas_x: x, canvas_y: y, width: 200, height: 120 })
  }
  const anchorCount = Math.ceil(visibleCount / 20)
  const anchors: BenchCard[] = []
  for (let i = 0; i < anchorCount; i++) {
    anchors.push({ id: `a${i}`, canvas_x: -3000 - random() * 2000, canvas_y: random() * 4000, width: 200, height: 120 })
  }
  const links: BenchLink[] = []
  const add = (s: string, t: string) => links.push({ id: `e${links.length}`, source_node_id: s, target_node_id: t })
  for (let i = 1; i < visibleCount; i++) if (i % columns !== 0) add(`v${i - 1}`, `v${i}`)
  for (let i = 0; i < Math.floor(visibleCount * 0.3); i++) {
    add(`v${Math.floor(random() * visibleCount)}`, `v${Math.floor(random() * visibleCount)}`)
  }
  for (let i = 0; i < anchorCount; i++) add(`a${i}`, `v${Math.floor(random() * visibleCount)}`)
  // Radii as the bubble canvas gives them, from the degree.
  const degree = new Map<string, number>()
  for (const l of links) {
    degree.set(l.source_node_id, (degree.get(l.source_node_id) ?? 0) + 1)
    degree.set(l.target_node_id, (degree.get(l.target_node_id) ?? 0) + 1)
  }
  const radius = (id: string) => Math.min(60, 5 + Math.log2((degree.get(id) ?? 0) + 1) * 9)
  return { visible, nodes: [...visible, ...anchors], links, radius }
}
