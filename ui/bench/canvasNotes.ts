// The notes both sides of the canvas benchmarks show: a grid with room between the cards (so a
// press can find the background at any scale), sizes varied a little, short texts. Also what the
// benchmark pages share about their notes: the counts asked for and the fake's first notes answer.
import type { FakeNative } from '../tests/fakeNative'

/** A note as the benchmarks seed it into the fake. */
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

/** "?name=N" of the page's address, 0 when absent or not a count. */
export function queryCount(name: string): number {
  const n = Number(new URLSearchParams(location.search).get(name))
  return Number.isInteger(n) && n > 0 ? n : 0
}

/** How many notes the page was asked for: "?notes=N" (0 when absent or not a count). */
export const requestedNotes = (): number => queryCount('notes')

/**
 * Marks in `marks.notesAnswered` when the fake's first notes answer leaves it (from then on the
 * nodes store holds them), and calls `then` at that moment.
 */
export function markNotesAnswered(native: FakeNative, marks: { notesAnswered: number }, then: () => void): void {
  const invoke = native.shell.invoke
  native.shell.invoke = (cmd, args) => {
    const answer = invoke(cmd, args)
    if (cmd !== 'get_nodes' || marks.notesAnswered >= 0) return answer
    return answer.then((nodes) => {
      marks.notesAnswered = performance.now()
      then()
      return nodes
    })
  }
}
