import { describe, expect, it } from 'vitest'
import { readFrontMatterField } from '../../../src/text/frontmatter'
import {
  axisBreaks,
  axisPosition,
  axisTicks,
  tickLabelAnchors,
  compressAxis,
  formatYear,
  laneColorIndex,
  parseYear,
  tickLabel,
} from '../../../src/panels/timelines/timelineMath'

describe('parseYear', () => {
  it.each([
    ['20 BC', -20],
    ['1.5 bce', -1.5],
    ['44BC', -44],
    ['1969', 1969],
    ['  1969  ', 1969],
    ['AD 33', 33],
    ['33 CE', 33],
    ['33 ad', 33],
    ['-44', -44],
    ['1969-13-01', 1969],
    ['1969-00-10', 1969],
    // Past the page's date range the year stays a number.
    ['999999-07-20', 999999],
    ['275760-12-31', 275760],
  ])('%s gives %d', (text, year) => {
    expect(parseYear(text)).toBe(year)
  })

  it.each([
    ['1969-07-20', 1969.5479452],
    ['1969-07-20T20:17', 1969.5502607],
    ['1969-07-20 20:17', 1969.5502607],
    // A leap year has 366 days: 1 March is day 60.
    ['2020-03-01', 2020 + 60 / 366],
    // Two-digit years are years of the first century, not of the 1900s: 0044 has 366 days.
    ['44-07-01', 44 + 182 / 366],
    // Day 0 is the last day of the previous month; 31 April is 1 May; hour 25 is 1:00 next day.
    ['1969-03-00', 1969 + 58 / 365],
    ['1969-04-31', 1969 + 120 / 365],
    ['1969-07-20T25:00', 1969 + (201 + 1 / 24) / 365],
  ])('%s gives %f', (text, value) => {
    expect(parseYear(text)).toBeCloseTo(value, 7)
  })

  it.each([null, undefined, '', '   ', '1969-07', 'July 1969', 'AD33', '1969-7-20', '1969-07-20T20', '20 BC AD', 'abc', '1969-07-20Z'])(
    '%j gives none',
    (text) => {
      expect(parseYear(text)).toBeNull()
    },
  )
})

describe('formatYear', () => {
  it.each([
    [-20, '20 BC'],
    [1969.55, '1970'],
    [-500.8, '501 BC'],
    [-0.3, '0'],
    [2.5, '3'],
    [-2.5, '2 BC'],
    [-0.5, '0'],
    [0, '0'],
  ])('%d is written %s', (value, text) => {
    expect(formatYear(value)).toBe(text)
  })
})

describe('compressAxis', () => {
  it('cuts the gap between far-apart clusters and pads each', () => {
    const segments = compressAxis([-500, -490, 1900, 1950, 2000], 24, 980)
    expect(segments).toHaveLength(2)
    const [a, b] = segments
    expect(a!.min).toBeCloseTo(-500.8, 9)
    expect(a!.max).toBeCloseTo(-489.2, 9)
    expect(a!.x1).toBe(24)
    expect(a!.x2).toBeCloseTo(110.18, 2)
    expect(b!.min).toBeCloseTo(1892, 9)
    expect(b!.max).toBeCloseTo(2008, 9)
    expect(b!.x1).toBeCloseTo(142.18, 2)
    expect(b!.x2).toBeCloseTo(1004, 9)
    // The gap between them is exactly the gap width, its break mark in the middle.
    expect(b!.x1 - a!.x2).toBeCloseTo(32, 9)
    expect(axisBreaks(segments)[0]).toBeCloseTo((a!.x2 + b!.x1) / 2, 9)

    const ticks = axisTicks(segments)
    expect(ticks.map((t) => t.label)).toEqual(['501 BC', '489 BC', '1892', '1911', '1931', '1950', '1969', '1989', '2008'])
    expect(ticks[0]!.x).toBe(24)
    expect(ticks[1]!.x).toBeCloseTo(110.18, 2)
    expect(ticks.at(-1)!.x).toBeCloseTo(1004, 9)
    // 489 BC and 1892 stand a gap apart across the break: they turn away from each other.
    expect(tickLabelAnchors(ticks)).toEqual(['middle', 'end', 'start', 'middle', 'middle', 'middle', 'middle', 'middle', 'middle'])
  })

  it('anchors crowded labels away from each other and leaves spaced ones centred', () => {
    const tick = (x: number, label: string) => ({ x, value: x, label })
    const cases: [ticks: ReturnType<typeof tick>[], anchors: string[]][] = [
      [[tick(0, '1900'), tick(140, '1950')], ['middle', 'middle']],
      [[tick(0, '1900'), tick(20, '1950')], ['end', 'start']],
      // A run of three: the middle one keeps the start it took from its left neighbour.
      [[tick(0, '1900'), tick(20, '1950'), tick(40, '2000')], ['end', 'start', 'start']],
      [[], []],
    ]
    for (const [ticks, anchors] of cases) expect(tickLabelAnchors(ticks)).toEqual(anchors)
  })

  it('gives a lone value one segment a year wide over the whole width, the value in its middle', () => {
    const segments = compressAxis([1969, 1969], 24, 980)
    expect(segments).toEqual([{ min: 1968.5, max: 1969.5, x1: 24, x2: 1004 }])
    expect(axisPosition(segments, 1969)).toBe(514)
  })

  it('gives no segments for no values', () => {
    expect(compressAxis([], 24, 980)).toEqual([])
  })

  it('keeps evenly spread values in one segment: the median jump sets the threshold', () => {
    // Range 300, gap ratio 0.15 gives 45, but the median jump 100 times 4 gives 400.
    const segments = compressAxis([1700, 1800, 1900, 2000], 0, 500)
    expect(segments).toHaveLength(1)
    expect(segments[0]!.min).toBeCloseTo(1676, 9)
    expect(segments[0]!.max).toBeCloseTo(2024, 9)
  })

  it('takes the upper middle jump for an even count', () => {
    // Jumps 1, 1, 30: the median is 1 (index 1), so the threshold is max(4.8, 4) and 30 splits.
    expect(compressAxis([0, 1, 2, 32], 0, 500)).toHaveLength(2)
    // Jumps 1, 30, 30: the median is 30 (index 1 of 3), threshold 120, nothing splits.
    expect(compressAxis([0, 1, 31, 61], 0, 500)).toHaveLength(1)
  })

  it('honours its gap options', () => {
    // Jumps 10, 10, 980: the median gives 40, the range share 150 by default, 990 at 0.99.
    expect(compressAxis([0, 10, 20, 1000], 0, 400, { gapRatio: 0.99 })).toHaveLength(1)
    const split = compressAxis([0, 10, 20, 1000], 0, 400, { gapWidth: 10 })
    expect(split).toHaveLength(2)
    expect(split[1]!.x1 - split[0]!.x2).toBe(10)
    expect(split[1]!.x2).toBeCloseTo(400, 9)
  })
})

