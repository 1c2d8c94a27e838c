// From storylines and notes to what the timelines strip draws: one row per storyline (plus the
// dated notes of none), the shared axis, and the lanes with their beads, spans, links and
// connectors. Plain functions of their inputs, so the view recomputes each only when its own
// inputs change.

import type { Edge, Node, Storyline } from '../../bridge/contracts'
import { i18n } from '../../i18n'
import { readDateFields } from './dateFields'
import {
  axisBreaks,
  axisPosition,
  axisTicks,
  compressAxis,
  laneColorIndex,
  parseYear,
  type AxisSegment,
  type AxisTick,
} from './timelineMath'

export const LANE_HEIGHT = 52
export const AXIS_HEIGHT = 34
export const MARGIN = 24
export const BEAD_RADIUS = 5
export const BEAD_HIT_RADIUS = 12
export const DEFAULT_PLOT_WIDTH = 980
export const MIN_PLOT_WIDTH = 240
export const SEGMENT_GAP = 32
export const LABEL_WIDTH = 200
export const HEADER_HEIGHT = 52
/** How far above its lane a link between two beads of the same lane bends. */
export const SAME_LANE_LIFT = 22
export const SPAN_HEIGHT = 10
export const MIN_SPAN_WIDTH = 4
/** The axis line's y, and the tick marks and labels around it. */
export const AXIS_Y = 24

/** The row of dated notes that belong to no listed storyline. */
export const UNASSIGNED_ID = '__unassigned__'
export const UNASSIGNED_COLOR = '#9ca3af'

export interface TimelineEntry {
  nodeId: string
  title: string
  color: string | null
  year: number | null
  yearEnd: number | null
  dateText: string | null
  dateEndText: string | null
}

export interface TimelineRow {
  id: string
  storyline: Pick<Storyline, 'id' | 'title' | 'color'> | null
  entries: TimelineEntry[]
}

export interface Bead {
  nodeId: string
  lane: number
  x: number
  y: number
  color: string
}

export interface Span {
  nodeId: string
  x1: number
  x2: number
  y: number
  color: string
}

export interface Lane {
  id: string
  /** Empty for the unassigned lane, whose title the view supplies. */
  title: string
  unassigned: boolean
  color: string
  memberCount: number
  y: number
  beads: Bead[]
  spans: Span[]
  /** From the leftmost to the rightmost bead, when there are at least two. */
  track: { x1: number; x2: number } | null
}

export interface LinkCurve {
  id: string
  d: string
  color: string | null
}

export interface Connector {
  nodeId: string
  x1: number
  y1: number
  x2: number
  y2: number
}

// A workspace uses a handful of note colours over and over; the cap keeps odd ones from piling up.
const normalizedColors = new Map<string, string>()
const NORMALIZED_COLORS_CAP = 256

/** "rgb(a, b, c)" from an rgb() or rgba() colour; other colours as they are; null when empty. */
export function normalizeColor(color: string | null | undefined): string | null {
  if (!color) return null
  if (!color.startsWith('rgb(') && !color.startsWith('rgba(')) return color
  let rgb = normalizedColors.get(color)
  if (rgb === undefined) {
    const inner = color.slice(color.indexOf('(') + 1).replace(/\)\s*$/, '')
    const [r, g, b] = inner.split(',').map((part) => part.trim())
    rgb = `rgb(${r}, ${g}, ${b})`
    if (normalizedColors.size >= NORMALIZED_COLORS_CAP) normalizedColors.clear()
    normalizedColors.set(color, rgb)
  }
  return rgb
}

export function laneColor(storyline: Pick<Storyline, 'id' | 'color'> | null): string {
  if (storyline === null) return UNASSIGNED_COLOR
  return storyline.color || `var(--tl-cat-${laneColorIndex(storyline.id)})`
}

// Entries by note id from the last recompute, reused while the note's text, title and colour stay
// the same: a recompute after a range, size or membership change then reads no front matter at
// all. Each recompute keeps only the notes it met, so notes that are gone take their entries
// with them.
interface CachedEntry {
  text: Node['markdown_content']
  title: Node['title']
  colorTheme: Node['color_theme']
  entry: TimelineEntry
}
let entryCache = new Map<string, CachedEntry>()

