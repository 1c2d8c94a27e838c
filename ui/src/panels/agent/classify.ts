// Sorting notes into categories with as few model requests as possible. A note whose content
// already carries a category's hashtag costs nothing; the rest go to the model fifteen titles to a
// request, and only a batch whose request failed is asked again, one note at a time. Requests are
// made one after another and awaited, so the log reads in the order the work was done.

/** The three fields of a canvas note that classification reads; absent content counts as empty. */
export interface ClassifiableNote {
  id: string
  title: string
  markdown_content?: string | null
}

/** Anything that turns one prompt into one reply text; the callers pass the request queue. */
export interface TextGenerator {
  generate(prompt: string): Promise<string>
}

export interface ClassifyOptions {
  /** Titles per request; 15 unless given. */
  batchSize?: number
  log?: (line: string) => void
  /** True once the user has stopped the assistant. */
  isCancelled?: () => boolean
}

/** Note id to category, always in lower case; a note in no category is absent. */
export type Classification = Map<string, string>

const DEFAULT_BATCH_SIZE = 15

// One reply line: digits at its very start, a full stop, optional blanks and at least one further
// character. So "1)", "1:", "**1.**" and an indented line are no numbered lines; the rest may hold
// anything, a carriage return included.
const NUMBERED_LINE = /^(\d+)\.\s*([\s\S]+)$/

const NONE = 'none'

/** Consecutive slices of at most `size` elements, the last one shorter. */
export function chunkList<T>(list: readonly T[], size: number): T[][] {
  // A size below one would never advance.
  if (!Number.isInteger(size) || size < 1) throw new RangeError(`Chunk size must be a whole number above 0: ${size}`)
  const chunks: T[][] = []
  for (let i = 0; i < list.length; i += size) chunks.push(list.slice(i, i + size))
  return chunks
}

// An empty category would be a substring of every text and so claim every note.
const lowerCategories = (categories: readonly string[]) => categories.map((c) => c.toLowerCase()).filter((c) => c !== '')

function batchPrompt(batch: readonly ClassifiableNote[], categories: readonly string[]): string {
  return [
    `Classify each item into one of these categories: ${categories.join(', ')}`,
    "If an item doesn't fit any category, respond with NONE.",
    '',
    'Items:',
    ...batch.map((note, i) => `${i + 1}. "${note.title}"`),
    '',
    'Respond with ONLY a numbered list like:',
    '1. category',
    '2. category',
    '3. NONE',
    '...',
  ].join('\n')
}

/**
 * One request for a batch of notes. A reply line "n. category" names the n-th note's category; a
 * line in another form, a number out of range and a text that is not exactly a category are
 * ignored, and a later line of the same number overrides an earlier one. Fails when the request does.
 */
export async function classifyBatch(
  batch: readonly ClassifiableNote[],
  categories: readonly string[],
  generator: TextGenerator,
): Promise<Classification> {
  const reply = await generator.generate(batchPrompt(batch, categories))
  const result: Classification = new Map()
  if (typeof reply !== 'string' || reply === '') return result
  const known = new Set(lowerCategories(categories))
  // The last verdict per position: a category, or undefined for NONE and texts that name none.
  const verdicts: (string | undefined)[] = []
  for (const line of reply.trim().split('\n')) {
    const match = NUMBERED_LINE.exec(line)
    if (!match) continue
    const n = Number(match[1])
    if (n < 1 || n > batch.length) continue
    const text = match[2]!.trim().toLowerCase()
    verdicts[n - 1] = text !== NONE && known.has(text) ? text : undefined
  }
  for (const [i, category] of verdicts.entries()) if (category !== undefined) result.set(batch[i]!.id, category)
  return result
}

/**
 * One request for one note: the first category, in the list's order, that the reply mentions
 * anywhere. Undefined when none is mentioned or the reply is NONE. Fails when the request does.
 */
