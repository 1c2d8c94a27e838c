import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick, reactive, type App } from 'vue'
import { getActivePinia } from 'pinia'
import { i18n } from '../../../src/i18n'
import type { Node } from '../../../src/bridge/contracts'
import StorylineReferencesSidebar from '../../../src/panels/reader/StorylineReferencesSidebar.vue'
import { startStore } from '../../stores/storeHarness'
import type { FakeNative } from '../../fakeNative'

let apps: App[] = []
afterEach(() => {
  for (const app of apps) app.unmount()
  apps = []
  document.body.innerHTML = ''
})

// jsdom lays nothing out: an element's top is its "data-top" attribute.
beforeEach(() => {
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const top = Number(this.getAttribute('data-top') ?? 0)
    return { top, bottom: top, left: 0, right: 0, width: 0, height: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect
  })
})

// Once the store has started, frames run only when the test steps them.
let frames = new Map<number, FrameRequestCallback>()
let lastFrame = 0
function stepFrames(): void {
  frames = new Map()
  vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => {
    frames.set(++lastFrame, f)
    return lastFrame
  })
  vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id))
}
afterEach(() => {
  vi.unstubAllGlobals()
})

const tasks = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0))
}

async function step(): Promise<void> {
  await Promise.resolve() // mutation records are delivered as microtasks
  const due = [...frames.values()]
  frames.clear()
  for (const f of due) f(0)
  await nextTick()
}

const COLUMN_TOP = 100

interface Section {
  /** Links as [target, top of the link in the page]. */
  links?: [string, number][]
  text?: string
}

function column(sections: Section[]): HTMLElement {
  const el = document.createElement('div')
  el.setAttribute('data-top', String(COLUMN_TOP))
  sections.forEach((section, i) => {
    const s = document.createElement('section')
    s.setAttribute('data-node-index', String(i))
    if (section.text) s.append(section.text)
    for (const [target, top] of section.links ?? []) {
      const a = document.createElement('a')
      a.className = 'wikilink'
      a.setAttribute('data-target', target)
      a.setAttribute('data-top', String(top))
      a.textContent = target
      s.append(a)
    }
    el.append(s)
  })
  document.body.append(el)
  return el
}

interface Setup {
  /** Notes on the canvas as [title, text]. */
  notes?: [string, string][]
  /** Members by title; a title starting "comment:" is a comment node. */
  members: string[]
  sections: Section[]
  activeIndex?: number
}

async function sidebar(setup: Setup) {
  const titles = new Set([...(setup.notes ?? []).map(([t]) => t), ...setup.members])
  const texts = new Map(setup.notes ?? [])
  let native!: FakeNative
  const started = await startStore((n) => {
    native = n
    for (const title of titles) {
      n.addNode({
        title,
        markdown_content: texts.get(title) ?? `${title} text`,
        ...(title.startsWith('comment:') ? { node_type: 'comment' } : {}),
      })
    }
  })
  stepFrames()
  const byTitle = (title: string): Node => started.store.nodes.find((n) => n.title === title)!
  const props = reactive({
    nodes: setup.members.map(byTitle),
    activeIndex: setup.activeIndex ?? 0,
    contentRef: column(setup.sections) as HTMLElement | null,
  })
  const navigated: string[] = []
  const opened: string[] = []
  const onOpen = (e: Event) => opened.push((e as CustomEvent<{ nodeId: string }>).detail.nodeId)
  window.addEventListener('open-node-detail', onOpen)
  const host = document.createElement('div')
  document.body.append(host)
  const app = createApp({
    render: () => h(StorylineReferencesSidebar, { ...props, onNavigateToNode: (id: string) => navigated.push(id) }),
  })
  app.use(getActivePinia()!).use(i18n).mount(host)
  apps.push(app)
  const unmount = () => {
    app.unmount()
    apps = apps.filter((a) => a !== app)
  }
  await step()
  const cards = () =>
    [...host.querySelectorAll<HTMLElement>('.reference-card')].map((c) => ({
      key: c.dataset.key!,
      top: parseFloat(c.style.top),
      collapsed: c.classList.contains('collapsed'),
    }))
  const card = (key: string) => host.querySelector<HTMLElement>(`.reference-card[data-key="${key}"]`)!
  const hover = async (key: string) => {
    card(key).querySelector('.reference-header')!.dispatchEvent(new MouseEvent('mouseenter'))
    await nextTick()
  }
  const cleanup = () => window.removeEventListener('open-node-detail', onOpen)
  return { native, store: started.store, props, host, cards, card, hover, navigated, opened, byTitle, cleanup, unmount }
}

