// The last stop of a tool call that the registry hands on: the action table's actions, and the
// actions that move, link or arrange many notes with the model's help, search the web or keep
// the task list. It keeps nothing between calls; everything it changes lives in the stores it
// was given. Each call is one undo step, however many notes it changes.

import type { Ref } from 'vue'
import type { Edge, Node } from '../bridge/contracts'
import { errorText, invoke } from '../bridge/invoke'
import type { ContentUndoItem } from '../stores/contentUndo'
import { withUndoBatch } from '../stores/contentUndo'
import { layoutLayered } from '../canvas/layout/hierarchicalLayout'
import type { PositionMap } from '../canvas/layout/forceLayout'
import { classifyByGroups, classifyByInstruction, type Classification, type TextGenerator } from './agent/classify'
import { hasLLMToolHandler, parseToolArgs, runLLMToolHandler, type LLMToolContext } from './agent/llmToolHandlers'
import { readSearchApiKey } from './research/researchSources'
import type { AgentTaskEntry, AgentTaskStatus } from './agentTasks'
import type { CanvasStoreAdapter } from './createAssistantStore'
import type { PlanState } from './usePlanState'

/** What the canvas gives the orchestrator once. */
export interface LLMToolExecutorOptions {
  /** Every model request of the orchestrator is a prompt alone through it. */
  llmQueue: TextGenerator
  /** Passed on to the actions; none of them calls it. */
  callOllama: (prompt: string) => Promise<string>
  store: CanvasStoreAdapter
  themesStore: LLMToolContext['themesStore']
  planState: PlanState
  /** The assistant's own task list: entries {id, description, status}. */
  tasks: Ref<unknown[]>
  agentTasksStore: {
    setTasks(entries: readonly AgentTaskEntry[]): void
    updateTaskStatus(index: number, status: AgentTaskStatus): boolean
  }
  memoryStorage: LLMToolContext['memoryStorage']
  log: (entry: string) => void
  pushContentUndo: (nodeId: string, oldContent: string | null, oldTitle: string) => void
  pushContentsUndo: (items: ContentUndoItem[]) => void
  /** Without it nothing counts as stopped. */
  isRunning?: Ref<boolean>
}

/** One entry of the assistant's task list. */
export interface AssistantTask {
  id: string
  description: string
  status: 'pending' | 'running' | 'done' | 'error'
}

/** A note as smart layout arranges it. */
export interface LayoutItem {
  id: string
  title: string
  kind: string
  width: number
  height: number
  x: number
  y: number
}

const MOVE_COLUMN_X = 100
const MOVE_COLUMN_STEP = 250
const MOVE_ROW_Y = 100
const MOVE_ROW_STEP = 180

const TREE_GAP = 160
const GRID_SPACING = 40
const PARENT_BATCH = 80
// Letters a to z name a note's options in the prompt.
const MAX_CANDIDATES = 26
const KIND_EXAMPLES = 4

const DEFAULT_WIDTH = 200
const DEFAULT_HEIGHT = 120

const quoted = (text: string) => `"${text}"`

/** The text under `key` of an argument object; anything else counts as empty text. */
function textArg(args: unknown, key: string): string {
  if (typeof args !== 'object' || args === null) return ''
  const value = (args as Record<string, unknown>)[key]
  return typeof value === 'string' ? value : ''
}

/** The letter naming the option at `index` (from 0): a, b, c and so on. */
export function optionLetter(index: number): string {
  return String.fromCharCode(97 + index)
}

/** The visible notes grouped by category, groups and members in the notes' order; "other" for unclassified. */
function groupByCategory(notes: readonly Node[], categories: Classification): Node[][] {
  const groups = new Map<string, Node[]>()
  for (const note of notes) {
    const category = categories.get(note.id) ?? 'other'
    const group = groups.get(category)
    if (group) group.push(note)
    else groups.set(category, [note])
  }
  return [...groups.values()]
}

const classifiable = (notes: readonly Node[]) =>
  notes.map((n) => ({ id: n.id, title: n.title, markdown_content: n.markdown_content }))