export async function classifyOne(
  note: ClassifiableNote,
  categories: readonly string[],
  generator: TextGenerator,
): Promise<string | undefined> {
  const prompt = [
    `What is "${note.title}"? Classify as: ${categories.join(', ')}, or NONE.`,
    '',
    'Think: What type of thing is this? Which category does it belong to?',
    `Answer with ONE word only (${categories.join('/')} or NONE):`,
  ].join('\n')
  const reply = await generator.generate(prompt)
  const answer = (typeof reply === 'string' && reply !== '' ? reply : NONE).toLowerCase()
  // "NONE" would otherwise count as a mention of a category such as "one" or "no".
  if (answer.trim().replace(/[.!]+$/, '') === NONE) return undefined
  return lowerCategories(categories).find((c) => answer.includes(c))
}

/**
 * Classifies the notes into the categories: first by hashtag, then by the model in batches, a
 * failed batch note by note. What was classified before a cancellation is returned.
 */
export async function classifyNodes(
  notes: readonly ClassifiableNote[],
  categories: readonly string[],
  generator: TextGenerator,
  options: ClassifyOptions = {},
): Promise<Classification> {
  const result: Classification = new Map()
  if (notes.length === 0 || categories.length === 0) return result
  const log = (line: string) => options.log?.(line)
  const cancelled = () => options.isCancelled?.() === true
  const lower = lowerCategories(categories)
  const tags = lower.map((c) => `#${c}`)

  // A plain substring test, so the tag of "car" also occurs in a note tagged "#cars".
  const rest: ClassifiableNote[] = []
  for (const note of notes) {
    if (cancelled()) break
    const content = (note.markdown_content ?? '').toLowerCase()
    const tagged = tags.findIndex((tag) => content.includes(tag))
    if (tagged >= 0) result.set(note.id, lower[tagged]!)
    else rest.push(note)
  }
  if (cancelled()) {
    log('> Stopped before classification')
    return result
  }
  if (rest.length === 0) {
    log(`> All ${notes.length} nodes matched by tags`)
    return result
  }
  log(`> ${notes.length - rest.length} tag matches, ${rest.length} need LLM classification`)

  const batches = chunkList(rest, options.batchSize ?? DEFAULT_BATCH_SIZE)
  for (const [i, batch] of batches.entries()) {
    if (cancelled()) {
      log(`> Stopped after ${i}/${batches.length} batches`)
      break
    }
    log(`> Classifying batch ${i + 1}/${batches.length} (${batch.length} nodes)`)
    try {
      for (const [id, category] of await classifyBatch(batch, categories, generator)) result.set(id, category)
    } catch (error) {
      log(`> Batch ${i + 1} failed: ${String(error)}`)
      for (const note of batch) {
        if (cancelled()) break
        try {
          const category = await classifyOne(note, categories, generator)
          if (category !== undefined) result.set(note.id, category)
        } catch {
          // The note stays unclassified; the batch's failure is already in the log.
        }
      }
    }
  }
  return result
}

/** Asks the model for the category names in a free-text instruction, then classifies. */
export async function classifyByInstruction(
  notes: readonly ClassifiableNote[],
  instruction: string,
  generator: TextGenerator,
  options: ClassifyOptions = {},
): Promise<Classification> {
  let categories: string[] = []
  try {
    const reply = await generator.generate(
      [`Extract category names from: "${instruction}"`, 'List ONLY categories separated by comma:'].join('\n'),
    )
    categories = (typeof reply === 'string' ? reply : '')
      .toLowerCase()
      .split(/[,\n]+/)
      .map((piece) => piece.trim())
      .filter((piece) => piece.length > 1)
  } catch {
    // No categories from the model: the two sides below still give a usable split.
  }
  if (categories.length < 2) categories = ['left', 'right']
  options.log?.(`> Categories: ${categories.join(', ')}`)
  return classifyNodes(notes, categories, generator, options)
}

/** Splits a list text such as "animals, car brands" at commas and blanks, then classifies. */
export async function classifyByGroups(
  notes: readonly ClassifiableNote[],
  groups: string,
  generator: TextGenerator,
  options: ClassifyOptions = {},
): Promise<Classification> {
  const categories = groups
    .split(/[,\s]+/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '')
  if (categories.length === 0) return new Map()
  return classifyNodes(notes, categories, generator, options)
}
