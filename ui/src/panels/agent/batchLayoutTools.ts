// The tools that work on many notes in one call: numbered series from a pattern, creation or update
// of any number of notes by title, templates or the model over a selection of notes, subtopics of a
// topic asked for batch by batch, and the layouts of the visible notes. Every store call and every
// model request is awaited before the next, so the log reads in the order the work was done.

import { errorText } from '../../bridge/invoke'
import type { Node } from '../../bridge/contracts'
import type { ToolContext } from '../createToolContext'
import { llmQueue } from '../LlmQueue'
import { cleanModelText, objectSchema, registerTool, textParam, type ToolArgs } from './toolRegistry'

// New notes fill a grid from the view centre: a card's width and height plus a gap.
const COLUMN_STEP = 250
const ROW_STEP = 180

// A model asking for a huge series must not freeze the page; the description says "100+".
const MAX_SEQUENCE = 10000
const DEFAULT_SEQUENCE = 10
const PROGRESS_EVERY = 100

const CHUNK_SIZE = 30

// Each request asks for one batch, so that replies stay short enough not to be cut off.
const MAX_RESEARCH_TARGET = 2000
const DEFAULT_RESEARCH_TARGET = 100
const DEFAULT_RESEARCH_BATCH = 20
// The "already covered" list grows with every batch; the prompt names only the latest ones.
const AVOID_LISTED = 50

// The layouts place cards of 220 x 150 with a gap of 30 from this corner, or around this centre.
const LAYOUT_STEP_X = 220 + 30
const LAYOUT_STEP_Y = 150 + 30
const LAYOUT_ORIGIN = { x: 100, y: 100 }
const LAYOUT_CENTRE = { x: 600, y: 400 }
const MIN_CIRCLE_RADIUS = 300
const FORCE_ITERATIONS = 300
const FORCE_CARD = { width: 200, height: 120 }

const numberParam = (description: string) => ({ type: 'number', description })
const booleanParam = (description: string) => ({ type: 'boolean', description })

const isRecord = (value: unknown): value is ToolArgs =>
  typeof value === 'object' && value !== null && !Array.isArray(value)

const isBlank = (text: string | null | undefined): boolean => !text || text.trim() === ''

/** A text argument, or the fallback when it is absent, empty or not a text. */
function textArg(value: unknown, fallback: string): string {
  return typeof value === 'string' && value !== '' ? value : fallback
}

/**
 * A count the model gave: numeric text is accepted and fractions are cut. Absent, unreadable or 0
 * takes the fallback; a negative count is none.
 */
function countArg(value: unknown, fallback: number): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN
  if (!Number.isFinite(n)) return fallback
  const whole = Math.trunc(n)
  if (whole === 0) return fallback
  return Math.max(0, whole)
}

// Split and join, not replaceAll with a text: a note's content may hold "$&" or "$1", which a
// replacement text would expand.
const fill = (text: string, token: string, value: string): string => text.split(token).join(value)

const columnsFor = (count: number): number => Math.ceil(Math.sqrt(count))

type Point = { x: number; y: number }

function viewCentre(context: ToolContext): Point {
  return context.screenToCanvas(window.innerWidth / 2, window.innerHeight / 2)
}

/** Slot `index` of a grid of `columns` from the view centre, snapped. */
function gridSlot(context: ToolContext, centre: Point, index: number, columns: number): Point {
  return {
    x: context.snapToGrid(centre.x + (index % columns) * COLUMN_STEP),
    y: context.snapToGrid(centre.y + Math.floor(index / columns) * ROW_STEP),
  }
}

function createNote(context: ToolContext, title: string, content: string, at: Point): Promise<Node> {
  return context.store.createNode({ title, node_type: 'note', markdown_content: content, canvas_x: at.x, canvas_y: at.y })
}

// ---- generate_sequence -----------------------------------------------------------------------

