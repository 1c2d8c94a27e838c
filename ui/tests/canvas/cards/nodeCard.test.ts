import { afterEach, describe, expect, it } from 'vitest'
import { camelize, createApp, h, nextTick, reactive, toHandlerKey, type App } from 'vue'
import { getActivePinia } from 'pinia'
import type { Node } from '../../../src/bridge/contracts'
import CanvasNodeCard from '../../../src/canvas/cards/CanvasNodeCard.vue'
import { cardFadesInKey } from '../../../src/canvas/view/useLevelOfDetail'
import { i18n } from '../../../src/i18n'
import { settle, startStore } from '../../stores/storeHarness'

const EVENTS = [
  'pointerdown', 'pointerenter', 'pointermove', 'pointerleave', 'dblclick', 'start-editing-title', 'save-title',
  'cancel-title', 'update:edit-title', 'update:edit-content', 'save-editing', 'editor-keydown', 'content-click',
  'delete', 'resize-start', 'update:node-search-query', 'find-next', 'find-prev', 'close-search', 'entity-click',
] as const

let app: App | undefined

afterEach(() => {
  app?.unmount()
  app = undefined
  document.body.innerHTML = ''
})

async function mountCard(
  nodeFields: Partial<Node> & { title: string },
  initial: Record<string, unknown> = {},
  fadesIn?: (node: Node) => boolean,
) {
  const { store, native } = await startStore((n) => n.addNode({ id: 'card', ...nodeFields }))
  const node = store.getNode('card')!
  const props = reactive<Record<string, unknown>>({ node, ...initial })
  const events: [string, ...unknown[]][] = []
  const listeners = Object.fromEntries(
    EVENTS.map((name) => [toHandlerKey(camelize(name)), (...args: unknown[]) => events.push([name, ...args])]),
  )
  const host = document.createElement('div')
  document.body.append(host)
  app = createApp({ render: () => h(CanvasNodeCard, { ...props, ...listeners } as never) })
  if (fadesIn) app.provide(cardFadesInKey, fadesIn)
  app.use(getActivePinia()!).use(i18n).mount(host)
  await nextTick()
  const root = () => host.querySelector<HTMLElement>('.node-card')!
  const q = (sel: string) => root().querySelector<HTMLElement>(sel)
  const names = () => events.map((e) => e[0])
  return { store, native, node, props, events, names, root, q }
}

const classesOf = (el: HTMLElement) => [...el.classList].filter((c) => c !== 'node-card').sort()

describe('CanvasNodeCard root', () => {
  it('carries the id, the type and exactly the state classes whose condition holds', async () => {
    const card = await mountCard({ title: 'T', node_type: 'question' })
    expect(card.root().getAttribute('data-node-id')).toBe('card')
    expect(card.root().getAttribute('data-node-type')).toBe('question')
    expect(classesOf(card.root())).toEqual([])

    const cases: [Record<string, unknown>, string[]][] = [
      [{ isSelected: true }, ['selected']],
      [{ isDragging: true }, ['dragging']],
      [{ isResizing: true }, ['resizing']],
      [{ isEditing: true }, ['editing']],
      [{ isCollapsed: true }, ['collapsed']],
      [{ isTextHidden: true }, ['text-hidden']],
      [{ isNeighborhoodMode: true, isNeighborhoodFocus: true, isNeighborHighlighted: true },
        ['neighbor-highlighted', 'neighborhood-focus', 'neighborhood-mode']],
    ]
    for (const [flags, expected] of cases) {
      for (const key of Object.keys(card.props)) if (key !== 'node') delete card.props[key]
      Object.assign(card.props, flags)
      await nextTick()
      expect(classesOf(card.root()), JSON.stringify(flags)).toEqual(expected)
    }
  })

  it('follows the store\'s hover highlight and working markers', async () => {
    const card = await mountCard({ title: 'T' })
    card.store.hoverHighlightNodeId = 'card'
    card.store.aiWorkingNodeId = 'card'
    await nextTick()
    expect(classesOf(card.root())).toEqual(['ai-working', 'hover-highlighted'])
    card.store.hoverHighlightNodeId = 'other'
    await nextTick()
    expect(classesOf(card.root())).toEqual(['ai-working'])
  })

  it('a tag is a pill with its title only, never collapsed or text-hidden', async () => {
    const card = await mountCard(
      { title: '#idea', node_type: 'tag', markdown_content: '---\ndate: 1969\n---\nx' },
      { isSelected: true, isCollapsed: true, isTextHidden: true, renderedContent: '<p>x</p>', linkedEntities: [] },
    )
    expect(classesOf(card.root())).toEqual(['selected', 'tag-node'])
    const parts = [...card.root().children].map((el) => el.className)
    expect(parts.slice(0, 1)).toEqual(['node-header'])
    expect(card.q('.node-header')!.textContent).toBe('#idea')
    expect(card.q('.node-content') ?? card.q('.node-tag-footer') ?? card.q('.delete-node-btn')).toBeNull()
    expect(card.root().querySelectorAll('.resize-edge, .resize-corner')).toHaveLength(8)
  })
})

