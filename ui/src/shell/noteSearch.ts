// Finding notes by their titles and texts, accent- and case-blind, fast enough to run on every
// keystroke over tens of thousands of notes: each note is normalised once per change of its texts,
// the notes are kept in result order, and a text is read only when rows are still missing and
// nothing already known rules it out.

import { toRaw } from 'vue'
import type { Node } from '../bridge/contracts'

export const SEARCH_RESULT_LIMIT = 10

const combiningMarks = /[\u0300-\u036f]/g
const beyondAscii = /[^\u0000-\u007f]/

// Counts nothing of interest: it keeps the scan below from being left out as unused.
let joinedTexts = 0

/**
 * The replacement hands its result back as a chain of parts. One scan joins them into a single
 * string: left as chains, the texts of 20,000 notes cost the garbage collector more than the
 * first search's own work.
 */
function joinParts(text: string): string {
  if (text.includes('\u0000\u0000')) joinedTexts++
  return text
}

/** Lower-cased, decomposed, the combining marks U+0300 to U+036F removed. */
export function normalizeText(text: string): string {
  // Plain ASCII has nothing to decompose: most notes skip the costly part.
  if (!beyondAscii.test(text)) return text.toLowerCase()
  return joinParts(text.toLowerCase().normalize('NFD').replace(combiningMarks, ''))
}

export interface Normalized {
  title: string
  content: string | null
  normTitle: string
  normContent: string
  /** Which letter pairs and triples the text holds; made at the text's second reading. */
  pieces: Int32Array | null
  /** Whether the text was read once already. */
  read: boolean
  /** A normalised query neither text contains: no query holding it can match this note. */
  miss: string | null
}

// One entry per note record, made again only when its title or text changed. Records that leave
// the store take their entries with them.
const normalized = new WeakMap<Node, Normalized>()

export function normalizedTexts(node: Node): Normalized {
  const raw = toRaw(node)
  const title = raw.title ?? ''
  const content = raw.markdown_content
  let entry = normalized.get(raw)
  if (!entry || entry.title !== title || entry.content !== content) {
    entry = {
      title,
      content,
      normTitle: normalizeText(title),
      normContent: normalizeText(content ?? ''),
      pieces: null,
      read: false,
      miss: null,
    }
    normalized.set(raw, entry)
  }
  return entry
}

// A long text's pieces: each UTF-16 unit is put in one of 63 classes (a-z, 0-9 and the space one
// each), and every pair of classes in the text, the text's end counting as class 0, sets one bit of
// 4096; every triple sets one bit of another 4096, hashed. A query with a pair or a triple the text
// lacks cannot be in it, and the text is skipped unread. Short texts are simply read.
const piecesFrom = 256
const pairWords = 128

const letterClass = new Uint8Array(128)
for (let u = 0; u < 128; u++) letterClass[u] = 38 + (u % 26)
for (let u = 97; u <= 122; u++) letterClass[u] = u - 96
for (let u = 48; u <= 57; u++) letterClass[u] = u - 21
letterClass[32] = 37
const classOf = (unit: number) => (unit < 128 ? letterClass[unit]! : 38 + (unit % 26))
const tripleBit = (triple: number) => Math.imul(triple, 0x9e3779b1) >>> 20

// The sets are cut from shared blocks: one buffer per note would make the garbage collector run
// again and again while thousands of texts are taken apart.
const setWords = 2 * pairWords
const setsPerBlock = 64
let block = new Int32Array(0)
let blockUsed = setsPerBlock

function newSet(): Int32Array {
  if (blockUsed === setsPerBlock) {
    block = new Int32Array(setWords * setsPerBlock)
    blockUsed = 0
  }
  return block.subarray(setWords * blockUsed, setWords * ++blockUsed)
}

