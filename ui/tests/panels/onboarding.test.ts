import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick } from 'vue'
import OnboardingFlow from '../../src/panels/OnboardingFlow.vue'
import { i18n, setLocale, type Locale } from '../../src/i18n'
import { isDialogOpen } from '../../src/canvas/keyTargets'
import de from '../../src/i18n/locales/de'
import { settle, toasts } from '../stores/storeHarness'
import { mountApp, unmountApps } from '../shell/appHarness'
import { eventually } from '../eventually'
import type { FakeNative } from '../fakeNative'

const COMPLETE_KEY = 'kavex-onboarding-complete'
const COACH_KEY = 'kavex-gesture-coach-done'
const LOCALE_KEY = 'kavex-locale'

let unmount: (() => void) | null = null
afterEach(async () => {
  unmount?.()
  unmount = null
  unmountApps()
  await setLocale('en')
  document.documentElement.setAttribute('lang', 'en')
  document.body.replaceChildren()
  vi.restoreAllMocks()
})

const modal = () => document.querySelector<HTMLElement>('.onboarding-modal')
const button = (selector: string) => modal()!.querySelector<HTMLButtonElement>(selector)
const title = () => document.getElementById('onboarding-title')?.textContent
async function click(selector: string): Promise<void> {
  button(selector)!.click()
  await nextTick()
}

/** The cards alone; each "complete" records what was stored at that moment. */
async function mountFlow() {
  const completions: { locale: string | null; complete: string | null }[] = []
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp(OnboardingFlow, {
    onComplete: () =>
      completions.push({ locale: localStorage.getItem(LOCALE_KEY), complete: localStorage.getItem(COMPLETE_KEY) }),
  }).use(i18n)
  app.mount(host)
  unmount = () => app.unmount()
  await nextTick()
  return { completions }
}