function layoutItem(node: Node): LayoutItem {
  return {
    id: node.id,
    title: node.title,
    kind: node.node_type || 'note',
    width: node.width || DEFAULT_WIDTH,
    height: node.height || DEFAULT_HEIGHT,
    x: node.canvas_x,
    y: node.canvas_y,
  }
}

/**
 * The kinds of the notes, broadest first. Below two kinds that is their order of first appearance
 * and no request is made; otherwise the model orders them, and kinds its reply leaves out follow
 * in first-appearance order. Fails when the request does.
 */
export async function rankKinds(
  items: readonly LayoutItem[],
  instruction: string,
  generator: TextGenerator,
): Promise<string[]> {
  const titlesByKind = new Map<string, string[]>()
  for (const item of items) {
    const titles = titlesByKind.get(item.kind)
    if (titles) titles.push(item.title)
    else titlesByKind.set(item.kind, [item.title])
  }
  const kinds = [...titlesByKind.keys()]
  if (kinds.length < 2) return kinds
  const asks = instruction !== '' ? ` The user asks: ${instruction}.` : ''
  const prompt = [
    `These kinds of notes form a knowledge graph. Order the kinds from broadest (top of a hierarchy) to most specific.${asks}`,
    '',
    ...kinds.map((kind) => `- ${kind}: ${titlesByKind.get(kind)!.slice(0, KIND_EXAMPLES).join('; ')}`),
    '',
    'Respond with ONLY the kind names, broadest first, separated by commas:',
  ].join('\n')
  const reply = (await generator.generate(prompt)) ?? ''
  const known = new Set(kinds)
  const order: string[] = []
  for (const piece of reply.toLowerCase().split(/[,\n]+/)) {
    const kind = piece.trim()
    // A kind stored with capitals never equals a piece of the lower-cased reply.
    if (known.has(kind) && !order.includes(kind)) order.push(kind)
  }
  for (const kind of kinds) if (!order.includes(kind)) order.push(kind)
  return order
}

/**
 * Each note's possible parents: its neighbours (over edges between two different arranged notes)
 * that are broader than itself, the most specific first. Broader means a lower kind rank, then a
 * higher degree, then the smaller id: a strict order, so parent links can never form a cycle.
 */
export function candidateParents(
  items: readonly LayoutItem[],
  edges: readonly Pick<Edge, 'source_node_id' | 'target_node_id'>[],
  kindOrder: readonly string[],
): Map<string, string[]> {
  const neighbours = new Map<string, Set<string>>(items.map((item) => [item.id, new Set()]))
  for (const edge of edges) {
    const a = neighbours.get(edge.source_node_id)
    const b = neighbours.get(edge.target_node_id)
    if (!a || !b || edge.source_node_id === edge.target_node_id) continue
    a.add(edge.target_node_id)
    b.add(edge.source_node_id)
  }
  const rankOf = new Map(kindOrder.map((kind, i) => [kind, i]))
  const rank = new Map(items.map((item) => [item.id, rankOf.get(item.kind) ?? kindOrder.length]))
  const degree = (id: string) => neighbours.get(id)!.size
  const byId = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0)
  const broader = (a: string, b: string): boolean => {
    const ra = rank.get(a)!
    const rb = rank.get(b)!
    if (ra !== rb) return ra < rb
    if (degree(a) !== degree(b)) return degree(a) > degree(b)
    return a < b
  }
  const candidates = new Map<string, string[]>()
  for (const item of items) {
    const list = [...neighbours.get(item.id)!].filter((other) => broader(other, item.id))
    list.sort((a, b) => degree(a) - degree(b) || byId(a, b))
    candidates.set(item.id, list)
  }
  return candidates
}

/** A note that the model places under one of its options. */
export interface ParentChoice {
  item: LayoutItem
  /** At most 26, the default first. */
  options: readonly LayoutItem[]
}

