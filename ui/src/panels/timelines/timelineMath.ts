// Time values and the gap-compressed axis of the timelines strip. A time value is a year as a
// plain number line (44 BC is -44, 0 is 0) plus the elapsed fraction of the year for exact dates.

/** A stretch of time [min, max] drawn from x1 to x2. */
export interface AxisSegment {
  min: number
  max: number
  x1: number
  x2: number
}

export interface AxisTick {
  x: number
  value: number
  label: string
}

export interface CompressOptions {
  /** A jump wider than this share of the whole range starts a new segment. */
  gapRatio?: number
  /** Pixels left empty between two segments. */
  gapWidth?: number
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']

const bcPattern = /^(\d+(?:\.\d+)?)\s*(?:BC|BCE)$/i
const datePattern = /^(\d{1,6})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2}))?$/
const adPattern = /^(?:AD\s+)?(-?\d+(?:\.\d+)?)\s*(?:AD|CE)?$/i

// 400 Gregorian years, in milliseconds: the calendar repeats exactly after them.
const GREGORIAN_CYCLE_MS = 146_097 * 86_400_000

// UTC instant of a calendar moment in that very year. Date.UTC reads years 0-99 as 1900-1999, so
// those are shifted by one 400-year cycle and back. Out-of-range moments give NaN.
function utcInstant(year: number, month: number, day: number, hour = 0, minute = 0): number {
  if (year >= 0 && year < 100) return Date.UTC(year + 400, month, day, hour, minute) - GREGORIAN_CYCLE_MS
  return Date.UTC(year, month, day, hour, minute)
}

const startOfYear = (year: number) => utcInstant(year, 0, 1)

/** A time value, or null for text that names no point in time. */
export function parseYear(text: string | null | undefined): number | null {
  if (text === null || text === undefined) return null
  const s = text.trim()
  if (s === '') return null

  const bc = bcPattern.exec(s)
  if (bc) return -Number(bc[1])

  const date = datePattern.exec(s)
  if (date) {
    const year = Number(date[1])
    const month = Number(date[2])
    if (month < 1 || month > 12) return year
    // Day, hour and minute run on past their ranges (31 April is 1 May), as the calendar counts.
    const at = utcInstant(year, month - 1, Number(date[3]), Number(date[4] ?? 0), Number(date[5] ?? 0))
    const start = startOfYear(year)
    const next = startOfYear(year + 1)
    // Years past the platform's date range keep their number rather than turning into NaN.
    if (!Number.isFinite(at) || !Number.isFinite(start) || !Number.isFinite(next)) return year
    return year + (at - start) / (next - start)
  }

  const ad = adPattern.exec(s)
  if (ad) return Number(ad[1])
  return null
}

/** The nearest whole year, halves rounded upwards; years before 0 written "n BC". */
export function formatYear(value: number): string {
  const n = Math.floor(value + 0.5)
  return n < 0 ? `${-n} BC` : String(n)
}

/**
 * Lays the values on an axis from x0 over `width` pixels, cutting long empty stretches out: the
 * values fall into clusters separated by jumps above a threshold, each cluster padded a little
 * and given width in proportion to its span.
 */
export function compressAxis(
  values: readonly number[],
  x0: number,
  width: number,
  { gapRatio = 0.15, gapWidth = 32 }: CompressOptions = {},
): AxisSegment[] {
  // Typed arrays sort numerically without a comparator call per step, several times faster.
  const sorted = Float64Array.from(new Set(values)).sort()
  if (sorted.length === 0) return []
  const first = sorted[0]!
  const range = sorted[sorted.length - 1]! - first

  const diffs = new Float64Array(sorted.length - 1)
  for (let i = 1; i < sorted.length; i++) diffs[i - 1] = sorted[i]! - sorted[i - 1]!
  diffs.sort()
  const median = diffs.length > 0 ? diffs[Math.floor(diffs.length / 2)]! : 0
  const threshold = Math.max(range * gapRatio, median * 4)

  const clusters: { min: number; max: number }[] = [{ min: first, max: first }]
  for (let i = 1; i < sorted.length; i++) {
    const value = sorted[i]!
    const current = clusters[clusters.length - 1]!
    if (range > 0 && value - current.max > threshold) clusters.push({ min: value, max: value })
    else current.max = value
  }

  const padded = clusters.map(({ min, max }) => {
    const span = max - min
    const pad = span > 0 ? span * 0.08 : Math.max(range * 0.01, 0.5)
    return { min: min - pad, max: max + pad }
  })
  const total = padded.reduce((sum, c) => sum + (c.max - c.min), 0)
  const usable = width - (padded.length - 1) * gapWidth

  const segments: AxisSegment[] = []
  let x = x0
  for (const c of padded) {
    const w = ((c.max - c.min) / total) * usable
    segments.push({ min: c.min, max: c.max, x1: x, x2: x + w })
    x += w + gapWidth
  }
  return segments
}