describe('OnboardingFlow', () => {
  it.each<[string, string | null, boolean]>([
    ['absent', null, true],
    ['empty', '', true],
    ['"true"', 'true', false],
    ['any other text', 'false', false],
  ])('with the mark %s the cards show: %s', async (_name, stored, shown) => {
    if (stored !== null) localStorage.setItem(COMPLETE_KEY, stored)
    await mountFlow()
    expect(modal() !== null).toBe(shown)
  })

  it('is a modal dialog on the page body, labelled by its title, that silences the canvas keys', async () => {
    await mountFlow()
    const dialog = modal()!
    expect(dialog.parentElement).toBe(document.body)
    expect(dialog.getAttribute('role')).toBe('dialog')
    expect(dialog.getAttribute('aria-modal')).toBe('true')
    expect(dialog.getAttribute('aria-labelledby')).toBe('onboarding-title')
    expect(title()).toBe('Choose Your Language')
    expect(isDialogOpen(document.body)).toBe(true)
    expect(document.activeElement).toBe(button('.onboarding-next'))
  })

  // Reached by pressing Next; each step's icon, texts, progress, buttons and dots.
  it.each<[number, string, string, string, string]>([
    [0, 'language', 'language', 'Choose Your Language', 'Select your preferred language. You can change this later in Settings.'],
    [1, 'welcome', 'graph', 'Welcome to Kavex', 'A local-first knowledge graph for visual thinking. Your data stays on your device.'],
    [2, 'nodes', 'node', 'Create Nodes', 'Double-click anywhere on the canvas to create a new note. Drag nodes to arrange them.'],
    [3, 'edges', 'edge', 'Connect Ideas', 'Click a node, then Shift+click another to create a connection. Use [[wikilinks]] in your notes.'],
    [4, 'import', 'import', 'Import Your Research', 'Drop files directly onto the canvas: PDFs, Markdown (.md), BibTeX (.bib), and ontologies (.ttl, .rdf, .owl).'],
    [5, 'math', 'math', 'Math & Equations', 'Use $...$ for inline math and $$...$$ for display equations. Powered by Typst.'],
    [6, 'neighborhood', 'focus', 'Focus on one idea', 'Select a node and press N to see only that node and what it connects to. The depth control widens the circle one hop at a time.'],
    [7, 'storylines', 'story', 'Turn a graph into a document', 'Thread nodes into a storyline to fix their order, read them as one text, and export the result as PDF or Typst. Dated nodes also appear on the timelines sheet.'],
    [8, 'agent', 'agent', 'Put an assistant to work', 'The panel on the left asks a model to build, connect and rearrange nodes for you - locally with Ollama, or through a provider you configure. External assistants can connect over MCP.'],
  ])('step %d (%s): icon %s and its texts', async (index, key, icon, stepTitle, description) => {
    await mountFlow()
    for (let i = 0; i < index; i++) await click('.onboarding-next')
    const dialog = modal()!
    expect(dialog.dataset.step).toBe(key)
    expect(dialog.querySelector('.onboarding-icon')?.getAttribute('data-icon')).toBe(icon)
    expect(dialog.querySelectorAll('.onboarding-icon svg > *').length).toBeGreaterThan(0)
    expect(title()).toBe(stepTitle)
    expect(dialog.querySelector('.onboarding-description')?.textContent).toBe(description)
    expect(dialog.querySelector<HTMLElement>('.onboarding-progress-fill')!.style.width).toBe(`${((index + 1) / 9) * 100}%`)
    expect(dialog.querySelectorAll('.onboarding-language').length).toBe(index === 0 ? 5 : 0)
    expect(button('.onboarding-back') !== null).toBe(index > 0)
    expect(button('.onboarding-skip')?.textContent?.trim()).toBe('Skip')
    expect(button('.onboarding-next')?.textContent?.trim()).toBe(index === 8 ? 'Get Started' : 'Next')
    const dots = [...dialog.querySelectorAll('.onboarding-dot')].map((d) =>
      d.classList.contains('current') ? 'current' : d.classList.contains('done') ? 'done' : 'later',
    )
    expect(dots).toEqual(Array.from({ length: 9 }, (_, i) => (i === index ? 'current' : i < index ? 'done' : 'later')))
  })

  it('Back goes one step back and a dot jumps to its step, without finishing', async () => {
    const { completions } = await mountFlow()
    for (let i = 0; i < 3; i++) await click('.onboarding-next')
    await click('.onboarding-back')
    expect(modal()!.dataset.step).toBe('nodes')
    ;(modal()!.querySelectorAll<HTMLButtonElement>('.onboarding-dot')[8]!).click()
    await nextTick()
    expect(modal()!.dataset.step).toBe('agent')
    ;(modal()!.querySelectorAll<HTMLButtonElement>('.onboarding-dot')[0]!).click()
    await nextTick()
    expect(modal()!.dataset.step).toBe('language')
    expect(button('.onboarding-back')).toBeNull()
    expect(completions).toEqual([])
    expect(localStorage.getItem(COMPLETE_KEY)).toBeNull()
  })

  it('a language button switches the whole interface at once, this card included', async () => {
    const { completions } = await mountFlow()
    const languages = [...modal()!.querySelectorAll<HTMLButtonElement>('.onboarding-language')]
    expect(languages.map((b) => b.textContent?.trim())).toEqual(['English', 'Deutsch', 'Francais', 'Espanol', 'Italiano'])
    expect(languages.map((b) => b.classList.contains('selected'))).toEqual([true, false, false, false, false])

    languages[1]!.click()
    await eventually(() => expect(title()).toBe(de.onboarding.language.title))
    expect(button('.onboarding-next')?.textContent?.trim()).toBe(de.onboarding.buttons.next)
    expect(localStorage.getItem(LOCALE_KEY)).toBe('de')
    expect(document.documentElement.getAttribute('lang')).toBe('de')
    expect(i18n.global.locale.value).toBe('de')
    expect(button('[data-locale="de"]')!.classList.contains('selected')).toBe(true)
    expect(button('[data-locale="en"]')!.classList.contains('selected')).toBe(false)
    // Choosing is not finishing.
    expect(completions).toEqual([])
    expect(localStorage.getItem(COMPLETE_KEY)).toBeNull()
  })

  // starting: the language current when the cards are made; chosen: a button pressed on step 1.
  it.each<[string, Locale, Locale | null, number, string]>([
    ['Skip on step 1, language untouched', 'en', null, 0, '.onboarding-skip'],
    ['Skip on step 1, starting in German, untouched', 'de', null, 0, '.onboarding-skip'],
    ['Skip on step 5 after choosing French', 'en', 'fr', 4, '.onboarding-skip'],
    ['Skip on the last step after choosing Spanish', 'en', 'es', 8, '.onboarding-skip'],
    ['Get Started after choosing Italian', 'en', 'it', 8, '.onboarding-next'],
  ])('%s: stores the language, then the mark, and completes once', async (_name, starting, chosen, index, finishWith) => {
    if (starting !== 'en') {
      await setLocale(starting)
      localStorage.removeItem(LOCALE_KEY)
      document.documentElement.setAttribute('lang', 'en')
    }
    const { completions } = await mountFlow()
    if (chosen) {
      button(`[data-locale="${chosen}"]`)!.click()
      // Cleared, so that the finish is seen to store the language itself.
      await eventually(() => expect(i18n.global.locale.value).toBe(chosen))
      localStorage.removeItem(LOCALE_KEY)
    }
    for (let i = 0; i < index; i++) await click('.onboarding-next')
    const expected = chosen ?? starting

    button(finishWith)!.click()
    button(finishWith)!.click()
    await eventually(() => expect(completions).toHaveLength(1))
    expect(completions).toEqual([{ locale: expected, complete: 'true' }])
    expect(document.documentElement.getAttribute('lang')).toBe(expected)
    expect(modal()).toBeNull()
    await new Promise((r) => setTimeout(r, 0))
    expect(completions).toHaveLength(1)
  })
})