function readEntry(nodeId: string, node: Node | undefined): TimelineEntry {
  const { date, dateEnd } = readDateFields(node?.markdown_content ?? '')
  return {
    nodeId,
    title: node?.title ?? i18n.global.t('storyline.unknownNote'),
    color: normalizeColor(node?.color_theme),
    year: parseYear(date),
    yearEnd: parseYear(dateEnd),
    dateText: date,
    dateEndText: dateEnd,
  }
}

function entryOf(nodeId: string, node: Node | undefined, next: Map<string, CachedEntry>): TimelineEntry {
  // A note missing from the store has nothing to read, and its title follows the language.
  if (node === undefined) return readEntry(nodeId, node)
  const text = node.markdown_content
  const title = node.title
  const colorTheme = node.color_theme
  let cached = entryCache.get(nodeId)
  if (cached === undefined || cached.text !== text || cached.title !== title || cached.colorTheme !== colorTheme) {
    cached = { text, title, colorTheme, entry: readEntry(nodeId, node) }
  }
  next.set(nodeId, cached)
  return cached.entry
}

/**
 * The storylines' rows in their listed order, every member in storyline order, then the
 * unassigned row when any note of `notes` is dated and in no listed storyline.
 */
export function buildRows(
  storylines: readonly Pick<Storyline, 'id' | 'title' | 'color'>[],
  members: ReadonlyMap<string, readonly string[]>,
  notes: readonly Node[],
  getNode: (id: string) => Node | undefined,
): TimelineRow[] {
  // A note in several storylines is read once.
  const next = new Map<string, CachedEntry>()
  const entry = (id: string, node?: Node) => next.get(id)?.entry ?? entryOf(id, node ?? getNode(id), next)

  const rows: TimelineRow[] = []
  const assigned = new Set<string>()
  for (const storyline of storylines) {
    const ids = members.get(storyline.id) ?? []
    for (const id of ids) assigned.add(id)
    rows.push({ id: storyline.id, storyline, entries: ids.map((id) => entry(id)) })
  }
  const unassigned: TimelineEntry[] = []
  for (const note of notes) {
    if (assigned.has(note.id)) continue
    const e = entry(note.id, note)
    if (e.year !== null) unassigned.push(e)
  }
  if (unassigned.length > 0) rows.push({ id: UNASSIGNED_ID, storyline: null, entries: unassigned })
  entryCache = next
  return rows
}

/**
 * Every time on the rows, limited to the range fields that parse, with those range ends added,
 * so the axis reaches at least as far as the user asked.
 */
export function axisValues(rows: readonly TimelineRow[], fromText: string, toText: string): number[] {
  const from = parseYear(fromText)
  const to = parseYear(toText)
  const values: number[] = []
  const keep = (v: number | null) => {
    if (v === null) return
    if (from !== null && v < from) return
    if (to !== null && v > to) return
    values.push(v)
  }
  for (const row of rows) {
    for (const e of row.entries) {
      keep(e.year)
      keep(e.yearEnd)
    }
  }
  if (from !== null) values.push(from)
  if (to !== null) values.push(to)
  return values
}

export function axisSegments(rows: readonly TimelineRow[], fromText: string, toText: string, plotWidth: number): AxisSegment[] {
  const values = axisValues(rows, fromText, toText)
  return values.length === 0 ? [] : compressAxis(values, MARGIN, plotWidth)
}

export const laneCenter = (index: number) => AXIS_HEIGHT + LANE_HEIGHT * index + LANE_HEIGHT / 2

