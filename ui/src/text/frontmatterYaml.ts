// The YAML that front matter is made of, read as far as the interface needs it: the top-level
// block mapping, and of its values the scalars (plain, single- and double-quoted, literal and
// folded blocks) and the sequences of scalars (block, at any indentation, or flow). Nested
// mappings, aliases and the like are recognised and passed over, never guessed at. Other programs
// write this block by hand or by any YAML library, so the reader follows YAML rather than one
// writer's habits, and forgives what such files often get slightly wrong (a tab before "- ",
// an unclosed "[a, b").

/** A value as read: a scalar with its text, a sequence, or something this reader does not take. */
export type YamlValue =
  | { kind: 'scalar'; text: string; plain: boolean }
  | { kind: 'sequence'; items: YamlValue[] }
  | { kind: 'other' }
  /** Not YAML: `raw` is the text after the key's colon on its line. */
  | { kind: 'invalid'; raw: string }

interface Line {
  /** The line without its line break. */
  text: string
  /** Leading spaces and tabs: the column a structure begins in. */
  lead: number
}

const other: YamlValue = { kind: 'other' }

function toLines(yaml: string): Line[] {
  const parts = yaml.split('\n')
  // The break after the last line ends that line; it does not start another one.
  if (parts.length > 0 && parts[parts.length - 1] === '') parts.pop()
  return parts.map((raw) => {
    const text = raw.endsWith('\r') ? raw.slice(0, -1) : raw
    return { text, lead: /^[ \t]*/.exec(text)![0].length }
  })
}

const isBlank = (line: Line) => line.lead === line.text.length
const isComment = (line: Line) => line.text[line.lead] === '#'
const isDashLine = (line: Line) => line.text[line.lead] === '-' && /^[ \t]?$/.test(line.text[line.lead + 1] ?? '')

/** Plain text is null in YAML when it is empty or one of these. */
export function isPlainNull(text: string): boolean {
  return text === '' || text === '~' || text === 'null' || text === 'Null' || text === 'NULL'
}

// ---- Quoted scalars -----------------------------------------------------------------------------

const namedEscapes: Record<string, string> = {
  '0': '\0', a: '\x07', b: '\b', t: '\t', '\t': '\t', n: '\n', v: '\v', f: '\f', r: '\r', e: '\x1b',
  ' ': ' ', '"': '"', '/': '/', '\\': '\\', N: '\u0085', _: '\u00a0', L: '\u2028', P: '\u2029',
}
const hexEscapeLength: Record<string, number> = { x: 2, u: 4, U: 8 }

interface Scanned {
  text: string
  /** Offset just past the closing quote. */
  end: number
}

/**
 * A quoted scalar starting at `start` (its opening quote) in `src`, whose lines are separated by
 * LF. Line breaks inside fold as YAML folds them: one break becomes a space, each empty line a
 * break, and the blanks around a break are dropped. Null when the quote never closes or an escape
 * is not YAML.
 */
function scanQuoted(src: string, start: number): Scanned | null {
  const quote = src[start]!
  let out = ''
  // Blanks written at the end of `out` that a following line break drops; escaped ones stay.
  let droppable = 0
  let i = start + 1
  while (i < src.length) {
    const ch = src[i]!
    if (ch === quote) {
      if (quote === "'" && src[i + 1] === "'") {
        out += "'"
        droppable = 0
        i += 2
        continue
      }
      return { text: out, end: i + 1 }
    }
    if (ch === '\n') {
      out = out.slice(0, out.length - droppable)
      droppable = 0
      i++
      let breaks = 0
      for (;;) {
        while (src[i] === ' ' || src[i] === '\t') i++
        if (src[i] !== '\n') break
        breaks++
        i++
      }
      out += breaks > 0 ? '\n'.repeat(breaks) : ' '
      continue
    }
    if (quote === '"' && ch === '\\') {
      const next = src[i + 1]
      if (next === undefined) return null
      if (next === '\n') {
        // An escaped line break joins the lines: no space, and the next line's indent is dropped.
        out = out.slice(0, out.length - droppable)
        droppable = 0
        i += 2
        while (src[i] === ' ' || src[i] === '\t') i++
        continue
      }
      const named = namedEscapes[next]
      if (named !== undefined) {
        out += named
        droppable = 0
        i += 2
        continue
      }
      const digits = hexEscapeLength[next]
      if (digits === undefined) return null
      const hex = src.slice(i + 2, i + 2 + digits)
      if (!new RegExp(`^[0-9A-Fa-f]{${digits}}$`).test(hex)) return null
      const code = parseInt(hex, 16)
      if (code > 0x10ffff) return null
      out += String.fromCodePoint(code)
      droppable = 0
      i += 2 + digits
      continue
    }
    out += ch
    droppable = ch === ' ' || ch === '\t' ? droppable + 1 : 0
    i++
  }
  return null
}