describe('StorylineReferencesSidebar placement', () => {
  it('two links 60 px apart fold both cards; hovering the first pushes the second to its top + 94', async () => {
    const v = await sidebar({
      notes: [['Alpha', 'a'], ['Beta', 'b']],
      members: ['Chapter'],
      sections: [{ links: [['Alpha', 300], ['Beta', 360]] }],
    })
    expect(v.cards()).toEqual([
      { key: '0-0-Alpha', top: 200, collapsed: true },
      { key: '0-1-Beta', top: 260, collapsed: true },
    ])
    await v.hover('0-0-Alpha')
    expect(v.cards()).toEqual([
      { key: '0-0-Alpha', top: 200, collapsed: false },
      { key: '0-1-Beta', top: 294, collapsed: true },
    ])
    expect(v.card('0-0-Alpha').classList.contains('hovered')).toBe(true)
    v.card('0-0-Alpha').dispatchEvent(new MouseEvent('mouseleave'))
    await nextTick()
    expect(v.cards()[1]).toEqual({ key: '0-1-Beta', top: 260, collapsed: true })
    v.cleanup()
  })

  it.each([
    // gap between the two links, both collapsed, the second card's top (the first sits at 0)
    [60, true, 60],
    [10, true, 32], // folded cards still keep 4 px apart
    [99, true, 99],
    [100, false, 100],
  ])('links %i px apart: collapsed %s, second card at %i', async (gap, collapsed, secondTop) => {
    const v = await sidebar({
      notes: [['Alpha', 'a'], ['Beta', 'b']],
      members: ['Chapter'],
      sections: [{ links: [['Alpha', COLUMN_TOP], ['Beta', COLUMN_TOP + gap]] }],
    })
    expect(v.cards()).toEqual([
      { key: '0-0-Alpha', top: 0, collapsed },
      { key: '0-1-Beta', top: secondTop, collapsed },
    ])
    v.cleanup()
  })

  it('orders the cards by the height of their links across sections', async () => {
    const v = await sidebar({
      notes: [['Alpha', 'a'], ['Beta', 'b'], ['Gamma', 'c']],
      members: ['One', 'Two'],
      // Section 1's link lies above section 0's second one; three links, the last far below.
      sections: [{ links: [['Alpha', 100], ['Beta', 400]] }, { links: [['Gamma', 150]] }],
    })
    expect(v.cards()).toEqual([
      { key: '0-0-Alpha', top: 0, collapsed: true },
      { key: '1-0-Gamma', top: 50, collapsed: true },
      { key: '0-1-Beta', top: 300, collapsed: false },
    ])
    v.cleanup()
  })
})

