// The canvas overlay of an add to Zotero: its fixed English texts, the bar, and Stop.
import { afterEach, describe, expect, it } from 'vitest'
import { createApp, h } from 'vue'
import CanvasZoteroProgress from '../../../src/panels/CanvasZoteroProgress.vue'
import type { ZoteroProgress } from '../../../src/panels/literature/useZotero'

afterEach(() => document.body.replaceChildren())

function mount(visible: boolean, progress: ZoteroProgress | null) {
  const host = document.createElement('div')
  document.body.appendChild(host)
  const cancels: number[] = []
  createApp({ render: () => h(CanvasZoteroProgress, { visible, progress, onCancel: () => cancels.push(1) }) }).mount(host)
  return { host, cancels }
}

describe('CanvasZoteroProgress', () => {
  it('shows the title, the count, the item and a bar filled to the share done; Stop emits cancel', () => {
    const { host, cancels } = mount(true, { current: 1, total: 4, currentItem: 'On Things' })
    const text = (s: string) => host.querySelector(s)!.textContent!.trim()
    expect([text('.zotero-progress-title'), text('.zotero-progress-stop'), text('.zotero-progress-count'), text('.zotero-progress-item')]).toEqual([
      'Adding to Zotero',
      'Stop',
      '1 / 4',
      'On Things',
    ])
    expect(host.querySelector<HTMLElement>('.zotero-progress .progress-fill')!.style.width).toBe('25%')
    host.querySelector<HTMLButtonElement>('.zotero-progress-stop')!.click()
    expect(cancels).toEqual([1])
  })

  it.each<[string, boolean, ZoteroProgress | null]>([
    ['not visible', false, { current: 0, total: 1, currentItem: 'x' }],
    ['without progress', true, null],
  ])('shows nothing %s', (_name, visible, progress) => {
    expect(mount(visible, progress).host.querySelector('.zotero-progress')).toBeNull()
  })

  it('an add of no items while the DOIs load fills nothing', () => {
    const { host } = mount(true, { current: 0, total: 0, currentItem: 'Loading existing DOIs...' })
    expect(host.querySelector<HTMLElement>('.zotero-progress .progress-fill')!.style.width).toBe('0%')
  })
})