describe('head and body', () => {
  it.each<[string, Partial<Node> & { title: string }, Record<string, unknown>, string | null, string | null]>([
    // label, node, props -> header text (null: no header), body class (null: none)
    ['titled note', { title: 'Plan' }, { renderedContent: '<p>hi</p>' }, 'Plan', 'node-content'],
    ['untitled expanded note has no header', { title: '', markdown_content: '' }, {}, null, 'node-content'],
    ['untitled collapsed note shows Untitled', { title: '', markdown_content: '' }, { isCollapsed: true }, 'Untitled', null],
    ['untitled collapsed note shows its first line', { title: '', markdown_content: '# Hello *there*' }, { isCollapsed: true }, 'Hello there', null],
    ['untitled while editing gets a header and the editor', { title: '' }, { isEditing: true }, 'Untitled', 'inline-editor'],
    ['editing while collapsed shows no body', { title: 'T' }, { isEditing: true, isCollapsed: true }, 'T', null],
    ['thumbnail replaces the header', { title: 'Pic' }, { showThumbnail: true, thumbnailSrc: 'a.png' }, null, 'node-content'],
    ['thumbnail flag without a source keeps the header', { title: 'Pic' }, { showThumbnail: true, thumbnailSrc: null }, 'Pic', 'node-content'],
  ])('%s', async (_, node, props, header, body) => {
    const card = await mountCard(node, props)
    expect(card.q('.node-header')?.textContent ?? null).toBe(header)
    const bodies = ['node-content', 'inline-editor'].filter((c) => card.q(`.${c}`) !== null)
    expect(bodies).toEqual(body === null ? [] : [body])
  })

  it('the thumbnail holds the image with the title as alternative text', async () => {
    const card = await mountCard({ title: 'Pic' }, { showThumbnail: true, thumbnailSrc: 'https://x.org/a.png' })
    const img = card.q('.node-thumbnail img') as HTMLImageElement
    expect([img.getAttribute('src'), img.alt]).toEqual(['https://x.org/a.png', 'Pic'])
  })

  it('renders the content HTML and reports clicks in it', async () => {
    const card = await mountCard({ title: 'T' }, { renderedContent: '<p>one <a href="#x">two</a></p>' })
    expect(card.q('.node-content')!.innerHTML).toBe('<p>one <a href="#x">two</a></p>')
    card.q('.node-content a')!.click()
    expect(card.names()).toEqual(['content-click'])
  })

  it.each<[string, Record<string, unknown>, string[]]>([
    ['expanded: start title editing', {}, ['start-editing-title']],
    ['collapsed: double click', { isCollapsed: true }, ['dblclick']],
    ['neighbourhood, not the focus: double click', { isNeighborhoodMode: true }, ['dblclick']],
    ['neighbourhood focus: start title editing', { isNeighborhoodMode: true, isNeighborhoodFocus: true }, ['start-editing-title']],
  ])('a double click on the header, %s', async (_, props, expected) => {
    const card = await mountCard({ title: 'T' }, props)
    card.q('.node-header')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    expect(card.names()).toEqual(expected)
  })

  it('a double click on the body raises one dblclick', async () => {
    const card = await mountCard({ title: 'T' })
    card.q('.node-content')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    expect(card.names()).toEqual(['dblclick'])
  })

  it('a header click starts title editing only while the content editor is open', async () => {
    const card = await mountCard({ title: 'T' })
    card.q('.node-header')!.click()
    expect(card.names()).toEqual([])
    card.props.isEditing = true
    await nextTick()
    card.q('.node-header')!.click()
    expect(card.names()).toEqual(['start-editing-title'])
    card.props.editingTitleId = 'card'
    await nextTick()
    card.q('.node-header')!.click()
    // The title field takes the focus from the text area, whose blur the canvas tells apart.
    expect(card.names()).toEqual(['start-editing-title', 'save-editing'])
  })

  it('the title input edits, saves on Enter and blur, cancels on Escape, and keeps its presses', async () => {
    const card = await mountCard({ title: 'T' }, { editingTitleId: 'card', editTitle: 'Draft', spellcheckEnabled: false })
    const input = card.q('.title-editor') as HTMLInputElement
    expect(input.value).toBe('Draft')
    // Focused with its text selected as it appears, to be typed over.
    expect([document.activeElement, input.selectionStart, input.selectionEnd]).toEqual([input, 0, 5])
    expect([input.getAttribute('spellcheck'), input.getAttribute('autocorrect'), input.getAttribute('autocapitalize')]).toEqual(['false', 'off', 'off'])
    input.value = 'Draft 2'
    input.dispatchEvent(new Event('input'))
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true }))
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    input.dispatchEvent(new FocusEvent('blur'))
    input.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
    input.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    expect(card.events).toEqual([['update:edit-title', 'Draft 2'], ['save-title'], ['cancel-title'], ['save-title']])
  })

  it('the inline editor reports input, blur and keys, with spell checking on', async () => {
    const card = await mountCard({ title: 'T' }, { isEditing: true, editContent: 'body' })
    const editor = card.q('.inline-editor') as HTMLTextAreaElement
    expect([editor.value, editor.placeholder, editor.getAttribute('autocapitalize')]).toEqual(['body', '', 'sentences'])
    // The placeholder is there exactly while the text is empty.
    editor.value = ''
    editor.dispatchEvent(new Event('input'))
    await nextTick()
    expect(editor.placeholder).toBe('Write markdown...')
    editor.value = 'body!'
    editor.dispatchEvent(new Event('input'))
    await nextTick()
    expect(editor.placeholder).toBe('')
    editor.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }))
    editor.dispatchEvent(new FocusEvent('blur'))
    editor.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
    expect(card.names()).toEqual(['update:edit-content', 'update:edit-content', 'editor-keydown', 'save-editing'])
    expect(card.events[1]).toEqual(['update:edit-content', 'body!'])
  })
})

