// The tools that edit one note's content, read web pages, work on the notes the user selected and
// handle themes. Only `connect_selected_to` does its work here. The note-editing tools and
// `fetch_url` serve the note editor, which takes their definitions and carries out their calls
// itself; the theme tools are the orchestrator's; the other selection tools check the selection
// and hand a marker to the canvas's marker handlers.

import type { ToolContext } from '../createToolContext'
import { isSafeFetchUrl } from './fetchSafety'
import {
  handedOn,
  objectSchema as schema,
  registerTool,
  textParam as text,
  UNHANDLED_PREFIX,
  type ToolArgs,
} from './toolRegistry'

export const SELECTION_UPDATE_CONTENT_MARKER = '__SELECTION_UPDATE_CONTENT__:'
export const SELECTION_APPEND_MARKER = '__SELECTION_APPEND__:'
export const SELECTION_RENAME_MARKER = '__SELECTION_RENAME__:'
export const SELECTION_COLOR_MARKER = '__SELECTION_COLOR__:'
export const SELECTION_DELETE_MARKER = '__SELECTION_DELETE__:'
export const SELECTION_SUMMARIZE_MARKER = '__SELECTION_SUMMARIZE__:'
export const SELECTION_EXPAND_MARKER = '__SELECTION_EXPAND__:'

const NO_SELECTION_SINGLE = 'Error: No nodes selected. Select a node first.'
const NO_SELECTION_MANY = 'Error: No nodes selected. Select node(s) first.'
const RENAME_MANY = 'Error: Cannot rename multiple nodes at once. Select a single node.'
const DEFAULT_SUMMARY_INSTRUCTION = 'Summarize the key points'
const DEFAULT_EXPAND_INSTRUCTION = 'Expand with more detail'
const DEFAULT_LINK_LABEL = 'related to'
const UNSAFE_FETCH = 'Error: Invalid URL: only http/https URLs to public hosts are allowed'

// ---- selection ---------------------------------------------------------------------------------

function selectedIds(context: ToolContext): string[] {
  const ids: unknown = context.selectedNodeIds
  return Array.isArray(ids) ? ids.filter((id): id is string => typeof id === 'string') : []
}

const givenText = (value: unknown): string | undefined =>
  typeof value === 'string' && value.trim() !== '' ? value : undefined

const markerOf = (prefix: string, payload: Record<string, unknown>) => `${prefix}${JSON.stringify(payload)}`

function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message
  return String(error)
}

/** Links every selected note but the target itself to the note titled `target_title`. */
async function connectSelectedTo(args: ToolArgs, context: ToolContext): Promise<string> {
  const ids = selectedIds(context)
  if (ids.length === 0) return NO_SELECTION_MANY
  const title = args.target_title
  // A lost argument must not link the selection to some untitled note.
  if (typeof title !== 'string') {
    throw new TypeError(`target_title must be a text, got ${title === null ? 'null' : typeof title}`)
  }
  const wanted = title.toLowerCase()
  const target = context.store.filteredNodes.find((n) => n.title.toLowerCase() === wanted)
  if (!target) return `Error: Node "${title}" not found.`
  const label = givenText(args.label) ?? DEFAULT_LINK_LABEL
  const records: string[] = []
  for (const id of ids) {
    if (id === target.id) continue
    try {
      await context.store.createEdge({ source_node_id: id, target_node_id: target.id, label })
      records.push(`Connected to "${title}"`)
    } catch (error) {
      records.push(`Failed to connect: ${errorMessage(error)}`)
    }
  }
  return records.join('; ')
}

// ---- registration ------------------------------------------------------------------------------

/** create_theme, update_theme, apply_theme and list_themes; the orchestrator carries them out. */
export function registerThemeTools(): void {
  registerTool(
    'create_theme',
    'Create a new custom theme. You describe the colours and style; the theme document is written from the ' +
      'description.',
    schema(
      {
        name: text('The theme\'s name in kebab case, e.g. "ocean-night"'),
        description: text('The colours and style wanted'),
      },
      ['name', 'description'],
    ),
    handedOn('create_theme'),
    { category: 'theme' },
  )
  registerTool(
    'update_theme',
    'Change an existing custom theme as described. Built-in themes cannot be changed.',
    schema({ name: text('The theme\'s name'), changes: text('What to change') }, ['name', 'changes']),
    handedOn('update_theme'),
    { category: 'theme' },
  )
  registerTool(
    'apply_theme',
    'Switch to a theme by its name.',
    schema({ name: text('The theme\'s name') }, ['name']),
    handedOn('apply_theme'),
    { category: 'theme' },
  )
  registerTool(
    'list_themes',
    'List the built-in and custom themes and name the current one.',
    schema({}),
    handedOn('list_themes'),
    { category: 'theme' },
  )
}

/** fetch_url, for the note editor. Its executor refuses what the note editor refuses. */
export function registerFetchTool(): void {
  registerTool(
    'fetch_url',
    'Fetch a web page and read its text. Use it after web_search to read whole articles.',
    schema({ url: text('The page\'s address (http or https)') }, ['url']),
    async (args) => (isSafeFetchUrl(args.url) ? `${UNHANDLED_PREFIX}fetch_url` : UNSAFE_FETCH),
    { category: 'research' },
  )
}