describe('axisPosition', () => {
  const segments = [
    { min: 0, max: 10, x1: 100, x2: 200 },
    { min: 50, max: 60, x1: 232, x2: 332 },
  ]
  it.each([
    [5, 150],
    [0, 100],
    [-99, 100],
    [10, 200],
    // In the cut-out gap: pressed to the start of the next segment.
    [30, 232],
    [55, 282],
    [60, 332],
    [1e6, 332],
  ])('%d sits at %d', (value, x) => {
    expect(axisPosition(segments, value)).toBe(x)
  })

  it('is 0 without segments', () => {
    expect(axisPosition([], 5)).toBe(0)
  })
})

describe('tickLabel', () => {
  it.each([
    // Spans above 3 years, and years outside 1..9998, are plain years.
    [1969.5479452, 4, '1970'],
    [0.5, 1, '1'],
    [-12.2, 1, '12 BC'],
    [9999.5, 1, '10000'],
    // Months for spans above 0.2 years.
    [1969.5479452, 3, 'Jul 1969'],
    [1969.01, 0.5, 'Jan 1969'],
    // Days for spans above 0.005 years, minutes below.
    [parseYear('1969-07-20T12:00')!, 0.022, 'Jul 20, 1969'],
    [1969 + (200 + 20 / 24 + 17 / 1440) / 365, 0.0032, 'Jul 20 20:17'],
    [1969 + (31 + 5 / 1440) / 365, 0.005, 'Feb 1 00:05'],
  ])('%d over a span of %d is %s', (value, span, label) => {
    expect(tickLabel(value, span)).toBe(label)
  })

  it('labels a week with days and a single day with hours, as the axis gives those spans', () => {
    const week = compressAxis([parseYear('2021-03-01')!, parseYear('2021-03-08')!], 24, 980)
    expect(week[0]!.max - week[0]!.min).toBeCloseTo(0.0222, 4)
    const weekLabels = axisTicks(week).map((t) => t.label)
    expect(weekLabels[0]).toMatch(/^Feb 28, 2021$/)
    expect(weekLabels.every((l) => /^[A-Z][a-z]{2} \d{1,2}, 2021$/.test(l))).toBe(true)

    const day = compressAxis([parseYear('2021-03-01')!, parseYear('2021-03-02')!], 24, 980)
    expect(day[0]!.max - day[0]!.min).toBeCloseTo(0.0032, 4)
    const dayLabels = axisTicks(day).map((t) => t.label)
    // The segment starts 8 % of a day (1 h 55.2 min) before midnight; minutes are cut, not rounded.
    expect(dayLabels[0]).toBe('Feb 28 22:04')
    expect(dayLabels.every((l) => /^[A-Z][a-z]{2} \d{1,2} \d{2}:\d{2}$/.test(l))).toBe(true)
  })
})

describe('laneColorIndex', () => {
  it.each([
    ['', 0],
    ['a', 1],
    ['ab', 1],
    ['fake-storyline-0123456789abcdef', 4],
    // The hash passes 2^31 here: read as signed it would give a negative remainder.
    ['3f2b8c1e-9d4a-4b7e-a1c2-5e6f7a8b9c0d', 1],
  ])('%s gives %d', (id, index) => {
    expect(laneColorIndex(id)).toBe(index)
  })
})

describe('readFrontMatterField', () => {
  const note = (lines: string[]) => ['---', ...lines, '---', 'Body'].join('\n')
  it.each([
    [note(["date: '1969-07-20'"]), '1969-07-20'],
    [note(['date: "20 BC"']), '20 BC'],
    [note(['title: x', 'date: 1969', 'date: 1970']), '1969'],
    [note(['Date: 1969']), null],
    [note(['date:']), null],
    [note(['date_end: 2000']), null],
    ['date: 1969\nno front matter', null],
    ['---\r\ndate: 1969\r\n---\r\nBody', '1969'],
  ])('%j reads %j', (text, value) => {
    expect(readFrontMatterField(text, 'date')).toBe(value)
  })

  it('reads a value of only spaces as no date', () => {
    expect(parseYear(readFrontMatterField(note(['date:    ']), 'date'))).toBeNull()
  })
})
