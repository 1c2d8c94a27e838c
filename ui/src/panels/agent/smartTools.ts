// The tools that change many notes or links at once, by what the notes mean or by a text pattern.
// The registry holds only what the model is offered; each call is handed on, arguments unchanged,
// to the orchestrator, which asks the model to classify the notes and then does the work.

import { handedOn, objectSchema, registerTool, textParam } from './toolRegistry'

const PALETTE =
  '"#ef4444" red, "#f97316" orange, "#eab308" yellow, "#22c55e" green, "#3b82f6" blue, "#8b5cf6" purple, "#ec4899" pink'

const colorParam = textParam(`A hex colour, such as ${PALETTE}`)

// Arguments are not checked here: the orchestrator answers a call that lacks one in its own words.
function register(name: string, description: string, parameters: Record<string, unknown>): void {
  registerTool(name, description, parameters, handedOn(name), { category: 'smart' })
}

/** smart_move, smart_layout, smart_connect, smart_color, color_matching, color_regex, reset_edge_colors. */
export function registerSmartTools(): void {
  register(
    'smart_move',
    'Move notes by what they mean: you judge each note against the instruction and it is moved to the ' +
      'position given for its kind. For example, move cars to the left and animals to the right.',
    objectSchema(
      { instruction: textParam('Which kinds of note go where, such as "car brands to x=100, animals to x=600"') },
      ['instruction'],
    ),
  )
  register(
    'smart_layout',
    'Arrange the selected notes, or all visible notes when none is selected, as a top-down tree: the ' +
      'kinds of note are ranked from broad to specific, and each note goes under its most specific ' +
      'broader neighbour.',
    // Every argument is optional: a call without any is valid.
    {
      type: 'object',
      properties: { instruction: textParam('Guidance for the hierarchy, such as "sources at the top"') },
    },
  )
  register(
    'smart_connect',
    'Connect notes within groups of meaning, never across them: notes of the same group are linked, ' +
      'notes of different groups are not.',
    objectSchema({ groups: textParam('The group names, such as "animals, car brands"') }, ['groups']),
  )
  register(
    'smart_color',
    'Colour notes in several categories by what they represent: you classify each note, and it gets ' +
      'the colour of its category.',
    objectSchema(
      { instruction: textParam('Which category gets which colour, such as "faculties blue, departments red"') },
      ['instruction'],
    ),
  )
  register(
    'color_matching',
    'Colour the notes that are of a given kind, judged by meaning, not by text. For a text pattern use ' +
      'color_regex instead.',
    objectSchema(
      {
        pattern: textParam('The kind of thing, such as a person, an organisation, a question or an assumption'),
        color: colorParam,
      },
      ['pattern', 'color'],
    ),
  )
  register(
    'color_regex',
    'Colour the notes whose title (or content, with field "content") matches a regular expression: ' +
      '"^X" for titles that start with X, "X$" for titles that end with X, "X" alone for titles that ' +
      'contain X. A fast batch operation that needs no model.',
    objectSchema(
      {
        regex: textParam('The regular expression'),
        color: colorParam,
        field: { type: 'string', enum: ['title', 'content'], description: 'What is matched: "title" (default) or "content"' },
      },
      ['regex', 'color'],
    ),
  )
  register(
    'reset_edge_colors',
    'Reset the colour of all links to the default, removing custom colours.',
    objectSchema({}),
  )
}
