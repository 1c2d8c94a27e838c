import { describe, expect, it } from 'vitest'
import { computed, ref } from 'vue'
import {
  addTurnAction,
  addUserTurn,
  appendAssistantText,
  appendTurnError,
  currentAssistantTurn,
  nextTurnId,
  previewArgValue,
  summarizeToolCall,
  type TranscriptTurn,
} from '../../../src/panels/agent/transcriptTurns'

const shape = (t: TranscriptTurn[]) => t.map(({ role, text, actions, status }) => ({ role, text, actions, status }))

describe('turns', () => {
  it('collects a run: the prompt, then one assistant turn of texts, actions and the error', () => {
    const t: TranscriptTurn[] = []
    addUserTurn(t, '  Build a map \n')
    addTurnAction(t, 'create_node')
    appendAssistantText(t, 'A')
    appendAssistantText(t, '   ')
    appendAssistantText(t, 'B')
    addTurnAction(t, 'Provider failed (busy); retry 1 in 5 s')
    appendTurnError(t, 'Context exceeds model limit.')
    expect(shape(t)).toEqual([
      { role: 'user', text: '  Build a map \n', actions: [], status: 'ok' },
      {
        role: 'assistant',
        text: 'A\n\nB\n\nContext exceeds model limit.',
        actions: ['create_node', 'Provider failed (busy); retry 1 in 5 s'],
        status: 'error',
      },
    ])
  })

  it.each([
    ['assistant text', (t: TranscriptTurn[]) => appendAssistantText(t, 'Hi'), { text: 'Hi', actions: [], status: 'ok' }],
    ['an action', (t: TranscriptTurn[]) => addTurnAction(t, 'think'), { text: '', actions: ['think'], status: 'ok' }],
    ['an error', (t: TranscriptTurn[]) => appendTurnError(t, ' '), { text: ' ', actions: [], status: 'error' }],
  ])('writing %s to an empty transcript first creates the assistant turn', (_case, write, turn) => {
    const t: TranscriptTurn[] = []
    write(t)
    expect(shape(t)).toEqual([{ role: 'assistant', ...turn }])
  })

  it('skips blank text without creating a turn', () => {
    const t: TranscriptTurn[] = []
    appendAssistantText(t, ' \n\t ')
    expect(t).toEqual([])
  })

  it('gives ids that only grow', () => {
    const t: TranscriptTurn[] = []
    const first = addUserTurn(t, 'a')
    const second = currentAssistantTurn(t)
    t.length = 0 // clearing the conversation keeps the counter
    const third = addUserTurn(t, 'b')
    const ids = [first.id, second.id, third.id, nextTurnId()].map((id) => Number(/^turn-(\d+)$/.exec(id)![1]))
    expect(ids.slice(1).map((n, i) => n - ids[i]!)).toEqual([1, 1, 1])
  })

  it('writes through a reactive transcript so the panel sees a new turn change', () => {
    const transcript = ref<TranscriptTurn[]>([])
    const shown = computed(() => transcript.value.map((turn) => `${turn.text}|${turn.actions.join(',')}|${turn.status}`))
    addUserTurn(transcript.value, 'go')
    expect(shown.value).toEqual(['go||ok'])
    const turn = currentAssistantTurn(transcript.value)
    expect(shown.value).toEqual(['go||ok', '||ok'])
    turn.text = 'direct'
    expect(shown.value).toEqual(['go||ok', 'direct||ok'])
    appendAssistantText(transcript.value, 'more')
    addTurnAction(transcript.value, 'done')
    expect(shown.value).toEqual(['go||ok', 'direct\n\nmore|done|ok'])
  })
})

describe('previewArgValue', () => {
  it.each<[unknown, string]>([
    [null, 'null'],
    [undefined, 'undefined'],
    [Array.from({ length: 12 }, (_, i) => i), '[12]'],
    [[], '[0]'],
    [{ a: 1 }, '{...}'],
    [40, '40'],
    [-0.5, '-0.5'],
    [Number.NaN, 'null'],
    [true, 'true'],
    ['line one\n\n  line two\tend', 'line one line two end'],
    ['x'.repeat(40), 'x'.repeat(40)],
    ['x'.repeat(41), `${'x'.repeat(39)}\u2026`],
    ['a\n'.repeat(30), `${'a '.repeat(19)}a\u2026`],
  ])('%j -> %j', (value, preview) => {
    expect(previewArgValue(value)).toBe(preview)
  })
})

describe('summarizeToolCall', () => {
  const content = 'c'.repeat(120)
  it.each<[string, Record<string, unknown> | null | undefined, string]>([
    ['create_node', { title: 'Cerebrum', content, x: 40 }, `create_node(title=Cerebrum, content=${'c'.repeat(39)}\u2026, x=40)`],
    ['batch_update', { a: 1, b: [1, 2], c: { d: 1 }, e: 'x', f: null }, 'batch_update(a=1, b=[2], c={...}, +2 more)'],
    ['update_task', { task_index: 0, status: 'done', note: undefined }, 'update_task(task_index=0, status=done, note=undefined)'],
    ['read_graph', {}, 'read_graph()'],
    ['get_connected_components', undefined, 'get_connected_components()'],
    ['reset_edge_colors', null, 'reset_edge_colors()'],
  ])('%s', (name, args, summary) => {
    expect(summarizeToolCall(name, args)).toBe(summary)
  })
})