export function buildLanes(rows: readonly TimelineRow[], segments: readonly AxisSegment[]): Lane[] {
  return rows.map((row, index) => {
    const color = laneColor(row.storyline)
    const y = laneCenter(index)
    const beads: Bead[] = []
    const spans: Span[] = []
    for (const e of row.entries) {
      if (e.year === null) continue
      const entryColor = e.color ?? color
      if (e.yearEnd !== null && e.yearEnd > e.year) {
        spans.push({
          nodeId: e.nodeId,
          x1: axisPosition(segments, e.year),
          x2: axisPosition(segments, e.yearEnd),
          y,
          color: entryColor,
        })
      } else {
        beads.push({ nodeId: e.nodeId, lane: index, x: axisPosition(segments, e.year), y, color: entryColor })
      }
    }
    let track: Lane['track'] = null
    if (beads.length > 1) {
      let x1 = Infinity
      let x2 = -Infinity
      for (const b of beads) {
        x1 = Math.min(x1, b.x)
        x2 = Math.max(x2, b.x)
      }
      track = { x1, x2 }
    }
    return {
      id: row.id,
      title: row.storyline?.title ?? '',
      unassigned: row.storyline === null,
      color,
      memberCount: row.entries.length,
      y,
      beads,
      spans,
      track,
    }
  })
}

/** Links between notes that both have a bead, each from a note's first bead in lane order. */
export function linkCurves(lanes: readonly Lane[], edges: readonly Edge[]): LinkCurve[] {
  const first = new Map<string, Bead>()
  for (const lane of lanes) for (const b of lane.beads) if (!first.has(b.nodeId)) first.set(b.nodeId, b)
  const curves: LinkCurve[] = []
  for (const edge of edges) {
    const s = first.get(edge.source_node_id)
    const t = first.get(edge.target_node_id)
    if (!s || !t) continue
    const cx = (s.x + t.x) / 2
    const cy = s.lane === t.lane ? s.y - SAME_LANE_LIFT : (s.y + t.y) / 2
    curves.push({ id: edge.id, d: `M ${s.x} ${s.y} Q ${cx} ${cy} ${t.x} ${t.y}`, color: edge.color || null })
  }
  return curves
}

/** Dashed joins between the beads of a note that sits on several lanes, in lane order. */
export function connectors(lanes: readonly Lane[]): Connector[] {
  const byNote = new Map<string, Bead[]>()
  for (const lane of lanes) {
    for (const b of lane.beads) {
      const list = byNote.get(b.nodeId)
      if (list) list.push(b)
      else byNote.set(b.nodeId, [b])
    }
  }
  const out: Connector[] = []
  for (const [nodeId, beads] of byNote) {
    for (let i = 1; i < beads.length; i++) {
      const a = beads[i - 1]!
      const b = beads[i]!
      if (a.lane === b.lane) continue
      out.push({ nodeId, x1: a.x, y1: a.y, x2: b.x, y2: b.y })
    }
  }
  return out
}

/** The plot width for a plot area of this client width. */
export function plotWidthFor(clientWidth: number): number {
  const inner = clientWidth - 2 * MARGIN
  return inner > 0 ? Math.max(MIN_PLOT_WIDTH, inner) : DEFAULT_PLOT_WIDTH
}

export const svgWidth = (plotWidth: number) => plotWidth + 2 * MARGIN
export const svgHeight = (laneCount: number) => AXIS_HEIGHT + LANE_HEIGHT * laneCount + 8

export interface TimelinesInput {
  storylines: readonly Pick<Storyline, 'id' | 'title' | 'color'>[]
  members: ReadonlyMap<string, readonly string[]>
  notes: readonly Node[]
  getNode: (id: string) => Node | undefined
  edges: readonly Edge[]
  rangeFrom: string
  rangeTo: string
  plotWidth: number
}

export interface Timelines {
  rows: TimelineRow[]
  segments: AxisSegment[]
  ticks: AxisTick[]
  breaks: number[]
  lanes: Lane[]
  links: LinkCurve[]
  connectors: Connector[]
}

/** Everything at once, as the view derives it stage by stage. */
export function computeTimelines(input: TimelinesInput): Timelines {
  const rows = buildRows(input.storylines, input.members, input.notes, input.getNode)
  const segments = axisSegments(rows, input.rangeFrom, input.rangeTo, input.plotWidth)
  const lanes = buildLanes(rows, segments)
  return {
    rows,
    segments,
    ticks: axisTicks(segments),
    breaks: axisBreaks(segments),
    lanes,
    links: linkCurves(lanes, input.edges),
    connectors: connectors(lanes),
  }
}