describe('StorylineReferencesSidebar collecting', () => {
  it('takes the two sections on each side of the current one and skips comments', async () => {
    const v = await sidebar({
      notes: [['Target', 't']],
      members: ['S0', 'comment:c', 'S2', 'S3', 'S4', 'S5'],
      sections: [0, 100, 200, 300, 400, 500].map((top) => ({ links: [['Target', COLUMN_TOP + top] as [string, number]] })),
    })
    expect(v.cards().map((c) => c.key)).toEqual(['0-0-Target', '2-0-Target'])
    v.props.activeIndex = 1
    await step()
    expect(v.cards().map((c) => c.key)).toEqual(['0-0-Target', '2-0-Target', '3-0-Target'])
    v.props.activeIndex = 5
    await step()
    expect(v.cards().map((c) => c.key)).toEqual(['3-0-Target', '4-0-Target', '5-0-Target'])
    v.cleanup()
  })

  it('skips links without a target but keeps their place in the link index', async () => {
    const v = await sidebar({
      notes: [['Alpha', 'a']],
      members: ['S0'],
      sections: [{ links: [['', 100], ['Alpha', 300]] }],
    })
    expect(v.cards().map((c) => c.key)).toEqual(['0-1-Alpha'])
    v.cleanup()
  })

  it('scans once per frame however many changes arrive, and follows a replaced column', async () => {
    const v = await sidebar({
      notes: [['Alpha', 'a'], ['Beta', 'b']],
      members: ['S0', 'S1'],
      sections: [{ links: [['Alpha', 100]] }, {}],
    })
    const col = v.props.contentRef!
    const scans = vi.spyOn(col, 'querySelectorAll')
    const section = col.querySelector('section')!
    for (let i = 0; i < 5; i++) section.append(`more ${i}`)
    const link = document.createElement('a')
    link.className = 'wikilink'
    link.setAttribute('data-target', 'Beta')
    link.setAttribute('data-top', '500')
    section.append(link)
    v.props.activeIndex = 1
    v.props.nodes = [...v.props.nodes]
    await nextTick()
    expect(v.cards().map((c) => c.key)).toEqual(['0-0-Alpha'])
    await step()
    expect(scans).toHaveBeenCalledTimes(1)
    expect(v.cards().map((c) => c.key)).toEqual(['0-0-Alpha', '0-1-Beta'])

    v.props.contentRef = column([{ links: [['Beta', 100]] }])
    await nextTick()
    await step()
    expect(v.cards().map((c) => c.key)).toEqual(['0-0-Beta'])
    // The old column is no longer watched.
    col.querySelector('section')!.append('late')
    await step()
    expect(scans).toHaveBeenCalledTimes(1)
    v.cleanup()
  })

  it('drops its observers and pending frame when removed', async () => {
    const v = await sidebar({ notes: [['Alpha', 'a']], members: ['S0'], sections: [{ links: [['Alpha', 100]] }] })
    const col = v.props.contentRef!
    const scans = vi.spyOn(col, 'querySelectorAll')
    col.querySelector('section')!.append('change')
    await Promise.resolve()
    v.unmount()
    await step()
    col.querySelector('section')!.append('after')
    await step()
    expect(scans).not.toHaveBeenCalled()
    v.cleanup()
  })
})