/** What may follow a finished node on its line: blanks, then nothing or a comment. */
const endsCleanly = (rest: string) => /^[ \t]*(?:#.*)?$/.test(rest)

// ---- Block scalars ------------------------------------------------------------------------------

/**
 * A literal ("|") or folded (">") block scalar. `header` is the text after the indicator, `base`
 * the column of the collection the value belongs to (an indentation digit counts from it).
 */
function blockScalar(style: string, header: string, follow: Line[], base: number): YamlValue {
  const head = /^(?:([1-9])([+-])?|([+-])([1-9])?)?[ \t]*(?:[ \t]#.*)?$/.exec(header)
  if (!head) return other
  const digit = head[1] ?? head[4]
  const chomp = head[2] ?? head[3] ?? ''
  let indent = digit !== undefined ? base + Number(digit) : -1
  if (indent === -1) {
    const first = follow.find((line) => line.text.trim() !== '')
    const spaces = first ? /^ */.exec(first.text)![0].length : 0
    indent = spaces > base ? spaces : base + 1
  }

  const lines: string[] = []
  for (const line of follow) {
    const spaces = /^ */.exec(line.text)![0].length
    if (spaces >= indent) lines.push(line.text.slice(indent))
    else if (spaces === line.text.length) lines.push('')
    else break
  }
  let trailing = 0
  while (lines.length > 0 && lines[lines.length - 1] === '') {
    lines.pop()
    trailing++
  }

  const body = style === '|' ? lines.join('\n') : foldLines(lines)
  let text = body
  if (chomp !== '-' && body !== '') text += '\n'
  if (chomp === '+') text += '\n'.repeat(trailing)
  return { kind: 'scalar', text, plain: false }
}

// Folding of a ">" block: a single break between two lines of text becomes a space, every empty
// line a break; lines that begin with a blank keep the breaks around them.
function foldLines(lines: string[]): string {
  let out = ''
  let started = false
  let empties = 0
  let previousFolds = false
  for (const line of lines) {
    if (line === '') {
      empties++
      continue
    }
    const folds = line[0] !== ' ' && line[0] !== '\t'
    if (!started) out += '\n'.repeat(empties)
    else if (folds && previousFolds) out += empties === 0 ? ' ' : '\n'.repeat(empties)
    else out += '\n'.repeat(empties + 1)
    out += line
    started = true
    empties = 0
    previousFolds = folds
  }
  return started ? out : '\n'.repeat(empties)
}

// ---- Flow sequences -----------------------------------------------------------------------------

// Skips blanks, line breaks and comments in a flow collection.
function skipFlowSpace(src: string, at: number): number {
  let i = at
  for (;;) {
    while (i < src.length && /[ \t\n]/.test(src[i]!)) i++
    if (src[i] === '#' && (i === 0 || /[ \t\n]/.test(src[i - 1]!))) {
      while (i < src.length && src[i] !== '\n') i++
      continue
    }
    return i
  }
}

// Past a nested flow collection that begins at `at`, or the end of the text when it never closes.
function skipNested(src: string, at: number): number {
  let depth = 0
  let i = at
  while (i < src.length) {
    const ch = src[i]!
    if (ch === '"' || ch === "'") {
      const quoted = scanQuoted(src, i)
      if (!quoted) return src.length
      i = quoted.end
      continue
    }
    if (ch === '[' || ch === '{') depth++
    else if (ch === ']' || ch === '}') {
      depth--
      if (depth === 0) return i + 1
    }
    i++
  }
  return src.length
}

/**
 * A flow sequence whose "[" stands at `start` of `src` (lines separated by LF). A sequence left
 * open reads its items to the end of the text; an item that is a mapping or a nested collection
 * is kept as "other".
 */
function flowSequence(src: string, start: number): { items: YamlValue[]; end: number } {
  const items: YamlValue[] = []
  let i = start + 1
  for (;;) {
    i = skipFlowSpace(src, i)
    if (i >= src.length) return { items, end: i }
    const ch = src[i]!
    if (ch === ']') return { items, end: i + 1 }
    if (ch === ',') {
      i++
      continue
    }
    let item: YamlValue
    if (ch === '"' || ch === "'") {
      const quoted = scanQuoted(src, i)
      if (!quoted) return { items, end: src.length }
      item = { kind: 'scalar', text: quoted.text, plain: false }
      i = quoted.end
    } else if (ch === '[' || ch === '{') {
      item = other
      i = skipNested(src, i)
    } else {
      // A plain scalar ends at a flow indicator, at ": " and before a comment; its line breaks fold.
      let j = i
      while (j < src.length) {
        const c = src[j]!
        if (c === ',' || c === ']' || c === '[' || c === '{' || c === '}') break
        if (c === ':' && /^[ \t\n,\]]?$/.test(src[j + 1] ?? '')) break
        if (c === '#' && /[ \t\n]/.test(src[j - 1] ?? '')) break
        j++
      }
      const text = src
        .slice(i, j)
        .split('\n')
        .map((part) => part.trim())
        .filter((part) => part !== '')
        .join(' ')
      item = { kind: 'scalar', text, plain: true }
      i = j
    }
    i = skipFlowSpace(src, i)
    if (src[i] === ':') {
      // "[a: b]" holds a one-pair mapping: pass its value.
      item = other
      i = skipFlowSpace(src, i + 1)
      if (src[i] === '"' || src[i] === "'") i = scanQuoted(src, i)?.end ?? src.length
      else if (src[i] === '[' || src[i] === '{') i = skipNested(src, i)
      else while (i < src.length && !/[,\]\n]/.test(src[i]!)) i++
    }
    items.push(item)
    i = skipFlowSpace(src, i)
    if (src[i] === ',') i++
    else if (src[i] !== ']') {
      // Neither a separator nor the end: nothing further can be read as an item.
      return { items, end: src.length }
    }
  }
}