describe('the inline editor as typing goes on', () => {
  // The card list does not render again while the user types, so the card's text prop lags.
  it('keeps the first character typed into an empty note when the card renders alone', async () => {
    let live = ''
    const card = await mountCard({ title: '' }, { isEditing: true, editContent: '', readEditContent: () => live })
    const editor = card.q('.inline-editor') as HTMLTextAreaElement
    expect(editor.placeholder).toBe('Write markdown...')
    editor.value = 'h'
    live = 'h'
    editor.dispatchEvent(new Event('input'))
    // The placeholder goes: this card renders again, its text prop still empty.
    await nextTick()
    expect([editor.placeholder, editor.value]).toEqual(['', 'h'])
    // Text the editor itself sets still reaches the text area.
    live = 'set by the editor'
    card.props.editContent = 'set by the editor'
    await nextTick()
    expect(editor.value).toBe('set by the editor')
  })

  it.each([
    ['takes the focus as it mounts, the caret after the text', {}, '.inline-editor', [5, 5]],
    ['leaves the focus to the title field open with it, whose text is selected', { editingTitleId: 'card', editTitle: 'Title' }, '.title-editor', [0, 5]],
  ])('the text area %s', async (_, extra, focused, caret) => {
    const card = await mountCard({ title: 'T' }, { isEditing: true, editContent: 'hello', ...extra })
    const el = card.q(focused) as HTMLInputElement | HTMLTextAreaElement
    expect([document.activeElement, el.selectionStart, el.selectionEnd]).toEqual([el, ...caret])
  })
})