describe('StorylineReferencesSidebar cards', () => {
  it('marks members and missing notes, and routes clicks', async () => {
    const v = await sidebar({
      notes: [['Outside', 'out there']],
      members: ['S0', 'Member'],
      sections: [{ links: [['Member', 100], ['Outside', 300], ['Nowhere', 500]] }, {}],
    })
    const member = v.card('0-0-Member')
    const outside = v.card('0-1-Outside')
    const missing = v.card('0-2-Nowhere')
    expect([member, outside, missing].map((c) => c.querySelector('[data-icon]')!.getAttribute('data-icon'))).toEqual([
      'book-open',
      'external-link',
      'alert-circle',
    ])
    expect(member.classList.contains('member')).toBe(true)
    expect(missing.classList.contains('missing')).toBe(true)
    expect(missing.querySelector('.reference-title')!.textContent).toBe('Nowhere')
    expect(missing.querySelector('em')!.textContent).toBe('[[Nowhere]]')
    expect(outside.querySelector('.reference-goto')).toBeNull()
    expect(missing.querySelector('.reference-goto')).toBeNull()

    missing.click()
    expect(v.opened).toEqual([])
    outside.click()
    expect(v.opened).toEqual([v.byTitle('Outside').id])
    member.querySelector<HTMLElement>('.reference-goto')!.click()
    expect(v.navigated).toEqual([v.byTitle('Member').id])
    expect(v.opened).toEqual([v.byTitle('Outside').id])
    v.cleanup()
  })

  it.each([
    ['a leading heading line is dropped', '# Title\nBody text', 'Body text'],
    ['also after a carriage return', '# Title\r\nBody text', 'Body text'],
    ['a heading that is not the first line stays', 'Intro\n\n# Later', 'IntroLater'],
    ['a heading without a line break stays', '# Only', 'Only'],
    ['at most 150 characters are taken', 'x'.repeat(300), 'x'.repeat(150)],
    ['the heading counts towards the 150', `# ${'h'.repeat(140)}\n${'b'.repeat(50)}`, 'b'.repeat(7)],
  ])('preview: %s', async (_what, text, shown) => {
    const v = await sidebar({ notes: [['Linked', text]], members: ['S0'], sections: [{ links: [['Linked', 100]] }] })
    const preview = v.card('0-0-Linked').querySelector('.ref-preview')!
    expect(preview.textContent!.replace(/\s+/g, '')).toBe(shown.replace(/\s+/g, ''))
    v.cleanup()
  })

  it('a note without text gives a card without preview', async () => {
    const v = await sidebar({ notes: [['Empty', '']], members: ['S0'], sections: [{ links: [['Empty', 100]] }] })
    expect(v.card('0-0-Empty').querySelector('.ref-preview')).toBeNull()
    v.cleanup()
  })

  it('a collapsed card shows only its title bar', async () => {
    const v = await sidebar({
      notes: [['Alpha', 'alpha text'], ['Beta', 'beta text']],
      members: ['S0'],
      sections: [{ links: [['Alpha', 100], ['Beta', 130]] }],
    })
    expect(v.card('0-0-Alpha').querySelector('.ref-preview')).toBeNull()
    await v.hover('0-0-Alpha')
    expect(v.card('0-0-Alpha').querySelector('.ref-preview')!.textContent).toContain('alpha text')
    v.cleanup()
  })

  it.each([
    ['https://example.org/page', ['https://example.org/page'], false],
    ['mailto:a@example.org', ['mailto:a@example.org'], false],
    // Whatever the sanitiser leaves of these, nothing reaches the system.
    ['file:///etc/passwd', [], false],
    ['kavex://open', [], false],
    // These survive the sanitiser and are refused with the logged warning.
    ['notes/other.md', [], true],
    ['//example.org/x', [], true],
  ])('a link %s in a preview reaches the system: %j', async (href, reached, warned) => {
    const v = await sidebar({
      notes: [['Linked', `See [there](${href}) now`]],
      members: ['S0'],
      sections: [{ links: [['Linked', 100]] }],
    })
    const anchor = v.card('0-0-Linked').querySelector<HTMLAnchorElement>('.ref-preview a')
    // The sanitiser may drop an address it does not allow; then there is nothing to follow.
    if (anchor) anchor.click()
    await tasks()
    expect(v.native.opened).toEqual(reached)
    expect(v.opened).toEqual([]) // the card itself was not clicked
    const warnings = vi.mocked(console.warn).mock.calls.flat().join(' ')
    if (warned) expect(warnings).toContain('Refused to open a link that is not an absolute http, https, mailto or tel URL')
    v.cleanup()
  })

  it('a wikilink in a preview goes to a member section, or opens another note', async () => {
    const v = await sidebar({
      notes: [['Linked', 'See [[Member]] and [[Other]] and [[Gone]]'], ['Other', 'o']],
      members: ['S0', 'Member'],
      sections: [{ links: [['Linked', 100]] }, {}],
    })
    const links = [...v.card('0-0-Linked').querySelectorAll<HTMLElement>('.ref-preview a.wikilink')]
    expect(links).toHaveLength(3)
    for (const link of links) link.click()
    expect(v.navigated).toEqual([v.byTitle('Member').id])
    expect(v.opened).toEqual([v.byTitle('Other').id])
    v.cleanup()
  })
})
