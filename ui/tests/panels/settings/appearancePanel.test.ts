import { createPinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick } from 'vue'
import { i18n } from '../../../src/i18n'
import AppearanceSettingsPanel from '../../../src/panels/settings/AppearanceSettingsPanel.vue'
import { SettingsKeys } from '../../../src/settings/keys'
import { installFakeNative, uninstallFakeNative } from '../../fakeNative'
import { heardSettingsEvents } from './heardEvents'

const events = heardSettingsEvents()
let unmount: (() => void) | null = null

beforeEach(() => {
  document.documentElement.style.removeProperty('--font-scale')
})

afterEach(() => {
  unmount?.()
  unmount = null
  uninstallFakeNative()
  vi.restoreAllMocks()
  document.body.replaceChildren()
})

const displayKeys = [
  SettingsKeys.fontScale,
  SettingsKeys.spellcheckEnabled,
  SettingsKeys.hoverTooltipEnabled,
  SettingsKeys.semanticZoomThreshold,
  SettingsKeys.edgeLabelZoomThreshold,
]
const stored = () => Object.fromEntries(displayKeys.map((key) => [key, localStorage.getItem(key)]))
const nothingStored = Object.fromEntries(displayKeys.map((key) => [key, null]))

async function mountPanel() {
  installFakeNative()
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp(AppearanceSettingsPanel).use(createPinia()).use(i18n)
  app.mount(host)
  unmount = () => app.unmount()
  await nextTick()
  const input = (cls: string) => host.querySelector<HTMLInputElement>(`.${cls}`)!
  const text = (cls: string) => host.querySelector(`.${cls}`)!.textContent!.trim()
  const slide = async (cls: string, value: string) => {
    input(cls).value = value
    input(cls).dispatchEvent(new Event('input'))
    await nextTick()
  }
  const shown = () => ({
    fontScale: text('font-scale-value'),
    spellcheck: input('spellcheck-input').checked,
    hoverTooltip: input('hover-tooltip-input').checked,
    semantic: text('semantic-zoom-value'),
    edgeLabel: text('edge-label-zoom-value'),
  })
  return { host, input, text, slide, shown }
}

type Panel = Awaited<ReturnType<typeof mountPanel>>