/** update_content, append_content, update_title, format_math and node_done, for the note editor. */
export function registerNodeEditTools(): void {
  registerTool(
    'update_content',
    'Replace the note\'s content with new Markdown. THIS SAVES YOUR WORK: without this call the answer is lost.',
    schema({ content: text('The note\'s whole new content, in Markdown') }, ['content']),
    handedOn('update_content'),
    { category: 'node-edit' },
  )
  registerTool(
    'append_content',
    'Add text at the end of the note.',
    schema({ text: text('The text to add') }, ['text']),
    handedOn('append_content'),
    { category: 'node-edit' },
  )
  registerTool(
    'update_title',
    'Change the note\'s title.',
    schema({ title: text('The new title') }, ['title']),
    handedOn('update_title'),
    { category: 'node-edit' },
  )
  registerTool(
    'format_math',
    'Rewrite the note\'s math in Typst syntax. Use it for notes that hold LaTeX, such as \\frac or Greek ' +
      'letters written with backslashes, or other math that would not render.',
    schema({}),
    handedOn('format_math'),
    { category: 'node-edit' },
  )
  registerTool(
    'node_done',
    'Signal that the note is finished. Call update_content first: this call saves nothing.',
    schema({ summary: text('What was done to the note') }, ['summary']),
    handedOn('node_done'),
    { category: 'node-edit' },
  )
}

/** The eight tools that act on the notes the user selected. */
export function registerSelectionTools(): void {
  registerTool(
    'update_selected_content',
    'Replace the content of the selected notes. Use it when the user says "update this" or "change this to".',
    schema({ content: text('The new content, in Markdown') }, ['content']),
    async (args, context) => {
      const nodeIds = selectedIds(context)
      if (nodeIds.length === 0) return NO_SELECTION_SINGLE
      return markerOf(SELECTION_UPDATE_CONTENT_MARKER, { nodeIds, content: args.content })
    },
    { category: 'selection' },
  )
  registerTool(
    'append_to_selected',
    'Add text at the end of the selected notes. Use it when the user says "add to this" or "append".',
    schema({ text: text('The text to add') }, ['text']),
    async (args, context) => {
      const nodeIds = selectedIds(context)
      if (nodeIds.length === 0) return NO_SELECTION_SINGLE
      return markerOf(SELECTION_APPEND_MARKER, { nodeIds, text: args.text })
    },
    { category: 'selection' },
  )
  registerTool(
    'rename_selected',
    'Rename the selected note. Works on a single selected note only.',
    schema({ title: text('The new title') }, ['title']),
    async (args, context) => {
      const nodeIds = selectedIds(context)
      if (nodeIds.length === 0) return NO_SELECTION_SINGLE
      if (nodeIds.length > 1) return RENAME_MANY
      return markerOf(SELECTION_RENAME_MARKER, { nodeId: nodeIds[0], title: args.title })
    },
    { category: 'selection' },
  )
  registerTool(
    'color_selected',
    'Colour the selected notes. Use it when the user says "color these" or "make these red".',
    schema({ color: text('A hex colour such as "#e53935" or a colour name') }, ['color']),
    async (args, context) => {
      const nodeIds = selectedIds(context)
      if (nodeIds.length === 0) return NO_SELECTION_MANY
      return markerOf(SELECTION_COLOR_MARKER, { nodeIds, color: args.color })
    },
    { category: 'selection' },
  )
  registerTool(
    'delete_selected',
    'Delete the selected notes. Use it when the user says "delete these" or "remove selected".',
    schema({}),
    async (_args, context) => {
      const nodeIds = selectedIds(context)
      if (nodeIds.length === 0) return NO_SELECTION_MANY
      return markerOf(SELECTION_DELETE_MARKER, { nodeIds })
    },
    { category: 'selection' },
  )
  registerTool(
    'connect_selected_to',
    'Link every selected note to a target note named by its title.',
    schema(
      {
        target_title: text('The title of the note to link to'),
        label: text('The links\' label; "related to" when absent'),
      },
      ['target_title'],
    ),
    connectSelectedTo,
    { category: 'selection' },
  )
  registerTool(
    'summarize_selected',
    'Make a summary of the selected notes as a new note.',
    schema({ instruction: text('How to summarize, e.g. "key points only"') }),
    async (args, context) => {
      const nodeIds = selectedIds(context)
      if (nodeIds.length === 0) return NO_SELECTION_MANY
      const instruction = givenText(args.instruction) ?? DEFAULT_SUMMARY_INSTRUCTION
      return markerOf(SELECTION_SUMMARIZE_MARKER, { nodeIds, instruction })
    },
    { category: 'selection' },
  )
  registerTool(
    'expand_selected',
    'Expand the selected notes with more detail. Use it when the user says "expand this" or "add more detail".',
    schema({ instruction: text('What to expand on') }),
    async (args, context) => {
      const nodeIds = selectedIds(context)
      if (nodeIds.length === 0) return NO_SELECTION_SINGLE
      const instruction = givenText(args.instruction) ?? DEFAULT_EXPAND_INSTRUCTION
      return markerOf(SELECTION_EXPAND_MARKER, { nodeIds, instruction })
    },
    { category: 'selection' },
  )
}
