// The tools that group notes by tag, thread them into storylines and send them to Zotero. Each
// does its work here, through the operations of the call's context; a context without the
// operation a tool needs gets that tool's "not available" answer and nothing changes.

import type { Node } from '../../bridge/contracts'
import { storedTextTags } from '../../stores/tags'
import { toTagName } from '../../text/noteText'
import type { ToolContext } from '../createToolContext'
import {
  lookupNodeByTitle,
  objectSchema as schema,
  registerTool,
  textParam as text,
  type ToolArgs,
} from './toolRegistry'

const NO_TAGS = 'Error: tags are not available in this context'
const NO_STORYLINES = 'Error: storylines are not available in this context'
const NO_ZOTERO = 'Adding to Zotero is not available here'
const NODE_IDS_REQUIRED = 'node_ids (a non-empty array of node ids) required'

const titleList = (description: string) => ({ type: 'array', items: { type: 'string' }, description })

/** The list an argument holds, or none when it holds something else. */
const listOf = (value: unknown): unknown[] => (Array.isArray(value) ? value : [])

const isOperation = (value: unknown): boolean => typeof value === 'function'

// A lost title must not create a storyline named "undefined" or match some note.
function requireText(args: ToolArgs, key: string): string {
  const value = args[key]
  if (typeof value !== 'string') {
    throw new TypeError(`${key} must be a text, got ${value === null ? 'null' : typeof value}`)
  }
  return value
}

/** The notes the titles name among the visible notes, in the order given, and how many named none. */
function lookUpTitles(nodes: readonly Node[], titles: readonly unknown[]): { found: Node[]; missing: number } {
  const found: Node[] = []
  let missing = 0
  for (const title of titles) {
    const node = lookupNodeByTitle(nodes, title)
    if (node) found.push(node)
    else missing++
  }
  return { found, missing }
}

async function tagNodes(args: ToolArgs, context: ToolContext): Promise<string> {
  const store = context.store
  if (!isOperation(store.updateNodeTags)) return NO_TAGS
  const given = typeof args.tag === 'string' ? args.tag : ''
  const tag = toTagName(given)
  if (tag === '') return `Error: "${given}" contains no characters a tag can use`
  const { found, missing } = lookUpTitles(store.filteredNodes, listOf(args.node_titles))
  // Two titles may name one note; its list is written once.
  const written = new Set<string>()
  for (const node of found) {
    if (written.has(node.id)) continue
    const tags = storedTextTags(node)
    if (tags.includes(tag)) continue
    written.add(node.id)
    await store.updateNodeTags(node.id, [...tags, tag])
  }
  const answer = `Tagged ${found.length} node(s) with #${tag}`
  return missing > 0 ? `${answer} (${missing} named node(s) not found)` : answer
}

async function createStoryline(args: ToolArgs, context: ToolContext): Promise<string> {
  const store = context.store
  if (!isOperation(store.createStoryline) || !isOperation(store.addNodeToStoryline)) return NO_STORYLINES
  const title = requireText(args, 'title')
  const description = typeof args.description === 'string' ? args.description : undefined
  const storyline = await store.createStoryline(title, description)
  const { found } = lookUpTitles(store.filteredNodes, listOf(args.node_titles))
  for (const node of found) await store.addNodeToStoryline(storyline.id, node.id)
  return `Created storyline "${title}" with ${found.length} node(s)`
}

async function addNodeToStoryline(args: ToolArgs, context: ToolContext): Promise<string> {
  const store = context.store
  if (!isOperation(store.getStorylines) || !isOperation(store.addNodeToStoryline)) return NO_STORYLINES
  const wanted = requireText(args, 'storyline_title')
  const lower = wanted.toLowerCase()
  const storyline = store.getStorylines().find((s) => s.title.toLowerCase() === lower)
  if (!storyline) return `Error: Storyline "${wanted}" not found`
  const { found } = lookUpTitles(store.filteredNodes, listOf(args.node_titles))
  if (found.length === 0) return 'Error: none of the named nodes were found'
  for (const node of found) await store.addNodeToStoryline(storyline.id, node.id)
  return `Added ${found.length} node(s) to storyline "${storyline.title}"`
}

