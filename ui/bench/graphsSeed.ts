// The graph both sides of the large-graph benchmarks show: notes in blocks of 10 × 10 cells with
// wide empty corridors between the blocks (so a press can find the background even when every
// bubble is drawn at its smallest on-screen size), and links mostly between neighbours with some
// reaching a nearby block, as a real workspace's are. Everything is a pure function of the counts.
import type { FakeNative } from '../tests/fakeNative'
import type { BenchNote } from './canvasNotes'

const block = 10
const cellWidth = 360
const cellHeight = 260
const corridor = 2400

/** Blocks a row: about as many rows of blocks as columns, so the fitted view is not a strip. */
export function blocksPerRow(count: number): number {
  return Math.max(1, Math.ceil(Math.sqrt(count / (block * block)) * 1.2))
}

export function graphNotes(count: number): BenchNote[] {
  const perRow = blocksPerRow(count)
  const blockWidth = block * cellWidth + corridor
  const blockHeight = block * cellHeight + corridor
  return Array.from({ length: count }, (_, i) => {
    const b = Math.floor(i / (block * block))
    const cell = i % (block * block)
    return {
      title: `Note ${i}`,
      markdown_content: `# Note ${i}\n\nSome text of note ${i}, with a second sentence to wrap.`,
      canvas_x: (b % perRow) * blockWidth + (cell % block) * cellWidth,
      canvas_y: Math.floor(b / perRow) * blockHeight + Math.floor(cell / block) * cellHeight,
      width: 200 + (i % 5) * 20,
      height: 120 + (i % 4) * 20,
    }
  })
}

/**
 * `links` pairs of note indices, none twice and none a loop: each note to its right neighbour,
 * then to the one below, then to a note of a nearby block, in turn until there are enough.
 */
export function graphLinks(count: number, links: number): [number, number][] {
  const pairs: [number, number][] = []
  if (count < 2) return pairs
  const seen = new Set<number>()
  const add = (a: number, b: number) => {
    if (a === b || a < 0 || b < 0 || a >= count || b >= count || pairs.length >= links) return
    const key = Math.min(a, b) * count + Math.max(a, b)
    if (seen.has(key)) return
    seen.add(key)
    pairs.push([a, b])
  }
  const inBlock = (i: number) => i % (block * block)
  for (let i = 0; i < count && pairs.length < links; i++) if (inBlock(i) % block !== block - 1) add(i, i + 1)
  for (let i = 0; i < count && pairs.length < links; i++) if (inBlock(i) < block * (block - 1)) add(i, i + block)
  // A small deterministic generator: the same graph on both pages and in every run.
  let state = 0x2545f491
  const next = () => {
    state ^= state << 13
    state ^= state >>> 17
    state ^= state << 5
    return (state >>> 0) / 0x100000000
  }
  for (let round = 0; pairs.length < links && round < 50; round++) {
    for (let i = 0; i < count && pairs.length < links; i++) {
      const reach = block * block * 3
      add(i, i + 1 + Math.floor(next() * reach))
    }
  }
  return pairs
}

/** The fake's rows for the graph, put straight into its tables: two answers load it all. */
export function seedGraph(native: FakeNative, count: number, links: number): void {
  const ids = graphNotes(count).map((note) => native.addNode(note).id)
  for (const [a, b] of graphLinks(count, links)) native.addEdge({ source_node_id: ids[a]!, target_node_id: ids[b]! })
}
