import { afterEach, describe, expect, it } from 'vitest'
import { createApp, h, nextTick, reactive } from 'vue'
import GestureCoach from '../../src/panels/GestureCoach.vue'
import { useGestureCoach, type GestureLesson } from '../../src/panels/useGestureCoach'
import { i18n, setLocale } from '../../src/i18n'
import { eventually } from '../eventually'

const DONE_KEY = 'kavex-gesture-coach-done'

afterEach(async () => {
  await setLocale('en')
  document.body.replaceChildren()
})

describe('useGestureCoach', () => {
  type Action = 'start' | 'restart' | 'skip' | GestureLesson
  // stored: the done mark before the coach is made; then the actions; then what shows and is stored.
  it.each<[string, string | null, Action[], GestureLesson | null, number, string | null]>([
    ['inactive until started', null, [], null, 1, null],
    ['a gesture before the start is ignored', null, ['right', 'start'], 'right', 1, null],
    ['start shows the right-edge lesson', null, ['start'], 'right', 1, null],
    ['the wrong side changes nothing', null, ['start', 'left'], 'right', 1, null],
    ['the right edge moves on to the left lesson', null, ['start', 'right'], 'left', 2, null],
    ['on the left lesson the right edge is ignored', null, ['start', 'right', 'right'], 'left', 2, null],
    ['both edges in order finish the coach', null, ['start', 'right', 'left'], null, 2, 'true'],
    ['a finished coach ignores further gestures', null, ['start', 'right', 'left', 'right'], null, 2, 'true'],
    ['skip finishes at once', null, ['start', 'skip'], null, 1, 'true'],
    ['once done, start does nothing', null, ['start', 'skip', 'start'], null, 1, 'true'],
    ['done at an earlier run: start does nothing', 'true', ['start'], null, 1, 'true'],
    ['a mark other than "true" does not count as done', 'false', ['start'], 'right', 1, 'false'],
    ['an empty mark does not count as done', '', ['start'], 'right', 1, ''],
    ['restart removes the mark and starts again', 'true', ['restart'], 'right', 1, null],
    ['restart on the left lesson goes back to the first', null, ['start', 'right', 'restart'], 'right', 1, null],
    ['after a restart both edges finish it again', 'true', ['restart', 'right', 'left'], null, 2, 'true'],
  ])('%s', (_name, stored, actions, lesson, step, storedAfter) => {
    if (stored !== null) localStorage.setItem(DONE_KEY, stored)
    const coach = useGestureCoach()
    for (const action of actions) {
      if (action === 'start') coach.start()
      else if (action === 'restart') coach.restart()
      else if (action === 'skip') coach.skip()
      else coach.recordGesture(action)
    }
    expect(coach.lesson.value).toBe(lesson)
    expect(coach.active.value).toBe(lesson !== null)
    expect(coach.step.value).toBe(step)
    expect(coach.total.value).toBe(2)
    expect(localStorage.getItem(DONE_KEY)).toBe(storedAfter)
  })
})

describe('GestureCoach card', () => {
  function mountCard(initial: { lesson: GestureLesson | null; step: number; total: number }) {
    const props = reactive({ ...initial })
    let skipped = 0
    const host = document.createElement('div')
    document.body.appendChild(host)
    const app = createApp({
      render: () => h(GestureCoach, { ...props, onSkip: () => skipped++ }),
    }).use(i18n)
    app.mount(host)
    return { host, props, skipped: () => skipped, unmount: () => app.unmount() }
  }

  it.each<[GestureLesson, number, string, string, string]>([
    ['right', 1, '1 / 2', 'Find your storylines', 'Push the pointer against the right edge of the window to reveal the storyline overview.'],
    ['left', 2, '2 / 2', 'Ask the agent', 'Push the pointer against the left edge to reveal the agent panel.'],
  ])('the %s lesson shows step, title and instruction', (lesson, step, progress, title, instruction) => {
    const { host, unmount } = mountCard({ lesson, step, total: 2 })
    const card = host.querySelector('.gesture-coach')!
    expect(card.getAttribute('role')).toBe('status')
    expect(card.classList.contains(lesson)).toBe(true)
    expect(card.querySelector('.gesture-coach-progress')?.textContent).toBe(progress)
    expect(card.querySelector('.gesture-coach-title')?.textContent).toBe(title)
    expect(card.querySelector('.gesture-coach-instruction')?.textContent).toBe(instruction)
    expect(card.querySelector('.gesture-coach-skip')?.textContent).toBe('Skip')
    unmount()
  })

  it('shows nothing without a lesson, appears with one, and Skip emits "skip"', async () => {
    const { host, props, skipped, unmount } = mountCard({ lesson: null, step: 1, total: 2 })
    expect(host.querySelector('.gesture-coach')).toBeNull()
    props.lesson = 'right'
    await nextTick()
    host.querySelector<HTMLButtonElement>('.gesture-coach-skip')!.click()
    expect(skipped()).toBe(1)
    props.lesson = null
    await eventually(() => expect(host.querySelector('.gesture-coach')).toBeNull())
    unmount()
  })

  it('follows a change of language at once', async () => {
    const { host, unmount } = mountCard({ lesson: 'left', step: 2, total: 2 })
    await setLocale('de')
    await nextTick()
    expect(host.querySelector('.gesture-coach-title')?.textContent).toBe(
      (i18n.global.getLocaleMessage('de') as { gestureCoach: { left: { title: string } } }).gestureCoach.left.title,
    )
    expect(host.querySelector('.gesture-coach-title')?.textContent).not.toBe('Ask the agent')
    unmount()
  })
})