async function generateSequence(args: ToolArgs, context: ToolContext): Promise<string> {
  const n = Math.min(countArg(args.count, DEFAULT_SEQUENCE), MAX_SEQUENCE)
  const titlePattern = textArg(args.title_pattern, 'Node {n}')
  const contentPattern = textArg(args.content_pattern, '')
  const layout = textArg(args.layout, 'grid')
  const connect = args.connect === true || args.connect === 'true'
  const columns = layout === 'horizontal' ? n : layout === 'vertical' ? 1 : columnsFor(n)

  context.log(`> Generating ${n} nodes${connect ? ' (connected)' : ''}...`)
  const centre = viewCentre(context)
  const ids: string[] = []
  for (let i = 1; i <= n; i++) {
    const number = String(i)
    const title = fill(titlePattern, '{n}', number)
    const content = fill(contentPattern, '{n}', number)
    const node = await createNote(context, title, content, gridSlot(context, centre, i - 1, columns))
    ids.push(node.id)
    if (i % PROGRESS_EVERY === 0) context.log(`> Created ${i}/${n}...`)
  }
  if (connect && ids.length >= 2) {
    context.log(`> Connecting ${ids.length - 1} edges...`)
    for (let i = 1; i < ids.length; i++) {
      await context.store.createEdge({ source_node_id: ids[i - 1]!, target_node_id: ids[i]! })
    }
  }
  return `Generated ${n} nodes${connect ? ` with ${Math.max(0, n - 1)} edges` : ''}`
}

// ---- create_nodes_batch ----------------------------------------------------------------------

const UNPARSABLE_NODES = 'Error: could not parse nodes array'

// Models often write the list as a script literal: single quotes, and keys without quotes.
function repairQuotes(text: string): string {
  return text.replaceAll("'", '"').replace(/[\p{L}\p{Nd}_]+(?=:)/gu, '"$&"')
}

function parseNodesArg(value: unknown): { ok: true; value: unknown } | { ok: false } {
  if (typeof value !== 'string') return { ok: true, value }
  for (const text of [value, repairQuotes(value)]) {
    try {
      return { ok: true, value: JSON.parse(text) as unknown }
    } catch {
      // Try the repaired text next.
    }
  }
  return { ok: false }
}

function entryTitle(entry: ToolArgs): string | undefined {
  const { title } = entry
  if (typeof title === 'number') return String(title)
  return typeof title === 'string' && !isBlank(title) ? title : undefined
}

async function createNodesBatch(args: ToolArgs, context: ToolContext): Promise<string> {
  const parsed = parseNodesArg(args.nodes)
  if (!parsed.ok) return UNPARSABLE_NODES
  const entries = parsed.value
  if (!Array.isArray(entries) || entries.length === 0) return 'Error: nodes must be a non-empty array'

  const total = entries.length
  const columns = columnsFor(total)
  const chunks = Math.ceil(total / CHUNK_SIZE)
  context.log(`> Processing ${total} nodes in chunks of ${CHUNK_SIZE}...`)

  // The notes as the call began: a title made twice by this call is made twice, not updated.
  const index = new Map<string, Node>()
  for (const node of context.store.filteredNodes) index.set(node.title.toLowerCase(), node)

  const centre = viewCentre(context)
  let created = 0
  let updated = 0
  for (let chunk = 0; chunk < chunks; chunk++) {
    const part = entries.slice(chunk * CHUNK_SIZE, (chunk + 1) * CHUNK_SIZE)
    context.log(`> Chunk ${chunk + 1}/${chunks} (${part.length} nodes)...`)
    for (const raw of part) {
      const entry = isRecord(raw) ? raw : {}
      const title = entryTitle(entry) ?? `Node ${created + 1}`
      const content = typeof entry.content === 'string' ? entry.content : undefined
      const existing = index.get(title.toLowerCase())
      if (existing) {
        // An entry that names a note without giving content must not empty that note.
        if (content === undefined) {
          context.log(`    = "${title}" (unchanged: no content given)`)
          continue
        }
        const text = cleanModelText(content)
        const next = entry.mode === 'append' ? `${existing.markdown_content ?? ''}\n\n${text}` : text
        await context.store.updateNodeContent(existing.id, next)
        context.log(`    ~ "${title}" (updated)`)
        updated++
      } else {
        await createNote(context, title, cleanModelText(content), gridSlot(context, centre, created, columns))
        context.log(`    + "${title}"`)
        created++
      }
    }
  }
  context.log(`> Done: ${created} created, ${updated} updated`)
  const parts: string[] = []
  if (created > 0) parts.push(`created ${created}`)
  if (updated > 0) parts.push(`updated ${updated}`)
  return parts.length > 0 ? parts.join(', ') : 'No changes'
}

// ---- for_each_node ---------------------------------------------------------------------------