// "3: a", "3. (b)", "3) c", "3 - B": the number, a separator, an optional bracket and the letter.
const CHOICE_LINE = /^(\d+)\s*[:.)-]\s*\(?([A-Za-z])/

/**
 * The parent of each note, asked of the model in slices of 80 notes. A note keeps its first
 * option unless a reply line names another that exists. Fails when a request does.
 */
export async function chooseParents(
  choices: readonly ParentChoice[],
  instruction: string,
  generator: TextGenerator,
  log: (line: string) => void = () => {},
): Promise<Map<string, string>> {
  const parents = new Map<string, string>()
  for (const choice of choices) if (choice.options[0]) parents.set(choice.item.id, choice.options[0].id)
  const asks = instruction !== '' ? ` The user asks: ${instruction}.` : ''
  for (let start = 0; start < choices.length; start += PARENT_BATCH) {
    const slice = choices.slice(start, start + PARENT_BATCH)
    log(`> Choosing parents for ${start + slice.length}/${choices.length} nodes`)
    const prompt = [
      `For each note, choose the option it belongs under in a hierarchy. Prefer the most specific option that fits.${asks}`,
      '',
      ...slice.map(
        (c, i) =>
          `${i + 1}. ${quoted(c.item.title)} under: ${c.options.map((o, k) => `${optionLetter(k)}) ${quoted(o.title)}`).join(' ')}`,
      ),
      '',
      'Respond with ONLY one line per note, like:',
      '1: a',
      '2: c',
    ].join('\n')
    const reply = (await generator.generate(prompt)) ?? ''
    for (const raw of reply.split('\n')) {
      const match = CHOICE_LINE.exec(raw.trim())
      if (!match) continue
      const choice = slice[Number(match[1]) - 1]
      const option = choice?.options[match[2]!.toLowerCase().charCodeAt(0) - 97]
      if (choice && option) parents.set(choice.item.id, option.id)
    }
  }
  return parents
}

// A loop, not Math.min(...list): a large canvas's list would pass the engine's argument limit.
function least<T>(list: readonly T[], value: (item: T) => number): number {
  let min = Infinity
  for (const item of list) min = Math.min(min, value(item))
  return min
}

function most<T>(list: readonly T[], value: (item: T) => number): number {
  let max = -Infinity
  for (const item of list) max = Math.max(max, value(item))
  return max
}

/**
 * New places for the notes, from the origin of their current places (smallest x, smallest y):
 * the trees laid out top to bottom with their top left on the origin, then the loose notes in a
 * grid of ceil(sqrt(3n)) columns 160 below the lowest tree box.
 */
export async function placeTrees(
  items: readonly LayoutItem[],
  parents: ReadonlyMap<string, string>,
): Promise<PositionMap> {
  const positions: PositionMap = new Map()
  if (items.length === 0) return positions
  const originX = least(items, (i) => i.x)
  const originY = least(items, (i) => i.y)
  const inTree = new Set<string>()
  for (const [child, parent] of parents) {
    inTree.add(child)
    inTree.add(parent)
  }
  const treeItems = items.filter((i) => inTree.has(i.id))
  const loose = items.filter((i) => !inTree.has(i.id))

  let bottom = originY
  if (treeItems.length > 0) {
    const laid = await layoutLayered(
      treeItems,
      [...parents].map(([child, parent]) => ({ source: parent, target: child })),
      { direction: 'TB' },
    )
    const placed = treeItems.map((item) => ({ item, at: laid.get(item.id) ?? { x: item.x, y: item.y } }))
    const dx = originX - least(placed, (p) => p.at.x)
    const dy = originY - least(placed, (p) => p.at.y)
    bottom = -Infinity
    for (const { item, at } of placed) {
      const y = at.y + dy
      positions.set(item.id, { x: at.x + dx, y })
      bottom = Math.max(bottom, y + item.height)
    }
    bottom += TREE_GAP
  }

  if (loose.length > 0) {
    const columns = Math.ceil(Math.sqrt(3 * loose.length))
    const cellWidth = most(loose, (i) => i.width) + GRID_SPACING
    const cellHeight = most(loose, (i) => i.height) + GRID_SPACING
    loose.forEach((item, k) => {
      positions.set(item.id, {
        x: originX + (k % columns) * cellWidth,
        y: bottom + Math.floor(k / columns) * cellHeight,
      })
    })
  }
  return positions
}

