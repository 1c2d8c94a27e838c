// Page-side half of the timelines benchmark (timelines.mjs): 2,000 dated notes in 20 storylines,
// the timelines recomputed from them, and the floor, a bare loop that reads each note's "date" and
// "date_end" lines with one regular expression each, turns them into numbers and sorts the values.
import type { Edge, Node, Storyline } from '../src/bridge/contracts'
import {
  axisSegments,
  buildLanes,
  buildRows,
  computeTimelines,
  connectors,
  linkCurves,
} from '../src/panels/timelines/timelineLayout'
import { axisBreaks, axisTicks } from '../src/panels/timelines/timelineMath'
import { noteRecord, linkRecord } from '../tests/fixtures/records'

const noteCount = 2_000
const storylineCount = 20

function dateOf(i: number): string {
  switch (i % 4) {
    case 0:
      return `${500 + (i % 400)} BC`
    case 1:
      return `${1800 + (i % 220)}`
    case 2:
      return `19${String(10 + (i % 90)).padStart(2, '0')}-${String(1 + (i % 12)).padStart(2, '0')}-${String(1 + (i % 28)).padStart(2, '0')}`
    default:
      return `AD ${100 + (i % 900)}`
  }
}

const notes: Node[] = Array.from({ length: noteCount }, (_, i) =>
  noteRecord({
    id: `n${i}`,
    title: `Note ${i}`,
    markdown_content: [
      '---',
      `title: Note ${i}`,
      `date: ${dateOf(i)}`,
      ...(i % 5 === 0 ? [`date_end: ${1800 + (i % 220) + 10}`] : []),
      'tags: [a, b]',
      '---',
      `# Note ${i}`,
      'Some text of the note that runs on for a line or two, as notes do.',
    ].join('\n'),
    color_theme: i % 3 === 0 ? 'rgba(59, 130, 246, 0.28)' : null,
  }),
)
const storylines: Storyline[] = Array.from({ length: storylineCount }, (_, s) => ({
  id: `s${s}`,
  title: `Storyline ${s}`,
  description: null,
  color: s % 2 ? '#ef4444' : null,
  workspace_id: null,
  created_at: s,
  updated_at: s,
}))
// Every note in one storyline, 100 each, in a shuffled order.
const members = new Map<string, string[]>(storylines.map((s) => [s.id, []]))
for (let i = 0; i < noteCount; i++) members.get(`s${(i * 7) % storylineCount}`)!.push(`n${i}`)
const edges: Edge[] = Array.from({ length: noteCount }, (_, i) =>
  linkRecord({ id: `e${i}`, source_node_id: `n${i}`, target_node_id: `n${(i * 13 + 1) % noteCount}` }),
)
const byId = new Map(notes.map((n) => [n.id, n]))
const getNode = (id: string) => byId.get(id)

function ours(): number {
  const t = computeTimelines({ storylines, members, notes, getNode, edges, rangeFrom: '', rangeTo: '', plotWidth: 980 })
  return t.lanes.length + t.segments.length + t.links.length
}

const dateLine = /^date:\s*(.+)$/m
const dateEndLine = /^date_end:\s*(.+)$/m
function floor(): number {
  const values: number[] = []
  for (const n of notes) {
    const text = n.markdown_content ?? ''
    const date = dateLine.exec(text)
    if (date) values.push(Number.parseFloat(date[1]!))
    const end = dateEndLine.exec(text)
    if (end) values.push(Number.parseFloat(end[1]!))
  }
  values.sort((a, b) => a - b)
  return values.length
}

// The same recompute over notes that no earlier round has read (new ids, same texts): the cost
// when every note is new or changed, as on opening a workspace.
function coldInput(round: number) {
  const fresh = notes.map((n) => ({ ...n, id: `${n.id}.${round}` }))
  const freshById = new Map(fresh.map((n) => [n.id, n]))
  const renamed = (id: string) => `${id}.${round}`
  return {
    storylines,
    members: new Map([...members].map(([s, ids]) => [s, ids.map(renamed)])),
    notes: fresh,
    getNode: (id: string) => freshById.get(id),
    edges: edges.map((e) => ({ ...e, source_node_id: renamed(e.source_node_id), target_node_id: renamed(e.target_node_id) })),
    rangeFrom: '',
    rangeTo: '',
    plotWidth: 980,
  }
}

function coldRound(round: number): number {
  const input = coldInput(round)
  const start = performance.now()
  computeTimelines(input)
  return performance.now() - start
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!

// Where the time goes: each stage of a recompute on its own, medians over the rounds.
function stageTimes(rounds: number): Record<string, number> {
  const times: Record<string, number[]> = { rows: [], axis: [], lanes: [], ticks: [], links: [], connectors: [] }
  const time = <T>(stage: string, run: () => T): T => {
    const start = performance.now()
    const result = run()
    times[stage]!.push(performance.now() - start)
    return result
  }
  for (let r = 0; r < rounds; r++) {
    const rows = time('rows', () => buildRows(storylines, members, notes, getNode))
    const segments = time('axis', () => axisSegments(rows, '', '', 980))
    const lanes = time('lanes', () => buildLanes(rows, segments))
    time('ticks', () => [axisTicks(segments), axisBreaks(segments)])
    time('links', () => linkCurves(lanes, edges))
    time('connectors', () => connectors(lanes))
  }
  return Object.fromEntries(Object.entries(times).map(([stage, xs]) => [stage, median(xs)]))
}

/** Both paths warmed, then alternated so that a busy machine slows both alike; times in ms. */
function run(rounds: number) {
  ours()
  floor()
  const oursTimes: number[] = []
  const floorTimes: number[] = []
  for (let r = 0; r < rounds; r++) {
    let start = performance.now()
    ours()
    oursTimes.push(performance.now() - start)
    start = performance.now()
    floor()
    floorTimes.push(performance.now() - start)
  }
  const cold = Array.from({ length: rounds }, (_, r) => coldRound(r))
  return { notes: noteCount, storylines: storylineCount, ours: oursTimes, floor: floorTimes, cold, stages: stageTimes(rounds) }
}

Reflect.set(window, '__timelinesBench', { run })