function selectNotes(nodes: readonly Node[], filter: string): Node[] {
  switch (filter) {
    case 'empty':
      return nodes.filter((n) => isBlank(n.markdown_content))
    case 'has_content':
      return nodes.filter((n) => !isBlank(n.markdown_content))
    case 'all':
      return [...nodes]
    default: {
      const term = filter.toLowerCase()
      return nodes.filter(
        (n) => n.title.toLowerCase().includes(term) || (n.markdown_content ?? '').toLowerCase().includes(term),
      )
    }
  }
}

function llmPrompt(template: string, node: Node, number: number): string {
  const content = node.markdown_content ?? ''
  const filled = fill(fill(fill(template, '{title}', node.title), '{content}', content), '{n}', String(number))
  if (template.includes('{title}') || template.includes('{content}')) return filled
  if (content !== '') return `${filled}\n\nContent:\n${content}`
  return `Write about "${node.title}". ${filled}`
}

// The placeholders in the order they are filled: "{n}" before "{n^2}" is safe, neither holds the other.
function templateText(template: string, node: Node, n: number): string {
  const values: [string, string][] = [
    ['{title}', node.title],
    ['{content}', node.markdown_content ?? ''],
    ['{n}', String(n)],
    ['{n^2}', String(n * n)],
    ['{n+1}', String(n + 1)],
    ['{n-1}', String(n - 1)],
    ['{n*2}', String(n * 2)],
  ]
  return values.reduce((text, [token, value]) => fill(text, token, value), template)
}

async function forEachNode(args: ToolArgs, context: ToolContext): Promise<string> {
  const filter = typeof args.filter === 'string' ? args.filter : 'all'
  // Without a template, "set" would empty every selected note.
  if (typeof args.template !== 'string') return 'Error: template required'
  const template = args.template
  const selected = selectNotes(context.store.filteredNodes, filter)
  if (selected.length === 0) return `No nodes match filter "${filter}"`

  if (args.action === 'llm') {
    let count = 0
    for (const [i, node] of selected.entries()) {
      context.log(`> Processing "${node.title}"...`)
      let reply: string
      try {
        reply = await llmQueue.generate(llmPrompt(template, node, i + 1), `Write about "${node.title}" only. No preamble.`, 0)
      } catch (error) {
        context.log(`> Error processing "${node.title}": ${errorText(error)}`)
        continue
      }
      if (isBlank(reply)) continue
      await context.store.updateNodeContent(node.id, cleanModelText(reply))
      count++
    }
    return `Processed ${count}/${selected.length} nodes with LLM`
  }

  const append = args.action === 'append'
  for (const [i, node] of selected.entries()) {
    const text = templateText(template, node, i + 1)
    await context.store.updateNodeContent(node.id, append ? `${node.markdown_content ?? ''}\n\n${text}` : text)
  }
  return `Updated ${selected.length} nodes with template`
}

// ---- research_topic --------------------------------------------------------------------------

const RESEARCH_SYSTEM = 'You are a research assistant. Return only valid JSON, no markdown.'

function researchPrompt(topic: string, count: number, covered: readonly string[]): string {
  const avoid = covered.length > 0 ? `\nAVOID these already covered: ${covered.slice(-AVOID_LISTED).join(', ')}` : ''
  return [
    `List exactly ${count} specific subtopics about "${topic}".`,
    'Return ONLY a JSON array of objects with "title" and "content" keys.',
    'Each content should be 2-3 sentences.',
    `Be specific and diverse - cover different aspects.${avoid}`,
    '',
    'Example format:',
    '[{"title": "Subtopic Name", "content": "Brief description..."}]',
  ].join('\n')
}

/** The reply's JSON list: from its first "[" to its last "]"; none without brackets. */
function replyItems(reply: string): unknown[] | undefined {
  const start = reply.indexOf('[')
  const end = reply.lastIndexOf(']')
  if (start < 0 || end <= start) return []
  try {
    const parsed: unknown = JSON.parse(reply.slice(start, end + 1))
    return Array.isArray(parsed) ? parsed : undefined
  } catch {
    return undefined
  }
}