function parseTaskIndex(value: unknown): number {
  if (typeof value === 'number') return value
  // A model may send the number as text.
  if (typeof value === 'string' && /^\s*-?\d+\s*$/.test(value)) return Number(value)
  return -1
}

export function useLLMToolExecutor(options: LLMToolExecutorOptions) {
  const { llmQueue, store, log } = options
  const isCancelled = (): boolean => options.isRunning !== undefined && !options.isRunning.value

  const actionContext = (): LLMToolContext => ({
    llmQueue,
    callOllama: options.callOllama,
    store,
    themesStore: options.themesStore,
    memoryStorage: options.memoryStorage,
    planState: options.planState,
    tasks: options.tasks,
    log,
    pushContentUndo: options.pushContentUndo,
    pushContentsUndo: options.pushContentsUndo,
    isCancelled,
  })

  async function smartMove(args: unknown): Promise<string> {
    const notes = [...store.getFilteredNodes()]
    if (notes.length === 0) return 'No nodes to move'
    log(`> Smart move: ${notes.length} nodes (batch classification)`)
    const categories = await classifyByInstruction(classifiable(notes), textArg(args, 'instruction'), llmQueue, {
      log,
      isCancelled,
    })
    const groups = groupByCategory(notes, categories)
    // Also after a stop: the notes classified so far go to their columns, the rest to "other".
    for (const [g, group] of groups.entries()) {
      for (const [k, note] of group.entries()) {
        await store.updateNodePosition(note.id, MOVE_COLUMN_X + MOVE_COLUMN_STEP * g, MOVE_ROW_Y + MOVE_ROW_STEP * k)
      }
    }
    return `Moved ${notes.length} nodes into ${groups.length} groups`
  }

  async function smartConnect(args: unknown): Promise<string> {
    const notes = [...store.getFilteredNodes()]
    if (notes.length < 2) return 'Need at least 2 nodes'
    log(`> Smart connect: ${notes.length} nodes (batch classification)`)
    const categories = await classifyByGroups(classifiable(notes), textArg(args, 'groups'), llmQueue, {
      log,
      isCancelled,
    })
    const groups = groupByCategory(notes, categories)
    let count = 0
    for (const group of groups) {
      for (let k = 0; k + 1 < group.length; k++) {
        // The store hands back an existing identical edge instead of a second one; it counts too.
        await store.createEdge({ source_node_id: group[k]!.id, target_node_id: group[k + 1]!.id })
        count++
      }
    }
    return `Created ${count} edges in ${groups.length} groups`
  }

  async function smartLayout(args: unknown): Promise<string> {
    const instruction = textArg(args, 'instruction')
    const visible = store.getFilteredNodes()
    const selected = new Set(store.selectedNodeIds)
    const notes = selected.size > 0 ? visible.filter((n) => selected.has(n.id)) : [...visible]
    if (notes.length === 0) return 'No nodes to arrange'
    log(`> Smart layout: ${notes.length} nodes`)
    const items = notes.map(layoutItem)
    const byId = new Map(items.map((item) => [item.id, item]))

    let parents: Map<string, string>
    try {
      const order = await rankKinds(items, instruction, llmQueue)
      if (order.length >= 2) log(`> Kinds, broad to specific: ${order.join(' > ')}`)
      const candidates = candidateParents(items, store.getFilteredEdges(), order)
      parents = new Map()
      const forModel: ParentChoice[] = []
      for (const item of items) {
        const list = candidates.get(item.id) ?? []
        if (list.length === 1) parents.set(item.id, list[0]!)
        else if (list.length > 1) {
          forModel.push({ item, options: list.slice(0, MAX_CANDIDATES).map((id) => byId.get(id)!) })
        }
      }
      log(`> ${parents.size} parents from the graph, ${forModel.length} for the model`)
      for (const [child, parent] of await chooseParents(forModel, instruction, llmQueue, log)) parents.set(child, parent)
    } catch (error) {
      const text = `Smart layout failed, nothing was moved: ${errorText(error)}`
      log(`> ${text}`)
      return text
    }

    const positions = await placeTrees(items, parents)
    // Issued together; a write that fails is reported by the store and stops nothing.
    await Promise.allSettled(
      items.map(async (item) => {
        const at = positions.get(item.id)
        if (at) await store.updateNodePosition(item.id, at.x, at.y)
      }),
    )
    const parentIds = new Set(parents.values())
    const trees = items.filter((item) => !parents.has(item.id) && parentIds.has(item.id)).length
    const result = `Arranged ${items.length} nodes in ${trees} trees`
    log(`> ${result}`)
    return result
  }

  async function webSearch(args: unknown): Promise<string> {
    const query = textArg(args, 'query')
    log(`> Web search: ${quoted(query)}`)
    const apiKey = await readSearchApiKey()
    if (apiKey === null) {
      log('> Web search: No API key')
      return 'Web search requires Tavily API key in Settings'
    }
    try {
      const results = await invoke('web_search', { query, apiKey })
      log(`> Web search: Found ${results.length} results`)
      if (results.length === 0) return `No web results for ${quoted(query)}`
      const entries = results.map((r, i) => `${i + 1}. **${r.title}**\n${r.content}\n[${r.url}]`)
      return [`## Web Search: ${quoted(query)}`, ...entries].join('\n\n')
    } catch (error) {
      log(`> Web search failed: ${errorText(error)}`)
      return `Web search failed: ${errorText(error)}`
    }
  }

  async function plan(raw: unknown): Promise<string> {
    const tasks = parseToolArgs(raw).tasks
    if (!Array.isArray(tasks) || tasks.length === 0) return 'No tasks provided'
    const texts = tasks.map((task: unknown) => (typeof task === 'string' ? task : JSON.stringify(task)))
    options.agentTasksStore.setTasks(texts.map((description) => ({ description })))
    options.tasks.value = texts.map(
      (description, index): AssistantTask => ({ id: `task-${index}`, description, status: 'pending' }),
    )
    log('--- PLAN ---')
    texts.forEach((task, i) => log(`[ ] ${i + 1}. ${task}`))
    log('------------')
    return `Created plan with ${texts.length} tasks`
  }

  async function updateTask(raw: unknown): Promise<string> {
    const args = parseToolArgs(raw)
    const index = parseTaskIndex(args.task_index)
    const status = typeof args.status === 'string' && args.status !== '' ? args.status : 'done'
    const list = options.tasks.value as AssistantTask[]
    const entry = Number.isInteger(index) && index >= 0 ? list[index] : undefined
    if (!entry) return `Invalid task index: ${index}`
    const previous = entry.status
    const [own, shown, mark] =
      status === 'done'
        ? (['done', 'done', '[x]'] as const)
        : status === 'failed'
          ? (['error', 'error', '[!]'] as const)
          : (['running', 'in_progress', '[>]'] as const)
    // A new list and a new entry, so that whatever shows the list sees the change.
    options.tasks.value = list.map((task, i) => (i === index ? { ...task, status: own } : task))
    options.agentTasksStore.updateTaskStatus(index, shown)
    log(`${mark} Task ${index + 1}: ${entry.description} -> ${status}`)
    return `Task ${index + 1} updated: ${previous} -> ${status}`
  }

  const ownActions = new Map<string, (args: unknown) => Promise<string>>([
    ['smart_move', smartMove],
    ['smart_layout', smartLayout],
    ['smart_connect', smartConnect],
    ['web_search', webSearch],
    ['plan', plan],
    ['update_task', updateTask],
  ])

  /**
   * Runs the tool `name`: an action of the action table, else one of the orchestrator's own.
   * Null when neither has the name. Note-content changes during the call form one undo step.
   */
  function executeLLMTool(name: string, args: unknown): Promise<string | null> {
    return withUndoBatch(async () => {
      if (hasLLMToolHandler(name)) return (await runLLMToolHandler(name, args, actionContext())) ?? null
      const action = ownActions.get(name)
      return action ? action(args) : null
    })
  }

  return { executeLLMTool }
}

export type LLMToolExecutor = ReturnType<typeof useLLMToolExecutor>