describe('in-note search bar', () => {
  it.each<[string, number, number, string, boolean]>([
    ['', 0, 0, '', false],
    ['cat', 0, 0, '0/0', true],
    ['cat', 4, 1, '2/4', false],
  ])('query %j with %i matches at %i counts %j', async (query, count, index, text, noMatch) => {
    const card = await mountCard({ title: 'T' }, { showNodeSearch: true, nodeSearchQuery: query, nodeSearchMatchCount: count, nodeSearchIndex: index })
    const counter = card.q('.node-search-count')!
    expect([counter.textContent, counter.classList.contains('no-match')]).toEqual([text, noMatch])
  })

  it('shows its texts and routes keys with exactly their modifiers', async () => {
    const card = await mountCard({ title: 'T' }, { showNodeSearch: true })
    const input = card.q('.node-search-input') as HTMLInputElement
    expect(input.placeholder).toBe('Find...')
    expect([...card.root().querySelectorAll('.node-search-btn')].map((b) => [b.textContent, b.getAttribute('title')])).toEqual([
      ['▲', 'Previous (Shift+Enter)'], ['▼', 'Next (Enter)'], ['×', 'Close (Esc)'],
    ])
    const reachedWindow: string[] = []
    const onKey = (e: KeyboardEvent) => reachedWindow.push(e.key)
    window.addEventListener('keydown', onKey)
    const presses: [KeyboardEventInit, boolean][] = [
      [{ key: 'Enter' }, true], [{ key: 'Enter', shiftKey: true }, true], [{ key: 'Escape' }, true],
      [{ key: 'Enter', ctrlKey: true }, false], [{ key: 'Escape', shiftKey: true }, false], [{ key: 'Enter', altKey: true }, false],
      [{ key: 'Enter', isComposing: true }, false],
    ]
    for (const [init, prevented] of presses) {
      const e = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true })
      input.dispatchEvent(e)
      expect(e.defaultPrevented, JSON.stringify(init)).toBe(prevented)
    }
    window.removeEventListener('keydown', onKey)
    expect(card.names()).toEqual(['find-next', 'find-prev', 'close-search'])
    expect(reachedWindow).toEqual([])
    input.value = 'q'
    input.dispatchEvent(new Event('input'))
    for (const b of card.root().querySelectorAll<HTMLElement>('.node-search-btn')) b.click()
    expect(card.events.slice(3)).toEqual([['update:node-search-query', 'q'], ['find-prev'], ['find-next'], ['close-search']])
  })

  it('is not shown on a collapsed card', async () => {
    const card = await mountCard({ title: 'T' }, { showNodeSearch: true, isCollapsed: true })
    expect(card.q('.node-search-bar')).toBeNull()
  })
})