async function researchTopic(args: ToolArgs, context: ToolContext): Promise<string> {
  const topic = typeof args.topic === 'string' ? args.topic.trim() : ''
  // A call whose arguments were lost would fill the canvas with notes about nothing.
  if (topic === '') return 'Error: topic required'
  const target = Math.min(countArg(args.target_count, DEFAULT_RESEARCH_TARGET), MAX_RESEARCH_TARGET)
  const asked = countArg(args.batch_size, DEFAULT_RESEARCH_BATCH)
  const batchSize = asked >= 1 ? asked : DEFAULT_RESEARCH_BATCH
  const batches = Math.ceil(target / batchSize)
  const columns = columnsFor(target)
  // Lower-case titles in creation order; the set's order is the "already covered" list.
  const titles = new Set<string>()
  let c = 0

  context.log(`> Researching "${topic}" - target: ${target} nodes in ${batches} batches`)
  const centre = viewCentre(context)
  for (let d = 1; d <= batches && c < target; d++) {
    const k = Math.min(batchSize, target - c)
    context.log(`> Batch ${d}/${batches}: generating ${k} subtopics...`)
    try {
      const reply = await llmQueue.generate(researchPrompt(topic, k, [...titles]), RESEARCH_SYSTEM, 0)
      const items = replyItems(reply)
      if (items === undefined) {
        context.log(`> Batch ${d}: failed to parse response`)
        continue
      }
      let made = 0
      for (const [i, item] of items.entries()) {
        if (c >= target) break
        const title = isRecord(item) && typeof item.title === 'string' ? item.title : ''
        if (isBlank(title)) throw new Error(`subtopic ${i + 1} has no title`)
        const key = title.toLowerCase()
        if (titles.has(key)) continue
        const content = isRecord(item) && typeof item.content === 'string' ? item.content : ''
        await createNote(context, title, cleanModelText(content), gridSlot(context, centre, c, columns))
        titles.add(key)
        c++
        made++
      }
      context.log(`> Batch ${d}: created ${made} nodes (total: ${c})`)
    } catch (error) {
      context.log(`> Batch ${d} error: ${errorText(error)}`)
    }
  }
  return `Created ${c} nodes about "${topic}"`
}

// ---- auto_layout -----------------------------------------------------------------------------

const firstNumber = (title: string): number => {
  const digits = /\d+/.exec(title)
  return digits ? Number(digits[0]) : 0
}

function sortNotes(nodes: Node[], sort: string): void {
  const word = sort === 'reverse' ? '-alphabetical' : sort
  const descending = word.startsWith('-')
  const key = descending ? word.slice(1) : word
  let compare: ((a: Node, b: Node) => number) | undefined
  if (key === 'alphabetical' || key === 'title') compare = (a, b) => a.title.localeCompare(b.title)
  else if (key === 'numeric' || key === 'number') compare = (a, b) => firstNumber(a.title) - firstNumber(b.title)
  if (!compare) return
  const order = compare
  // Reversing each comparison, not the list, keeps equal notes in their order.
  nodes.sort(descending ? (a, b) => order(b, a) : order)
}

/** Where note `i` of `n` goes; the angles start straight above the centre and run clockwise. */
function layoutPosition(layout: string, i: number, n: number): Point {
  const { x: cx, y: cy } = LAYOUT_CENTRE
  switch (layout) {
    case 'horizontal':
      return { x: LAYOUT_ORIGIN.x + i * LAYOUT_STEP_X, y: LAYOUT_ORIGIN.y }
    case 'vertical':
      return { x: LAYOUT_ORIGIN.x, y: LAYOUT_ORIGIN.y + i * LAYOUT_STEP_Y }
    case 'circle': {
      const r = Math.max(MIN_CIRCLE_RADIUS, (n * LAYOUT_STEP_X) / (2 * Math.PI))
      const a = (2 * Math.PI * i) / n - Math.PI / 2
      return { x: cx + r * Math.cos(a), y: cy + r * Math.sin(a) }
    }
    case 'star': {
      if (i === 0) return { x: cx, y: cy }
      const r = Math.max(MIN_CIRCLE_RADIUS, ((n - 1) * LAYOUT_STEP_X) / (2 * Math.PI))
      const a = (2 * Math.PI * (i - 1)) / (n - 1) - Math.PI / 2
      return { x: cx + r * Math.cos(a), y: cy + r * Math.sin(a) }
    }
    default: {
      const columns = columnsFor(n)
      return {
        x: LAYOUT_ORIGIN.x + (i % columns) * LAYOUT_STEP_X,
        y: LAYOUT_ORIGIN.y + Math.floor(i / columns) * LAYOUT_STEP_Y,
      }
    }
  }
}