describe('the first start in the frame', () => {
  // The themes store fetches its YAML reader during start-up; loading it here first keeps `settle` short.
  beforeAll(async () => {
    await import('yaml')
  })

  const coach = () => document.querySelector('.gesture-coach')
  const coachProgress = () => coach()?.querySelector('.gesture-coach-progress')?.textContent

  async function skipOnboarding(native: FakeNative): Promise<void> {
    expect(modal()).not.toBeNull()
    button('.onboarding-skip')!.click()
    await eventually(() => expect(modal()).toBeNull())
    await settle(native)
    await nextTick()
  }

  it('with the default workspace current and empty, Skip creates the starter content, then starts the coach', async () => {
    const { native } = await mountApp()
    expect(coach()).toBeNull()
    await skipOnboarding(native)
    expect(localStorage.getItem(COMPLETE_KEY)).toBe('true')
    expect(localStorage.getItem(LOCALE_KEY)).toBe('en')
    const created = native.callsOf('create_node')
    expect(created.length).toBeGreaterThan(0)
    expect(created.every((c) => !(c.input as { workspace_id?: string }).workspace_id)).toBe(true)
    expect(native.callsOf('create_storyline')).toHaveLength(1)
    expect(coach()?.getAttribute('data-lesson')).toBe('right')
    expect(coachProgress()).toBe('1 / 2')
  })

  it.each<[string, (native: FakeNative) => void]>([
    ['another workspace is current', (n) => {
      n.addWorkspace({ id: 'w1', name: 'Research' })
      localStorage.setItem('kavex-current-workspace', 'w1')
    }],
    ['the default workspace already holds a note', (n) => void n.addNode({ title: 'Mine' })],
  ])('when %s, no starter content is made and the coach still starts', async (_name, seed) => {
    const { native } = await mountApp(seed)
    await skipOnboarding(native)
    expect(native.callsOf('create_node')).toEqual([])
    expect(native.callsOf('delete_node')).toEqual([])
    expect(coachProgress()).toBe('1 / 2')
  })

  it('when the starter content fails, the store reports it and the coach does not start', async () => {
    const { native } = await mountApp((n) =>
      n.handle('create_node', () => {
        throw 'Database error: disk full'
      }),
    )
    await skipOnboarding(native)
    expect(native.callsOf('create_node')).toHaveLength(1)
    expect(toasts().filter((t) => t.type === 'error').map((t) => [t.message.startsWith('Could not create "'), t.details]))
      .toEqual([[true, 'Database error: disk full']])
    expect(localStorage.getItem(COMPLETE_KEY)).toBe('true')
    expect(coach()).toBeNull()
  })

  it('a later start with the cards done but the coach unfinished shows neither', async () => {
    localStorage.setItem(COMPLETE_KEY, 'true')
    const { native } = await mountApp()
    expect(modal()).toBeNull()
    expect(coach()).toBeNull()
    expect(native.callsOf('create_node')).toEqual([])
  })

  it('in full screen the edge steps walk the coach through both lessons; Replay brings it back', async () => {
    const { native } = await mountApp((n) => void n.addNode({ title: 'Mine' }))
    await skipOnboarding(native)
    native.fullscreen = true
    window.dispatchEvent(new Event('resize'))
    await settle(native)
    const pointer = (x: number) =>
      window.dispatchEvent(new PointerEvent('pointermove', { clientX: x, clientY: window.innerHeight / 2, pointerType: 'mouse' }))

    pointer(2) // the wrong side first: nothing changes
    pointer(window.innerWidth / 2)
    await nextTick()
    expect(coachProgress()).toBe('1 / 2')
    pointer(window.innerWidth - 1)
    await nextTick()
    expect(coach()?.getAttribute('data-lesson')).toBe('left')
    expect(coachProgress()).toBe('2 / 2')
    pointer(window.innerWidth / 2)
    pointer(2)
    await nextTick()
    await eventually(() => expect(coach()).toBeNull())
    expect(localStorage.getItem(COACH_KEY)).toBe('true')

    window.__KAVEX_OPEN_SETTINGS?.()
    await nextTick()
    await eventually(() => expect(document.querySelector('.replay-tour')).not.toBeNull())
    document.querySelector<HTMLButtonElement>('.replay-tour')!.click()
    await nextTick()
    expect(document.querySelector('.settings-modal')).toBeNull()
    expect(localStorage.getItem(COACH_KEY)).toBeNull()
    expect(coach()?.getAttribute('data-lesson')).toBe('right')
    expect(coachProgress()).toBe('1 / 2')
  })
})
