// The citation progress overlay as the canvas shows it: its lines, the bar and the wait line.
import { afterEach, describe, expect, it } from 'vitest'
import { createApp, h, nextTick, reactive } from 'vue'
import type { CitationWaitStatus } from '../../../src/bridge/semanticScholar'
import { i18n, setLocale } from '../../../src/i18n'
import CanvasCitationProgress from '../../../src/panels/CanvasCitationProgress.vue'
import type { FetchProgress } from '../../../src/panels/literature/useCitationGraph'

interface Props {
  visible: boolean
  fetchProgress: FetchProgress | null
  queueSize: number
  waitStatus: CitationWaitStatus
}

let unmount: (() => void) | null = null
afterEach(async () => {
  unmount?.()
  unmount = null
  document.body.replaceChildren()
  await setLocale('en')
})

const idle: CitationWaitStatus = { isWaiting: false, remainingSeconds: 0, reason: null }
const progress = (extra: Partial<FetchProgress> = {}): FetchProgress => ({
  current: 3, total: 12, paperTitle: 'Attention Is All You Need', paperIndex: 2, paperCount: 3, ...extra,
})

async function mountOverlay(initial: Partial<Props> = {}) {
  const props = reactive<Props>({ visible: true, fetchProgress: null, queueSize: 0, waitStatus: idle, ...initial })
  const cancels: number[] = []
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({ render: () => h(CanvasCitationProgress, { ...props, onCancel: () => cancels.push(1) }) }).use(i18n)
  app.mount(host)
  unmount = () => app.unmount()
  await nextTick()
  const root = () => host.querySelector<HTMLElement>('.citation-fetch-progress')
  // Every line of text, top to bottom (document order).
  const parts = ['title', 'queue', 'cancel', 'paper', 'count', 'item', 'wait'].map((p) => `.citation-progress-${p}`).join(', ')
  const lines = () => (root() === null ? null : [...root()!.querySelectorAll(parts)].map((e) => e.textContent!.trim()))
  return { props, cancels, root, lines }
}

describe('CanvasCitationProgress', () => {
  it('shows nothing while not visible', async () => {
    const o = await mountOverlay({ visible: false, fetchProgress: progress(), queueSize: 2 })
    expect(o.root()).toBeNull()
  })

  it.each<[string, Partial<Props>, string[]]>([
    ['before the first list', {}, ['Fetching Citations', 'Cancel']],
    ['with a queue and a paper of several', { queueSize: 2, fetchProgress: progress() },
      ['Fetching Citations', '(2 queued)', 'Cancel', 'Paper 2 / 3', 'Citation 3 / 12', 'Attention Is All You Need']],
    ['with a single paper', { fetchProgress: progress({ paperIndex: 1, paperCount: 1 }) },
      ['Fetching Citations', 'Cancel', 'Citation 3 / 12', 'Attention Is All You Need']],
    ['waiting for the next slot', { waitStatus: { isWaiting: true, remainingSeconds: 3, reason: 'rate-limit' } },
      ['Fetching Citations', 'Cancel', 'Next request in 3s']],
    ['backing off after a refusal', { waitStatus: { isWaiting: true, remainingSeconds: 40, reason: 'backoff' } },
      ['Fetching Citations', 'Cancel', 'Rate limited, retrying in 40s']],
  ])('%s', async (_, props, expected) => {
    const o = await mountOverlay(props)
    expect(o.lines()).toEqual(expected)
    expect(o.root()!.querySelector('.citation-progress-hourglass') !== null).toBe(props.waitStatus?.isWaiting === true)
  })

  it.each<[number, number, string]>([
    [3, 12, '25%'],
    [0, 0, '0%'],
    [5, 5, '100%'],
  ])('fills the bar to %i of %i: %s', async (current, total, width) => {
    const o = await mountOverlay({ fetchProgress: progress({ current, total }) })
    expect(o.root()!.querySelector<HTMLElement>('.progress-fill')!.style.width).toBe(width)
  })

  it('counts the wait down as the reports come, and hides it when the wait is over', async () => {
    const o = await mountOverlay({ waitStatus: { isWaiting: true, remainingSeconds: 10, reason: 'backoff' } })
    const wait = () => o.root()!.querySelector('.citation-progress-wait')?.textContent?.trim() ?? null
    expect(wait()).toBe('Rate limited, retrying in 10s')
    o.props.waitStatus = { isWaiting: true, remainingSeconds: 9, reason: 'backoff' }
    await nextTick()
    expect(wait()).toBe('Rate limited, retrying in 9s')
    o.props.waitStatus = idle
    await nextTick()
    expect(wait()).toBeNull()
  })

  it('emits cancel from its button', async () => {
    const o = await mountOverlay()
    o.root()!.querySelector<HTMLButtonElement>('.citation-progress-cancel')!.click()
    expect(o.cancels).toEqual([1])
  })

  it('translates the title alone', async () => {
    await setLocale('de')
    const o = await mountOverlay({ queueSize: 1, fetchProgress: progress(), waitStatus: { isWaiting: true, remainingSeconds: 2, reason: 'rate-limit' } })
    expect(o.lines()).toEqual([
      'Zitationen werden abgerufen', '(1 queued)', 'Cancel', 'Paper 2 / 3', 'Citation 3 / 12', 'Attention Is All You Need', 'Next request in 2s',
    ])
  })
})