async function autoLayout(args: ToolArgs, context: ToolContext): Promise<string> {
  const notes = [...context.store.filteredNodes]
  if (notes.length === 0) return 'No nodes to layout'
  if (typeof args.sort === 'string' && args.sort !== '') sortNotes(notes, args.sort)
  const layout = textArg(args.layout, 'grid')

  if (layout === 'force') {
    const run = context.applyForceLayout
    if (!run) return 'Force-directed layout is not available in this context'
    const cards = notes.map((n) => ({
      id: n.id,
      x: n.canvas_x,
      y: n.canvas_y,
      width: n.width || FORCE_CARD.width,
      height: n.height || FORCE_CARD.height,
    }))
    const links = context.store.filteredEdges.map((e) => ({ source: e.source_node_id, target: e.target_node_id }))
    const positions = await run(cards, links, {
      centerX: LAYOUT_CENTRE.x,
      centerY: LAYOUT_CENTRE.y,
      iterations: FORCE_ITERATIONS,
    })
    let moved = 0
    for (const note of notes) {
      const at = positions.get(note.id)
      if (!at) continue
      await context.store.updateNodePosition(note.id, at.x, at.y)
      moved++
    }
    return `Arranged ${moved} nodes using force-directed layout`
  }

  for (const [i, note] of notes.entries()) {
    const at = layoutPosition(layout, i, notes.length)
    await context.store.updateNodePosition(note.id, at.x, at.y)
  }
  return `Arranged ${notes.length} nodes in ${layout} layout`
}

// ---- registration ----------------------------------------------------------------------------

/** generate_sequence, create_nodes_batch, for_each_node and research_topic, in that order. */
export function registerBatchTools(): void {
  registerTool(
    'generate_sequence',
    'Generate N nodes with a pattern. Use for large batches (100+). Pattern uses {n} for number.',
    objectSchema(
      {
        count: numberParam('How many nodes to create (at most 10000)'),
        title_pattern: textParam('Title pattern, e.g. "Node {n}" or "Item {n}"'),
        content_pattern: textParam('Content pattern, e.g. "{n}", or empty'),
        layout: textParam('"grid" (default), "horizontal" or "vertical"'),
        connect: booleanParam('If true, connect nodes sequentially (1->2->3...)'),
      },
      ['count', 'title_pattern'],
    ),
    generateSequence,
    { category: 'batch' },
  )
  registerTool(
    'create_nodes_batch',
    'Create or update multiple nodes. Handles any size array by processing in chunks.',
    objectSchema(
      {
        nodes: {
          type: 'array',
          description: 'The nodes; a title that names an existing node updates it',
          items: objectSchema(
            {
              title: textParam('Node title'),
              content: textParam('Markdown content'),
              mode: {
                type: 'string',
                enum: ['replace', 'append'],
                description: '"append" adds to an existing node\'s content; the default, "replace", replaces it',
              },
            },
            ['title'],
          ),
        },
      },
      ['nodes'],
    ),
    createNodesBatch,
    { category: 'batch' },
  )
  registerTool(
    'for_each_node',
    'Process nodes: set/append content with templates, or use LLM to generate/transform content.',
    objectSchema(
      {
        action: textParam('"set", "append", or "llm" (the model writes the content)'),
        template: textParam(
          'Template with {title}, {content} and {n}, e.g. "What is {title}? 100 words max" or "Summarize: {content}"',
        ),
        filter: textParam('"all", "empty", "has_content", or a search term'),
      },
      ['action', 'template'],
    ),
    forEachNode,
    { category: 'batch' },
  )
  registerTool(
    'research_topic',
    'Research a topic and create many nodes. Makes multiple LLM calls to avoid truncation.',
    objectSchema(
      {
        topic: textParam('The topic to research'),
        target_count: numberParam('How many nodes to create (at most 2000)'),
        batch_size: numberParam('Nodes per batch (default 20)'),
      },
      ['topic', 'target_count'],
    ),
    researchTopic,
    { category: 'batch' },
  )
}

/** auto_layout. */
export function registerLayoutTools(): void {
  registerTool(
    'auto_layout',
    'Arrange nodes in a layout',
    objectSchema(
      {
        layout: textParam(
          '"grid", "horizontal", "vertical", "circle", "star", or "force" (force-directed, based on the links)',
        ),
        sort: textParam(
          '"alphabetical", "numeric", or "reverse" (reverse alphabetical), optionally prefixed with "-" for descending',
        ),
      },
      ['layout'],
    ),
    autoLayout,
    { category: 'layout' },
  )
}