function listStorylines(_args: ToolArgs, context: ToolContext): string {
  const store = context.store
  if (!isOperation(store.getStorylines)) return NO_STORYLINES
  const storylines = store.getStorylines()
  if (storylines.length === 0) return 'No storylines in this workspace'
  return storylines.map((s) => (s.description ? `${s.title}: ${s.description}` : s.title)).join('\n')
}

interface ZoteroOutcome {
  added: number
  duplicates: number
  skipped: number
  errors: string[]
}

// The adder's answer as the tool reads it: a count that is missing or not a number counts 0.
function zoteroOutcome(value: unknown): ZoteroOutcome {
  const record = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>
  const count = (key: string) => (typeof record[key] === 'number' ? (record[key] as number) : 0)
  const errors = Array.isArray(record.errors) ? record.errors.map(String) : []
  return { added: count('added'), duplicates: count('duplicates'), skipped: count('skipped'), errors }
}

async function addToZotero(args: ToolArgs, context: ToolContext): Promise<string> {
  if (!isOperation(context.addNodesToZotero)) return NO_ZOTERO
  const ids = listOf(args.node_ids)
  if (ids.length === 0) return NODE_IDS_REQUIRED
  const byId = new Map(context.store.filteredNodes.map((n) => [n.id, n]))
  const found: Node[] = []
  const errors: string[] = []
  for (const id of ids) {
    const node = typeof id === 'string' ? byId.get(id) : undefined
    if (node) found.push(node)
    else errors.push(`Node not found: ${String(id)}`)
  }
  const outcome = found.length > 0 ? zoteroOutcome(await context.addNodesToZotero(found)) : zoteroOutcome(null)
  errors.push(...outcome.errors)
  const pieces = [`Added ${outcome.added} item(s) to Zotero`]
  if (outcome.duplicates > 0) pieces.push(`${outcome.duplicates} already in the library`)
  if (outcome.skipped > 0) pieces.push(`${outcome.skipped} without content`)
  if (errors.length > 0) pieces.push(`errors: ${errors.join('; ')}`)
  return pieces.join(', ')
}

/** tag_nodes, create_storyline, add_node_to_storyline and list_storylines, in that order. */
export function registerTagAndStorylineTools(): void {
  registerTool(
    'tag_nodes',
    'Group notes by giving each the same tag. The notes are named by title; the name is turned into a valid ' +
      'tag ("Demo Project" becomes demo-project).',
    schema(
      {
        tag: text('The group name or tag'),
        node_titles: titleList('The titles of the notes to tag'),
      },
      ['tag', 'node_titles'],
    ),
    tagNodes,
    { category: 'update' },
  )
  registerTool(
    'create_storyline',
    'Create a storyline and, optionally, thread the named notes into it in the order given.',
    schema(
      {
        title: text('The storyline\'s title'),
        description: text('What the storyline tells'),
        node_titles: titleList('The titles of the notes, in reading order'),
      },
      ['title'],
    ),
    createStoryline,
    { category: 'crud' },
  )
  registerTool(
    'add_node_to_storyline',
    'Append existing notes, named by title, to an existing storyline.',
    schema(
      {
        storyline_title: text('The storyline\'s title'),
        node_titles: titleList('The titles of the notes, in order'),
      },
      ['storyline_title', 'node_titles'],
    ),
    addNodeToStoryline,
    { category: 'update' },
  )
  registerTool('list_storylines', 'List the storylines of this workspace.', schema({}), listStorylines, {
    category: 'query',
  })
}

/** add_to_zotero. */
export function registerZoteroTool(): void {
  registerTool(
    'add_to_zotero',
    'Add notes to the user\'s Zotero library as new items, with the title, authors, date, journal and DOI read ' +
      'from each note. A note whose DOI is already in the library is not added; no existing Zotero item is changed.',
    schema({ node_ids: { type: 'array', items: { type: 'string' }, description: 'The ids of the notes' } }, [
      'node_ids',
    ]),
    addToZotero,
    { category: 'zotero' },
  )
}
