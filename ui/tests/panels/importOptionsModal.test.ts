import { afterEach, describe, expect, it } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import ImportOptionsModal from '../../src/panels/ImportOptionsModal.vue'
import type { ImportOptionsChoice } from '../../src/panels/useFileImport'
import { i18n } from '../../src/i18n'

let app: App | null = null
let events: (['import', ImportOptionsChoice] | ['cancel'])[] = []

const el = <T extends HTMLElement>(selector: string) => document.querySelector<T>(selector)!
const text = (selector: string) => el(selector).textContent?.replace(/\s+/g, ' ').trim()

interface Props {
  filename?: string
  entryCount?: number
  collectionName?: string | null
  hasAttachments?: boolean
}

async function mountModal(props: Props = {}): Promise<void> {
  events = []
  app = createApp(ImportOptionsModal, {
    filename: 'My Library.json',
    entryCount: 3,
    collectionName: 'Thesis',
    hasAttachments: true,
    ...props,
    onImport: (choice: ImportOptionsChoice) => events.push(['import', choice]),
    onCancel: () => events.push(['cancel']),
  }).use(i18n)
  app.mount(document.body.appendChild(document.createElement('div')))
  await nextTick()
}

afterEach(() => {
  app?.unmount()
  app = null
  document.body.innerHTML = ''
})

async function click(selector: string): Promise<void> {
  el(selector).click()
  await nextTick()
}

/** A press as the pointer gives it: down on one element, the click where it is released. */
async function press(down: HTMLElement, up: HTMLElement = down): Promise<void> {
  down.dispatchEvent(new Event('pointerdown', { bubbles: true }))
  up.click()
  await nextTick()
}

describe('ImportOptionsModal', () => {
  it('shows the file, the count and the collection, with the two boxes as they start', async () => {
    await mountModal()
    expect(text('.import-options-title')).toBe('Import Options')
    expect(text('.import-options-filename')).toBe('My Library.json')
    expect(text('.import-options-count')).toBe('3 citations found')
    expect(text('.import-options-confirm')).toBe('Import 3 citations')
    expect(el('.import-options-close').getAttribute('data-tooltip')).toBe('Close')
    const rows = [...document.querySelectorAll('.import-options-row')].map((row) =>
      [...row.querySelectorAll('.import-options-text > span')].map((s) => s.textContent?.trim()),
    )
    expect(rows).toEqual([['Tag citations with the collection name', 'Collection: Thesis'], ['Import attached PDFs']])
    expect(el<HTMLInputElement>('.import-options-tag').checked).toBe(true)
    expect(el<HTMLInputElement>('.import-options-attachments').checked).toBe(false)
    const chosen = [...document.querySelectorAll('.import-options-layout-choice.chosen')].map((b) => b.textContent?.trim())
    expect(chosen).toEqual(['Grid'])
  })

  it('one entry, no collection and no attachments: singular texts, both boxes disabled with muted hints', async () => {
    await mountModal({ entryCount: 1, collectionName: null, hasAttachments: false })
    expect(text('.import-options-count')).toBe('1 citation found')
    expect(text('.import-options-confirm')).toBe('Import 1 citation')
    expect(el<HTMLInputElement>('.import-options-tag').disabled).toBe(true)
    expect(el<HTMLInputElement>('.import-options-attachments').disabled).toBe(true)
    const muted = [...document.querySelectorAll('.import-options-hint.muted')].map((h) => h.textContent?.trim())
    expect(muted).toEqual(['No collection detected in export', 'No attachments found'])
    expect(document.querySelectorAll('.import-options-row.disabled')).toHaveLength(2)
  })

  it.each<[string, Props, string[], ImportOptionsChoice]>([
    ['as it starts', {}, [], { tagCollection: true, importAttachments: false, layout: 'grid' }],
    [
      'tag unticked, attachments ticked, force-directed',
      {},
      ['.import-options-tag', '.import-options-attachments', '[data-layout="force"]'],
      { tagCollection: false, importAttachments: true, layout: 'force' },
    ],
    ['force, then grid again', {}, ['[data-layout="force"]', '[data-layout="grid"]'], { tagCollection: true, importAttachments: false, layout: 'grid' }],
    // The box starts ticked, but there is no collection to tag with.
    ['no collection', { collectionName: null }, [], { tagCollection: false, importAttachments: false, layout: 'grid' }],
    ['an empty collection name', { collectionName: '' }, [], { tagCollection: false, importAttachments: false, layout: 'grid' }],
  ])('import %s', async (_case, props, clicks, choice) => {
    await mountModal(props)
    for (const selector of clicks) await click(selector)
    await click('.import-options-confirm')
    expect(events).toEqual([['import', choice]])
  })

  it('the chosen layout is the one outlined', async () => {
    await mountModal()
    await click('[data-layout="force"]')
    const chosen = [...document.querySelectorAll('.import-options-layout-choice.chosen')].map((b) => b.getAttribute('data-layout'))
    expect(chosen).toEqual(['force'])
  })

  it('the close button, Cancel and a press on the overlay cancel; presses inside the panel do not', async () => {
    await mountModal()
    const overlay = el('.import-options-overlay')
    const panel = el('.import-options-modal')
    await press(panel)
    await press(el('.import-options-count'))
    // A selection dragged out of the panel ends its click on the overlay.
    await press(panel, overlay)
    expect(events).toEqual([])
    await click('.import-options-close')
    await click('.import-options-cancel')
    await press(overlay)
    expect(events).toEqual([['cancel'], ['cancel'], ['cancel']])
  })
})