describe('tag footer and date editor', () => {
  it.each<[string, string | null, Record<string, unknown>, string[] | null]>([
    // label, content, props -> chips as "class:text" (null: no footer)
    ['unselected without date or status: none', 'plain', {}, null],
    ['selected without date: a ghost chip', 'plain', { isSelected: true }, ['node-date-chip ghost:+ Set date']],
    ['a date', '---\ndate: 1969-07-20\n---\nx', {}, ['node-date-chip:1969-07-20']],
    ['a date range', '---\ndate: "20 BC"\ndate_end: 14 AD\n---\nx', {}, ['node-date-chip:20 BC – 14 AD']],
    ['status stable shows no chip', '---\nstatus: stable\n---\nx', {}, null],
    ['status deprecated', '---\nstatus: deprecated\n---\nx', {}, ['node-status-chip:deprecated']],
    ['none while editing', '---\ndate: 1\n---\nx', { isEditing: true, isSelected: true }, null],
    ['none while collapsed', '---\ndate: 1\n---\nx', { isCollapsed: true }, null],
  ])('%s', async (_, content, props, chips) => {
    const card = await mountCard({ title: 'T', markdown_content: content }, props)
    const footer = card.q('.node-tag-footer')
    if (chips === null) return expect(footer).toBeNull()
    expect([...footer!.children].map((c) => `${c.className}:${c.textContent}`)).toEqual(chips)
    if (content?.includes('deprecated')) expect(card.q('.node-status-chip')!.dataset.status).toBe('deprecated')
  })

  it('opens filled from the front matter, saves both fields and stores the text', async () => {
    const card = await mountCard({ title: 'T', markdown_content: '---\ndate: 1969\nauthor: me\n---\nBody' }, { isSelected: true })
    card.q('.node-date-chip')!.click()
    await nextTick()
    const [start, end] = [...card.root().querySelectorAll<HTMLInputElement>('.date-editor-input')]
    expect([start!.value, end!.value, start!.placeholder, end!.placeholder]).toEqual(['1969', '', 'date (20 BC, 1969-07-20)', 'end (optional)'])
    expect(document.activeElement).toBe(start)
    expect(card.q('.date-editor-save')!.textContent).toBe('Save')
    expect(card.names()).toEqual([])
    start!.value = ' 1969-07-20 '
    start!.dispatchEvent(new Event('input'))
    end!.value = '1969-07-24'
    end!.dispatchEvent(new Event('input'))
    end!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await settle(card.native)
    await nextTick()
    expect(card.q('.date-editor')).toBeNull()
    const stored = '---\nauthor: me\ndate: 1969-07-20\ndate_end: 1969-07-24\n---\nBody'
    expect(card.store.getNode('card')!.markdown_content).toBe(stored)
    expect(card.native.nodes.get('card')!.markdown_content).toBe(stored)
    expect(card.q('.node-date-chip')!.textContent).toBe('1969-07-20 – 1969-07-24')
  })

  it('saving both fields empty removes them, and the front matter with them', async () => {
    const card = await mountCard({ title: 'T', markdown_content: '---\ndate: 1969\ndate_end: 1970\n---\nBody' })
    card.q('.node-date-chip')!.click()
    await nextTick()
    for (const input of card.root().querySelectorAll<HTMLInputElement>('.date-editor-input')) {
      input.value = '  '
      input.dispatchEvent(new Event('input'))
    }
    card.q('.date-editor-save')!.click()
    await settle(card.native)
    expect(card.native.nodes.get('card')!.markdown_content).toBe('Body')
  })

  it('Escape closes without saving', async () => {
    const card = await mountCard({ title: 'T', markdown_content: '---\ndate: 1969\n---\nBody' })
    card.q('.node-date-chip')!.click()
    await nextTick()
    const start = card.q('.date-editor-input') as HTMLInputElement
    start.value = '2000'
    start.dispatchEvent(new Event('input'))
    start.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await settle(card.native)
    await nextTick()
    expect(card.q('.date-editor')).toBeNull()
    expect(card.native.calls.map((c) => c.cmd)).not.toContain('save_node_content')
  })
})