describe('AppearanceSettingsPanel', () => {
  it('shows the theme grid first, then the texts of its controls', async () => {
    const { host } = await mountPanel()
    expect(host.firstElementChild!.firstElementChild!.querySelector('.theme-grid-section')).not.toBeNull()
    const texts = [...host.querySelectorAll('.setting-label, .setting-check span, .setting-hint, button')].map((el) =>
      el.textContent!.replace(/\s+/g, ' ').trim(),
    )
    expect(texts).toEqual([
      'Font Scale 100%',
      'Adjust text size across the canvas (Ctrl+/Ctrl- also works)',
      'Enable spellcheck and autocorrect',
      'Enable browser spellcheck and autocorrect in text editors',
      'Show hover tooltips when zoomed out',
      'Display node title and content preview on hover when zoomed out',
      'Semantic Zoom Threshold 50%',
      'Collapse nodes to title-only below this zoom level',
      'Edge Label Zoom Threshold 50%',
      'Hide edge labels below this zoom level (0 = always show)',
      'Reset to Defaults',
    ])
  })

  it.each<{ name: string; act: (p: Panel) => Promise<void>; stores: Record<string, string>; fontScale: string }>([
    {
      name: 'the font scale stores the scale and sets --font-scale',
      act: (p) => p.slide('font-scale-input', '1.5'),
      stores: { [SettingsKeys.fontScale]: '1.5' },
      fontScale: '1.5',
    },
    {
      name: 'spellcheck stores its flag',
      act: async (p) => p.input('spellcheck-input').click(),
      stores: { [SettingsKeys.spellcheckEnabled]: 'true' },
      fontScale: '',
    },
    {
      name: 'hover tooltips store their flag',
      act: async (p) => p.input('hover-tooltip-input').click(),
      stores: { [SettingsKeys.hoverTooltipEnabled]: 'false' },
      fontScale: '',
    },
    {
      name: 'the semantic zoom threshold stores both thresholds',
      act: (p) => p.slide('semantic-zoom-input', '0.25'),
      stores: { [SettingsKeys.semanticZoomThreshold]: '0.25', [SettingsKeys.edgeLabelZoomThreshold]: '0.5' },
      fontScale: '',
    },
    {
      name: 'the edge label zoom threshold stores both thresholds',
      act: (p) => p.slide('edge-label-zoom-input', '0.8'),
      stores: { [SettingsKeys.semanticZoomThreshold]: '0.5', [SettingsKeys.edgeLabelZoomThreshold]: '0.8' },
      fontScale: '',
    },
  ])('$name, and announces it once', async ({ act, stores, fontScale }) => {
    const panel = await mountPanel()
    expect(events).toEqual([])
    await act(panel)
    expect(stored()).toEqual({ ...nothingStored, ...stores })
    expect(document.documentElement.style.getPropertyValue('--font-scale')).toBe(fontScale)
    expect(events).toEqual([['kavex-display-settings-change', null]])
  })

  it('shows the changed values in percent', async () => {
    const panel = await mountPanel()
    await panel.slide('font-scale-input', '1.1')
    await panel.slide('semantic-zoom-input', '0.35')
    await panel.slide('edge-label-zoom-input', '0.05')
    expect(panel.shown()).toMatchObject({ fontScale: '110%', semantic: '35%', edgeLabel: '5%' })
  })

  it('reset stores all five defaults, sets --font-scale, announces once and leaves the theme alone', async () => {
    localStorage.setItem('kavex-theme', 'dark')
    localStorage.setItem(SettingsKeys.fontScale, '1.7')
    localStorage.setItem(SettingsKeys.spellcheckEnabled, 'true')
    localStorage.setItem(SettingsKeys.hoverTooltipEnabled, 'false')
    localStorage.setItem(SettingsKeys.semanticZoomThreshold, '0.2')
    localStorage.setItem(SettingsKeys.edgeLabelZoomThreshold, '0.9')
    const panel = await mountPanel()
    panel.host.querySelector<HTMLButtonElement>('.reset-defaults')!.click()
    await nextTick()
    expect(stored()).toEqual({
      [SettingsKeys.fontScale]: '1',
      [SettingsKeys.spellcheckEnabled]: 'false',
      [SettingsKeys.hoverTooltipEnabled]: 'true',
      [SettingsKeys.semanticZoomThreshold]: '0.5',
      [SettingsKeys.edgeLabelZoomThreshold]: '0.5',
    })
    expect(document.documentElement.style.getPropertyValue('--font-scale')).toBe('1')
    expect(events).toEqual([['kavex-display-settings-change', null]])
    expect(localStorage.getItem('kavex-theme')).toBe('dark')
    expect(panel.shown()).toEqual({ fontScale: '100%', spellcheck: false, hoverTooltip: true, semantic: '50%', edgeLabel: '50%' })
  })

  it('reads its values from storage each time it is created, without announcing anything', async () => {
    localStorage.setItem(SettingsKeys.fontScale, '1.3')
    localStorage.setItem(SettingsKeys.spellcheckEnabled, 'true')
    localStorage.setItem(SettingsKeys.hoverTooltipEnabled, 'false')
    localStorage.setItem(SettingsKeys.semanticZoomThreshold, '0.2')
    localStorage.setItem(SettingsKeys.edgeLabelZoomThreshold, '0.75')
    const first = await mountPanel()
    expect(first.shown()).toEqual({ fontScale: '130%', spellcheck: true, hoverTooltip: false, semantic: '20%', edgeLabel: '75%' })
    expect(first.input('font-scale-input').value).toBe('1.3')
    unmount!()
    unmount = null
    uninstallFakeNative()

    localStorage.setItem(SettingsKeys.fontScale, '0.8')
    localStorage.removeItem(SettingsKeys.spellcheckEnabled)
    localStorage.setItem(SettingsKeys.semanticZoomThreshold, '')
    const second = await mountPanel()
    expect(second.shown()).toEqual({ fontScale: '80%', spellcheck: false, hoverTooltip: false, semantic: '50%', edgeLabel: '75%' })
    expect(events).toEqual([])
  })
})