/** The x of a value; values in a cut-out gap or outside the axis are pressed to the nearest end. */
export function axisPosition(segments: readonly AxisSegment[], value: number): number {
  if (segments.length === 0) return 0
  for (const s of segments) {
    if (s.max < value) continue
    if (value < s.min) return s.x1
    return s.x1 + ((value - s.min) / (s.max - s.min)) * (s.x2 - s.x1)
  }
  return segments[segments.length - 1]!.x2
}

const pad2 = (n: number) => String(n).padStart(2, '0')

/** A tick's text, as fine as the segment's span calls for: years, months, days or minutes. */
export function tickLabel(value: number, span: number): string {
  const y = Math.floor(value)
  if (span > 3 || y < 1 || y > 9998) return formatYear(value)
  const start = startOfYear(y)
  const at = new Date(start + (value - y) * (startOfYear(y + 1) - start))
  const month = MONTHS[at.getUTCMonth()]!
  if (span > 0.2) return `${month} ${y}`
  if (span > 0.005) return `${month} ${at.getUTCDate()}, ${y}`
  return `${month} ${at.getUTCDate()} ${pad2(at.getUTCHours())}:${pad2(at.getUTCMinutes())}`
}

/** Minimum pixels per tick along a segment. */
export const TICK_SPACING = 140

/** Evenly spaced ticks along each segment, both ends included. */
export function axisTicks(segments: readonly AxisSegment[]): AxisTick[] {
  const ticks: AxisTick[] = []
  for (const s of segments) {
    const n = Math.max(1, Math.floor((s.x2 - s.x1) / TICK_SPACING))
    for (let k = 0; k <= n; k++) {
      const value = s.min + ((s.max - s.min) * k) / n
      ticks.push({ x: s.x1 + ((s.x2 - s.x1) * k) / n, value, label: tickLabel(value, s.max - s.min) })
    }
  }
  return ticks
}

export type TickAnchor = 'start' | 'middle' | 'end'

/**
 * How each tick label is anchored: centred on its tick, except where two neighbours would overlap
 * (on both sides of a break the ticks stand a gap apart); then the left one ends at its tick and
 * the right one starts at its own, so both stay readable. `charWidth` estimates a character.
 */
export function tickLabelAnchors(ticks: readonly AxisTick[], charWidth = 6, spacing = 4): TickAnchor[] {
  const anchors: TickAnchor[] = ticks.map(() => 'middle')
  for (let i = 1; i < ticks.length; i++) {
    const left = ticks[i - 1]!
    const right = ticks[i]!
    const needed = ((left.label.length + right.label.length) * charWidth) / 2 + spacing
    if (right.x - left.x >= needed) continue
    if (anchors[i - 1] === 'middle') anchors[i - 1] = 'end'
    anchors[i] = 'start'
  }
  return anchors
}

/** The x of each break mark: the middle of every gap between two segments. */
export function axisBreaks(segments: readonly AxisSegment[]): number[] {
  const breaks: number[] = []
  for (let i = 1; i < segments.length; i++) breaks.push((segments[i - 1]!.x2 + segments[i]!.x1) / 2)
  return breaks
}

/** Which of the eight categorical lane colours a storyline without its own colour gets. */
export function laneColorIndex(id: string): number {
  let hash = 0
  for (let i = 0; i < id.length; i++) hash = (Math.imul(hash, 31) + id.charCodeAt(i)) >>> 0
  return hash % 8
}

export const LANE_COLORS = [
  '#2a78d6',
  '#eb6834',
  '#1baf7a',
  '#eda100',
  '#e87ba4',
  '#008300',
  '#4a3aa7',
  '#e34948',
] as const