describe('entities, delete and resize handles', () => {
  const entity = (i: number) => ({ id: `e${i}`, title: `Entity ${i}`, node_type: 'character' }) as Node

  it('shows three badges and " +2" for five entities, and reports a badge click only', async () => {
    const card = await mountCard({ title: 'T' }, { linkedEntities: [1, 2, 3, 4, 5].map(entity) })
    const badges = [...card.root().querySelectorAll<HTMLElement>('.node-entity-footer .entity-badge')]
    expect(badges.map((b) => b.querySelector('.entity-badge-title')!.textContent)).toEqual(['Entity 1', 'Entity 2', 'Entity 3'])
    expect(badges.every((b) => b.classList.contains('small') && b.querySelector('.entity-badge-icon')!.textContent === '\u{1F464}')).toBe(true)
    expect(card.q('.more-entities')!.textContent).toBe(' +2')
    badges[1]!.click()
    expect(card.events).toEqual([['entity-click', 'e2']])
  })

  it.each<[string, Partial<Node>, Record<string, unknown>]>([
    ['an entity note', { node_type: 'location' }, {}],
    ['a collapsed card', {}, { isCollapsed: true }],
    ['an editing card', {}, { isEditing: true }],
  ])('shows no entity footer on %s', async (_, node, props) => {
    const card = await mountCard({ title: 'T', ...node }, { linkedEntities: [entity(1)], ...props })
    expect(card.q('.node-entity-footer')).toBeNull()
  })

  it('three entities show no count', async () => {
    const card = await mountCard({ title: 'T' }, { linkedEntities: [1, 2, 3].map(entity) })
    expect(card.q('.more-entities')).toBeNull()
  })

  it('the delete button shows only when selected and not editing, and a press on it goes no further', async () => {
    const card = await mountCard({ title: 'T' })
    expect(card.q('.delete-node-btn')).toBeNull()
    card.props.isSelected = true
    await nextTick()
    card.q('.delete-node-btn')!.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
    expect(card.names()).toEqual(['delete'])
    card.props.isEditing = true
    await nextTick()
    expect(card.q('.delete-node-btn')).toBeNull()
  })

  it('has the eight handles in every state, each reporting its direction and nothing else', async () => {
    const card = await mountCard({ title: 'T' }, { isCollapsed: true, isEditing: true })
    const handles = [...card.root().querySelectorAll<HTMLElement>('.resize-edge, .resize-corner')]
    expect(handles.map((h) => h.className)).toEqual([
      'resize-edge resize-edge-n', 'resize-edge resize-edge-s', 'resize-edge resize-edge-e', 'resize-edge resize-edge-w',
      'resize-corner resize-corner-nw', 'resize-corner resize-corner-ne', 'resize-corner resize-corner-se', 'resize-corner resize-corner-sw',
    ])
    for (const handle of handles) handle.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
    expect(card.events.map((e) => `${e[0]}:${String(e[2])}`)).toEqual(
      ['n', 's', 'e', 'w', 'nw', 'ne', 'se', 'sw'].map((d) => `resize-start:${d}`),
    )
    expect(card.events[0]![1]).toBeInstanceOf(PointerEvent)
  })

  it('raises the pointer events of the root', async () => {
    const card = await mountCard({ title: 'T' })
    for (const type of ['pointerdown', 'pointerenter', 'pointermove', 'pointerleave']) {
      card.q('.node-content')!.dispatchEvent(new PointerEvent(type, { bubbles: type !== 'pointerenter' && type !== 'pointerleave' }))
      if (type === 'pointerenter' || type === 'pointerleave') card.root().dispatchEvent(new PointerEvent(type))
    }
    expect(card.names()).toEqual(['pointerdown', 'pointerenter', 'pointermove', 'pointerleave'])
    expect(card.events[3]).toEqual(['pointerleave'])
  })
})

describe('CanvasNodeCard fade-in', () => {
  const cases: [string, ((node: Node) => boolean) | undefined, boolean][] = [
    ['no one to ask: the card fades', undefined, false],
    ['asked and told it is seen: it fades', () => true, false],
    ['asked and told it is out of sight: no fade', () => false, true],
  ]
  it.each(cases)('%s', async (_name, fadesIn, noFade) => {
    const card = await mountCard({ title: 'T' }, {}, fadesIn)
    expect(card.root().classList.contains('no-fade')).toBe(noFade)
  })

  it('asks once, about its own note, and keeps the answer through later renders', async () => {
    const asked: string[] = []
    let answer = false
    const card = await mountCard({ title: 'T' }, {}, (node) => {
      asked.push(node.id)
      return answer
    })
    answer = true
    card.props.isSelected = true
    await nextTick()
    expect(asked).toEqual(['card'])
    expect(classesOf(card.root())).toEqual(['no-fade', 'selected'])
  })
})
