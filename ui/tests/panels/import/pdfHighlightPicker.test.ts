// The highlight picker: which rows come ticked, which cannot be, what each row says, what it emits.
import { afterEach, describe, expect, it } from 'vitest'
import { createApp, h, nextTick, reactive, type App } from 'vue'
import type { PdfAnnotation } from '../../../src/bridge/contracts'
import { highlightEntries, type HighlightEntry } from '../../../src/content/pdfHighlights'
import { i18n } from '../../../src/i18n'
import PdfHighlightPicker from '../../../src/panels/PdfHighlightPicker.vue'
import { annotation } from './pdfAnnotations'

let app: App | null = null

afterEach(() => {
  app?.unmount()
  app = null
  document.body.replaceChildren()
})

const marks = [
  annotation(1, 'First passage', { color: '#ffcc00', author: 'Ann Author' }),
  annotation(2, ''),
  annotation(3, 'Noted before', { author: 'Bo' }),
  annotation(4, 'Line one\nline two'),
]
const entriesOf = (list: PdfAnnotation[], imported: string[] = ['paper.pdf#p3:Noted before']) =>
  highlightEntries(list, 'paper.pdf', new Set(imported))

function mountPicker(entries: HighlightEntry[]) {
  const props = reactive({ entries, filename: 'paper.pdf' })
  const emitted: { import: HighlightEntry[][]; cancel: number } = { import: [], cancel: 0 }
  app = createApp({
    render: () =>
      h(PdfHighlightPicker, {
        entries: props.entries,
        filename: props.filename,
        onImport: (chosen: HighlightEntry[]) => emitted.import.push(chosen),
        onCancel: () => emitted.cancel++,
      }),
  }).use(i18n)
  app.mount(document.body.appendChild(document.createElement('div')))
  return { props, emitted }
}

const rows = () => [...document.querySelectorAll<HTMLElement>('.highlight-row')]
const checks = () => [...document.querySelectorAll<HTMLInputElement>('.highlight-check')]
const text = (selector: string) => document.querySelector(selector)?.textContent?.trim() ?? null
const confirmButton = () => document.querySelector<HTMLButtonElement>('.highlight-confirm')!

describe('PdfHighlightPicker', () => {
  it('lists every row: ticked when it can be imported, marked and disabled when it cannot', async () => {
    mountPicker(entriesOf(marks))
    await nextTick()
    expect(text('.highlight-heading')).toBe('Import highlights')
    expect(text('.highlight-filename')).toBe('paper.pdf')
    expect(text('.highlight-lead')).toBe('4 highlights found in this PDF.')
    expect(
      rows().map((row) => [
        row.querySelector('.highlight-text')!.textContent,
        row.querySelector('.highlight-meta')!.textContent,
        row.classList.contains('unavailable'),
        row.classList.contains('imported'),
      ]),
    ).toEqual([
      ['First passage', 'Page 1 · Ann Author', false, false],
      ['This PDF does not store the text of this highlight', 'Page 2', true, false],
      ['Noted before', 'Page 3 · Bo · already imported', false, true],
      ['Line one\nline two', 'Page 4', false, false],
    ])
    expect(checks().map((c) => [c.checked, c.disabled])).toEqual([
      [true, false],
      [false, true],
      [false, true],
      [true, false],
    ])
    expect(rows()[0]!.querySelector<HTMLElement>('.highlight-swatch')!.style.background).toBe('rgb(255, 204, 0)')
    expect(rows()[1]!.querySelector<HTMLElement>('.highlight-swatch')!.style.background).toBe('transparent')
    expect(text('.highlight-unavailable-note')).toBe(
      '1 highlights record only the marked region. Zotero and Acrobat store the text; macOS Preview does not.',
    )
    expect(confirmButton().textContent?.trim()).toBe('Import 2')
  })

  it('emits the ticked entries in list order; none ticked is an empty list', async () => {
    const entries = entriesOf(marks)
    const { emitted } = mountPicker(entries)
    await nextTick()
    const untick = async (i: number) => {
      checks()[i]!.checked = false
      checks()[i]!.dispatchEvent(new Event('change'))
      await nextTick()
    }
    await untick(0)
    expect(confirmButton().textContent?.trim()).toBe('Import 1')
    confirmButton().click()
    await untick(3)
    confirmButton().click()
    expect(emitted.import).toEqual([[entries[3]], []])
  })

  it('ticks afresh when the entries change, and shows no note without unavailable rows', async () => {
    const { props } = mountPicker(entriesOf(marks))
    await nextTick()
    checks()[0]!.checked = false
    checks()[0]!.dispatchEvent(new Event('change'))
    props.entries = entriesOf([marks[0]!, marks[2]!], [])
    await nextTick()
    expect(checks().map((c) => c.checked)).toEqual([true, true])
    expect(document.querySelector('.highlight-unavailable-note')).toBeNull()
  })

  it('cancels from its button and from a press on the backdrop, not from one inside the dialog', async () => {
    const { emitted } = mountPicker(entriesOf(marks))
    await nextTick()
    const press = (target: Element) => {
      target.dispatchEvent(new Event('pointerdown', { bubbles: true }))
      ;(target as HTMLElement).click()
    }
    press(document.querySelector('.highlight-dialog')!)
    expect(emitted.cancel).toBe(0)
    press(document.querySelector('.highlight-backdrop')!)
    document.querySelector<HTMLButtonElement>('.highlight-cancel')!.click()
    expect(emitted.cancel).toBe(2)
    expect(emitted.import).toEqual([])
  })
})