function piecesOf(text: string): Int32Array {
  const set = newSet()
  let before = 0
  let last = 0
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i)
    const now = unit < 128 ? letterClass[unit]! : 38 + (unit % 26)
    const pair = (last << 6) | now
    set[pair >>> 5]! |= 1 << (pair & 31)
    const bit = tripleBit((before << 12) | pair)
    set[pairWords + (bit >>> 5)]! |= 1 << (bit & 31)
    before = last
    last = now
  }
  const end = last << 6
  set[end >>> 5]! |= 1 << (end & 31)
  return set
}

interface QueryPieces {
  /** For a one-letter query its class: that class's row of pairs has a bit wherever it occurs. */
  row: number
  pairs: number[]
  triples: number[]
}

function queryPieces(q: string): QueryPieces {
  const classes = Array.from({ length: q.length }, (_, i) => classOf(q.charCodeAt(i)))
  const pairs: number[] = []
  const triples: number[] = []
  for (let i = 1; i < classes.length; i++) pairs.push((classes[i - 1]! << 6) | classes[i]!)
  for (let i = 2; i < classes.length; i++) triples.push(tripleBit((classes[i - 2]! << 12) | pairs[i - 1]!))
  return { row: classes.length === 1 ? classes[0]! : -1, pairs, triples }
}

function mayHold(set: Int32Array, probe: QueryPieces): boolean {
  if (probe.row >= 0) return (set[2 * probe.row]! | set[2 * probe.row + 1]!) !== 0
  for (const pair of probe.pairs) if ((set[pair >>> 5]! & (1 << (pair & 31))) === 0) return false
  for (const bit of probe.triples) if ((set[pairWords + (bit >>> 5)]! & (1 << (bit & 31))) === 0) return false
  return true
}

// A text's pieces are made when it is read a second time: the first search costs no more than a
// plain scan, and texts that later queries never reach again are never taken apart.
function contentHolds(entry: Normalized, q: string, probe: QueryPieces): boolean {
  const text = entry.normContent
  if (text.length >= piecesFrom) {
    if (entry.pieces === null && entry.read) entry.pieces = piecesOf(text)
    entry.read = true
    if (entry.pieces !== null && !mayHold(entry.pieces, probe)) return false
  }
  return text.includes(q)
}

// The web view's default comparison, made once rather than per compare.
const collator = new Intl.Collator()

// Cannot be in a normalised query unless typed as such; such a query is matched title by title.
const titleEnd = '\u0000'

/**
 * A list of notes as the last search saw it: per list position what each record held (to see
 * edits without reading through proxies) and its entry; per result position (by normalised title,
 * equal titles in list order) the entry, the misses, and all titles joined, for one scan.
 */
interface Layout {
  items: Node[]
  raws: Node[]
  titles: string[]
  contents: (string | null | undefined)[]
  entries: Normalized[]
  order: Uint32Array
  positionOf: Uint32Array
  sorted: Normalized[]
  misses: (string | null)[]
  joined: string
  starts: Uint32Array
}

function sortedLayout(items: Node[], raws: Node[], entries: Normalized[]): Layout {
  const n = entries.length
  const order = Uint32Array.from(entries.keys()).sort((a, b) => {
    const x = entries[a]!.normTitle
    const y = entries[b]!.normTitle
    return (x === y ? 0 : collator.compare(x, y)) || a - b
  })
  const positionOf = new Uint32Array(n)
  const sorted = new Array<Normalized>(n)
  const misses = new Array<string | null>(n)
  const starts = new Uint32Array(n + 1)
  const parts = new Array<string>(n)
  let offset = 0
  for (let k = 0; k < n; k++) {
    const entry = entries[order[k]!]!
    positionOf[order[k]!] = k
    sorted[k] = entry
    misses[k] = entry.miss
    parts[k] = entry.normTitle
    starts[k] = offset
    offset += entry.normTitle.length + 1
  }
  starts[n] = offset
  return {
    items, raws, entries, order, positionOf, sorted, misses, starts,
    titles: raws.map((r) => r.title), contents: raws.map((r) => r.markdown_content),
    joined: n === 0 ? '' : parts.join(titleEnd) + titleEnd,
  }
}

