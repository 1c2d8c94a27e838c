// The timelines' one-pass date reader against the shared field reader, over hand-picked and
// generated front matters, and the rows' reuse of what they read while a note stays the same.
import { describe, expect, it } from 'vitest'
import type { Node } from '../../../src/bridge/contracts'
import { readDateFields } from '../../../src/panels/timelines/dateFields'
import { buildRows } from '../../../src/panels/timelines/timelineLayout'
import { getFrontmatterField } from '../../../src/text/frontmatter'
import { noteRecord } from '../../fixtures/records'

const shared = (text: string) => ({ date: getFrontmatterField(text, 'date'), dateEnd: getFrontmatterField(text, 'date_end') })

describe('readDateFields', () => {
  it.each([
    ['plain', '---\ndate: 1969\ndate_end: 1970\n---\nBody', '1969', '1970'],
    ['CRLF', '---\r\ndate: 44 BC\r\ndate_end: AD 14\r\n---\r\nBody', '44 BC', 'AD 14'],
    ['quotes and blanks', `---\ndate: \t"1969-07-20" \t\ndate_end: ' 1970'\n---\n`, '1969-07-20', ' 1970'],
    ['a lone quote', `---\ndate: "\ndate_end: '\n---\n`, null, null],
    ['mixed quotes', `---\ndate: "1969'\ndate_end: 'x" \n---\n`, '1969', 'x'],
    ['the first line decides, even when empty', '---\ndate:\ndate: 1969\ndate_end: 1\ndate_end: 2\n---\n', null, '1'],
    ['no blank after the colon', '---\ndate:1969\n---\n', '1969', null],
    ['other spellings', '---\n date: 1\nDate: 2\ndate : 3\ndate_end : 4\n---\n', null, null],
    ['a carriage return of its own stays', '---\ndate: 1969\r\r\n---\n', '1969\r', null],
    ['in the body only', '---\ntitle: x\n---\ndate: 1969\n', null, null],
    ['on the line the block takes in', '---\ntitle: x\n---\n\ndate: 1969\n', null, null],
    ['no closing line', '---\ndate: 1969\n', null, null],
    ['closing straight after opening', '---\n---\ndate: 1969\n---\n', '1969', null],
    ['closing at the end of the text', '---\ndate_end: 2000\n---', null, '2000'],
    ['no block', 'date: 1969\n', null, null],
  ])('%s', (_, text, date, dateEnd) => {
    expect(readDateFields(text)).toEqual({ date, dateEnd })
    expect(shared(text)).toEqual({ date, dateEnd })
  })

  // Lines that are near-fields, near-delimiters or odd values, joined by all three kinds of break.
  const pieces = [
    '---',
    '--- ',
    '---\t',
    '----',
    ' ---',
    'date: 1969',
    'date:',
    'date: ',
    'date:\t"20 BC" ',
    "date: '",
    'date:  \' x " ',
    'date:x',
    'date_end: 2000',
    'date_end:',
    'date_end: "',
    'date_end:\t 1969-07-20T20:17\t',
    'date : 1',
    ' date: 1',
    'Date: 1',
    'dates: 1',
    'date_ending: 1',
    'date:\r',
    'title: x',
    'Body',
    '',
    ' ',
  ]
  const breaks = ['\n', '\r\n', '\r']

  function generate(seed: number, count: number): string[] {
    let state = seed >>> 0
    const next = () => {
      state = (state * 1664525 + 1013904223) >>> 0
      return state / 2 ** 32
    }
    const pick = <T>(list: readonly T[]): T => list[Math.floor(next() * list.length)]!
    return Array.from({ length: count }, () => {
      let text = next() < 0.7 ? `---${pick(['\n', '\r\n'])}` : ''
      const lines = Math.floor(next() * 10)
      for (let i = 0; i < lines; i++) text += pick(pieces) + (next() < 0.9 ? pick(breaks) : '')
      return text
    })
  }

  const texts = generate(20261217, 20_000)

  it('generates both keys, each alone, and dates past the block often enough to matter', () => {
    const read = texts.map(shared)
    expect(read.filter((r) => r.date !== null && r.dateEnd !== null).length).toBeGreaterThan(100)
    expect(read.filter((r) => r.date !== null && r.dateEnd === null).length).toBeGreaterThan(400)
    expect(read.filter((r) => r.date === null && r.dateEnd !== null).length).toBeGreaterThan(200)
    // A date line the block does not hold: in the body, or in a text without a block.
    expect(texts.filter((t, i) => read[i]!.date === null && /^date:\s*\S/m.test(t)).length).toBeGreaterThan(2000)
  })

  it('reads exactly what the shared field reader reads for both keys', () => {
    for (const text of texts) expect(readDateFields(text), JSON.stringify(text)).toEqual(shared(text))
  })
})

describe('rows over notes that change', () => {
  const storylines = [{ id: 's', title: 'S', color: null }]
  const members = new Map([['s', ['a', 'b']]])

  it('follow a note whose text, title or colour changes in place and keep the others', () => {
    const a = noteRecord({ id: 'a', title: 'A', markdown_content: '---\ndate: 1969\n---\n' })
    const b = noteRecord({ id: 'b', title: 'B', markdown_content: '---\ndate: 20 BC\n---\n' })
    const byId = new Map([a, b].map((n) => [n.id, n]))
    const rows = () => buildRows(storylines, members, [a, b], (id) => byId.get(id))
    const entries = () => rows()[0]!.entries.map((e) => [e.title, e.color, e.year, e.yearEnd, e.dateText])

    expect(entries()).toEqual([
      ['A', null, 1969, null, '1969'],
      ['B', null, -20, null, '20 BC'],
    ])
    a.markdown_content = '---\ndate: 1970\ndate_end: 1980\n---\n'
    expect(entries()).toEqual([
      ['A', null, 1970, 1980, '1970'],
      ['B', null, -20, null, '20 BC'],
    ])
    a.title = 'A2'
    b.color_theme = 'rgba(1, 2, 3, 0.5)'
    expect(entries()).toEqual([
      ['A2', null, 1970, 1980, '1970'],
      ['B', 'rgb(1, 2, 3)', -20, null, '20 BC'],
    ])
    a.markdown_content = 'No front matter'
    expect(entries()).toEqual([
      ['A2', null, null, null, null],
      ['B', 'rgb(1, 2, 3)', -20, null, '20 BC'],
    ])
  })

  it('read a note anew when a record of the same id comes back with another text', () => {
    const first = noteRecord({ id: 'a', title: 'A', markdown_content: '---\ndate: 1969\n---\n' })
    const again = noteRecord({ id: 'a', title: 'A', markdown_content: '---\ndate: 44 BC\n---\n' })
    const yearOf = (note: Node) => buildRows(storylines, members, [note], (id) => (id === 'a' ? note : undefined))[0]!.entries[0]!.year
    expect(yearOf(first)).toBe(1969)
    expect(yearOf(again)).toBe(-44)
    expect(yearOf(first)).toBe(1969)
  })
})