// ---- Values -------------------------------------------------------------------------------------

// "key: value" as a plain key, or a quoted one; the value is the text after the colon.
function keyOf(text: string): { key: string; rest: string } | null {
  const first = text[0]
  if (first === '"' || first === "'") {
    const quoted = scanQuoted(text, 0)
    if (!quoted) return null
    const colon = /^[ \t]*:(?=[ \t]|$)/.exec(text.slice(quoted.end))
    if (!colon) return null
    return { key: quoted.text, rest: text.slice(quoted.end + colon[0].length) }
  }
  if (first === undefined || '#[]{},&*!|>%@`'.includes(first)) return null
  if ((first === '-' || first === '?' || first === ':') && /^[ \t]?$/.test(text[1] ?? '')) return null
  const colon = /:(?=[ \t]|$)/.exec(text)
  if (!colon) return null
  const key = text.slice(0, colon.index)
  if (/[ \t]#/.test(key)) return null
  return { key: key.trimEnd(), rest: text.slice(colon.index + 1) }
}

/**
 * A plain scalar: its first line's text (the comment left out) and the lines after it that are
 * indented past `base`, folded. A comment line or a line at or left of `base` ends it.
 */
function plainScalar(first: string, follow: Line[], base: number): YamlValue {
  const comment = /(?:^|[ \t])#/.exec(first)
  let text = (comment ? first.slice(0, comment.index) : first).trim()
  let empties = 0
  for (const line of follow) {
    if (isBlank(line)) {
      empties++
      continue
    }
    if (line.lead <= base || isComment(line)) break
    const part = line.text.trim()
    const cut = /(?:^|[ \t])#/.exec(part)
    text += (empties > 0 ? '\n'.repeat(empties) : ' ') + (cut ? part.slice(0, cut.index).trimEnd() : part)
    empties = 0
    if (cut) break
  }
  return { kind: 'scalar', text, plain: true }
}

// A tag ("!!str") or an anchor ("&a") before a value.
const valueProperty = /^[!&][^ \t]*(?:[ \t]+|$)/

/**
 * The value whose first part is `rest` (the text after "key:" or after "- "), continued on the
 * `follow` lines; `base` is the column of the collection it belongs to.
 */
function valueOf(rest: string, follow: Line[], base: number, inSequence: boolean): YamlValue {
  let text = rest.replace(/^[ \t]+/, '')
  // A tag or an anchor before the value changes nothing this reader returns.
  for (let property = valueProperty.exec(text); property; property = valueProperty.exec(text)) {
    text = text.slice(property[0].length)
  }
  const first = text[0]
  if (first === undefined || first === '#') return valueOnNextLines(follow, base)
  if (first === '*') return other
  if (first === '|' || first === '>') return blockScalar(first, text.slice(1), follow, base)
  if (first === '"' || first === "'") {
    const src = [text, ...follow.map((line) => line.text)].join('\n')
    const quoted = scanQuoted(src, 0)
    if (!quoted) return { kind: 'invalid', raw: rest }
    const after = src.slice(quoted.end)
    const lineEnd = after.indexOf('\n')
    if (!endsCleanly(lineEnd === -1 ? after : after.slice(0, lineEnd))) {
      if (inSequence && /^[ \t]*:(?:[ \t]|$)/.test(after)) return other
      return { kind: 'invalid', raw: rest }
    }
    return { kind: 'scalar', text: quoted.text, plain: false }
  }
  if (first === '[') {
    const src = [text, ...follow.map((line) => line.text)].join('\n')
    return { kind: 'sequence', items: flowSequence(src, 0).items }
  }
  if (first === '{') return other
  if (inSequence && (isDashLine({ text, lead: 0 }) || keyOf(text) !== null)) return other
  return plainScalar(text, follow, base)
}

// A value that starts on the line after its key: a block sequence, a scalar, or a mapping.
function valueOnNextLines(follow: Line[], base: number): YamlValue {
  const at = follow.findIndex((line) => !isBlank(line) && !isComment(line))
  if (at === -1) return { kind: 'scalar', text: '', plain: true }
  const line = follow[at]!
  if (isDashLine(line) && line.lead >= base) return blockSequence(follow.slice(at), base)
  if (line.lead <= base) return { kind: 'scalar', text: '', plain: true }
  const content = line.text.slice(line.lead)
  if (keyOf(content) !== null) return other
  return valueOf(content, follow.slice(at + 1), base, false)
}

/**
 * A block sequence whose first "- " line opens `lines`. A "- " line that stands no further right
 * than the first one starts the next item; what is further right continues the item before it.
 */
function blockSequence(lines: Line[], base: number): YamlValue {
  const column = lines[0]!.lead
  const items: YamlValue[] = []
  let i = 0
  while (i < lines.length) {
    const line = lines[i]!
    if (isBlank(line) || isComment(line)) {
      i++
      continue
    }
    if (!isDashLine(line) || line.lead > column || line.lead < base) break
    let j = i + 1
    while (j < lines.length && (isBlank(lines[j]!) || lines[j]!.lead > column)) j++
    items.push(valueOf(line.text.slice(line.lead + 1), lines.slice(i + 1, j), line.lead, true))
    i = j
  }
  return { kind: 'sequence', items }
}

// The first line that holds more than blanks or a comment, or -1.
const firstContent = (lines: Line[]) => lines.findIndex((line) => !isBlank(line) && !isComment(line))

// Whether a line opens a mapping: a key, an explicit "? " key or a flow mapping.
function opensMapping(line: Line): boolean {
  const text = line.text.slice(line.lead)
  return text.startsWith('{') || /^\?(?:[ \t]|$)/.test(text) || keyOf(text) !== null
}

/** Whether a YAML text is a mapping, or empty (blanks and comments only), as front matter is. */
export function isYamlMapping(yaml: string): boolean {
  const lines = toLines(yaml)
  const start = firstContent(lines)
  return start === -1 || opensMapping(lines[start]!)
}

/**
 * The top-level mapping of a YAML text: each key's first value, in order. An empty text (blanks
 * and comments only) is an empty mapping; null when the text is not a mapping at all (a bare
 * line of text, a list).
 */
export function readYamlMapping(yaml: string): Map<string, YamlValue> | null {
  const lines = toLines(yaml)
  const start = firstContent(lines)
  const entries = new Map<string, YamlValue>()
  if (start === -1) return entries
  if (!opensMapping(lines[start]!)) return null
  const column = lines[start]!.lead

  let i = start
  while (i < lines.length) {
    const line = lines[i]!
    const entry = line.lead === column ? keyOf(line.text.slice(column)) : null
    i++
    if (!entry) continue
    // The entry's lines: everything further right, and "- " lines in the key's own column.
    let j = i
    while (j < lines.length) {
      const next = lines[j]!
      if (!isBlank(next) && next.lead < column) break
      if (!isBlank(next) && next.lead === column && !isComment(next) && !isDashLine(next)) break
      j++
    }
    if (!entries.has(entry.key)) entries.set(entry.key, valueOf(entry.rest, lines.slice(i, j), column, false))
    i = j
  }
  return entries
}
