// buildNoteAgentPrompt for a note with 1,000 connected notes of 5 KB, once with the default limit
// (a few notes fit) and once with a limit that takes all of them, against a floor measured in the
// same run: a bare loop that escapes with plain replaceAll calls and joins exactly the elements
// the prompt holds, plus its fixed text. The floor must give the same text, or it is not doing the
// same work. A builder that escaped notes past the room would show as a ratio far above 1 at the
// default limit. Medians of five rounds after a warm-up, the sides alternating; ratios only,
// nothing fails on a timing.
import { expect, it } from 'vitest'
import { buildNoteAgentPrompt, type NoteAgentContext } from '../src/panels/useNoteEditorAgent'
import { llmStorage } from '../src/settings/storage'
import { measurePair } from './pairedTiming'

const noteCount = 1_000
const rounds = 5
const repeats = Number(process.env.KAVEX_NOTE_AGENT_BENCH_REPEATS ?? 20)
const goalRatio = 1.5

// 5,000 characters with markup to escape in every line.
const piece = `Pi & tau: "a" < 'b' > c; `
const content = piece.repeat(Math.ceil(5000 / piece.length)).slice(0, 5000)
const connected = Array.from({ length: noteCount }, (_, i) => ({ title: `Note ${i + 1} & co`, content }))
const note = 'The note itself. '.repeat(60)

const context: NoteAgentContext = {
  nodeId: 'p',
  nodeTitle: 'Pi',
  nodeContent: note,
  connectedNodes: connected,
  updateContent: async () => undefined,
  updateTitle: async () => undefined,
}

function escape(text: string): string {
  return text
    .replaceAll('&', '&amp;')
    .replaceAll('<', '&lt;')
    .replaceAll('>', '&gt;')
    .replaceAll('"', '&quot;')
    .replaceAll("'", '&#39;')
    .replaceAll('[INST]', '[_INST_]')
    .replaceAll('[/INST]', '[_/INST_]')
    .replaceAll('```', "'''")
}

// What the prompt holds, worked out before the clock starts: the whole notes, then a cut one.
function heldNotes(limit: number): { title: string; content: string; suffix: string }[] {
  const room = Math.max(0, limit - 4000 - note.length)
  const held: { title: string; content: string; suffix: string }[] = []
  let used = 0
  for (const n of connected) {
    const length = `<note title="${escape(n.title)}">${escape(n.content)}</note>`.length
    if (used + length > room) {
      const partial = room - used - 100
      if (partial > 200) held.push({ title: n.title, content: n.content.slice(0, partial), suffix: '...' })
      break
    }
    held.push({ title: n.title, content: n.content, suffix: '' })
    used += length
  }
  return held
}

function floor(held: ReturnType<typeof heldNotes>, fixedTail: string): string {
  const parts: string[] = []
  for (const n of held) parts.push(`<note title="${escape(n.title)}">${escape(n.content)}${n.suffix}</note>`)
  return (
    `You are a note editor agent working on <current_note_title>Pi</current_note_title>.\n\nCURRENT CONTENT:\n${note}\n` +
    `\n<connected_notes count="${held.length}" total="${noteCount}">\n${parts.join('\n')}\n</connected_notes>` +
    fixedTail
  )
}

it('note agent prompt', () => {
  for (const [label, limit] of [
    ['limit 25000', 25_000],
    ['a limit that takes all', 20_000_000],
  ] as const) {
    llmStorage.setChainContextLimit(limit)
    const held = heldNotes(limit)
    const ours = buildNoteAgentPrompt(context)
    const fixedTail = ours.slice(ours.indexOf('\n\nTOOLS:\n'))
    expect(floor(held, fixedTail)).toBe(ours)

    const build = () => buildNoteAgentPrompt(context)
    const bare = () => floor(held, fixedTail)
    const { ours: a, floor: b } = measurePair(build, bare, rounds, repeats)
    const ratio = a / b
    console.info(
      `buildNoteAgentPrompt ${noteCount}x5KB ${label} (${held.length} notes held): ours ${a.toFixed(3)} ms, ` +
        `floor ${b.toFixed(3)} ms, ratio ${ratio.toFixed(2)} (goal <= ${goalRatio}) ${ratio <= goalRatio ? 'met' : 'NOT met'}`,
    )
  }
})
