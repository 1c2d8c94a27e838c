// The notes both sides of the canvas benchmarks show: a grid with room between the cards (so a
// press can find the background at any scale), sizes varied a little, short texts.
export interface BenchNote {
  title: string
  markdown_content: string
  canvas_x: number
  canvas_y: number
  width: number
  height: number
}

const columns = 50
const cellWidth = 360
const cellHeight = 260

export function benchNotes(count: number): BenchNote[] {
  return Array.from({ length: count }, (_, i) => ({
    title: `Note ${i}`,
    markdown_content: `# Note ${i}\n\nSome text of note ${i}, with a second sentence to wrap.`,
    canvas_x: (i % columns) * cellWidth,
    canvas_y: Math.floor(i / columns) * cellHeight,
    width: 200 + (i % 5) * 20,
    height: 120 + (i % 4) * 20,
  }))
}

/** How many notes the page was asked for: "?notes=N" (0 when absent or not a count). */
export function requestedNotes(): number {
  const n = Number(new URLSearchParams(location.search).get('notes'))
  return Number.isInteger(n) && n > 0 ? n : 0
}