// The last list searched. The next keystroke mostly finds the same records holding the same texts
// and keeps everything; an edited text renews its note's entry; a changed title or list sorts anew.
let last: Layout | null = null

function layoutFor(nodes: readonly Node[]): Layout {
  const prev = last
  const n = nodes.length
  if (prev !== null && prev.items.length === n) {
    let same = true
    for (let i = 0; i < n && same; i++) same = nodes[i] === prev.items[i]
    if (same) {
      let titlesKept = true
      for (let i = 0; i < n; i++) {
        const raw = prev.raws[i]!
        if (raw.title === prev.titles[i] && raw.markdown_content === prev.contents[i]) continue
        const entry = normalizedTexts(raw)
        if (entry.normTitle !== prev.entries[i]!.normTitle) titlesKept = false
        prev.titles[i] = raw.title
        prev.contents[i] = raw.markdown_content
        prev.entries[i] = entry
        const k = prev.positionOf[i]!
        prev.sorted[k] = entry
        prev.misses[k] = entry.miss
      }
      if (titlesKept) return prev
      last = sortedLayout(prev.items, prev.raws, prev.entries)
      return last
    }
  }
  const items = nodes.slice()
  const raws = items.map((item) => toRaw(item))
  last = sortedLayout(items, raws, raws.map(normalizedTexts))
  return last
}

/** Lets the last list searched go: a closed search keeps no records alive. */
export function forgetSearchedList(): void {
  last = null
}

const equalTitle = 0
const startingTitle = 1
const holdingTitle = 2

/**
 * The first `limit` notes whose normalised title or text contains the normalised query (not
 * trimmed): a title equal to it first, then titles starting with it, then titles holding it, then
 * the rest, each class by the comparison of the normalised titles. A blank query finds nothing.
 */
export function searchNodes(nodes: readonly Node[], query: string, limit = SEARCH_RESULT_LIMIT): Node[] {
  if (query.trim() === '' || limit <= 0) return []
  const q = normalizeText(query)
  const layout = layoutFor(nodes)
  const { sorted, misses, starts } = layout
  const n = sorted.length

  // Result positions: each class fills in result order, and only its first `limit` can be shown.
  const classes: number[][] = [[], [], []]
  const titled = new Uint8Array(n)
  const take = (k: number, rank: number) => {
    titled[k] = 1
    if (classes[rank]!.length < limit) classes[rank]!.push(k)
  }
  if (q.includes(titleEnd)) {
    for (let k = 0; k < n; k++) {
      const t = sorted[k]!.normTitle
      if (t === q) take(k, equalTitle)
      else if (t.startsWith(q)) take(k, startingTitle)
      else if (t.includes(q)) take(k, holdingTitle)
    }
  } else {
    // One scan over all titles; a title's first hit tells its class.
    const { joined } = layout
    let k = 0
    for (let from = 0; from < joined.length; ) {
      const at = joined.indexOf(q, from)
      if (at < 0) break
      while (starts[k + 1]! <= at) k++
      const length = starts[k + 1]! - 1 - starts[k]!
      take(k, at !== starts[k] ? holdingTitle : length === q.length ? equalTitle : startingTitle)
      from = starts[k + 1]!
    }
  }

  const rows = classes.flat().slice(0, limit)
  if (rows.length < limit) {
    const probe = queryPieces(q)
    for (let k = 0; k < n; k++) {
      if (titled[k] === 1) continue
      const miss = misses[k] ?? null
      if (miss !== null && q.includes(miss)) continue
      const entry = sorted[k]!
      if (contentHolds(entry, q, probe)) {
        rows.push(k)
        if (rows.length === limit) break
      } else {
        misses[k] = q
        entry.miss = q
      }
    }
  }
  return rows.map((k) => nodes[layout.order[k]!]!)
}
