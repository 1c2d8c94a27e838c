import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick } from 'vue'
import { getActivePinia } from 'pinia'
import SettingsModal from '../../../src/panels/SettingsModal.vue'
import { i18n, setLocale } from '../../../src/i18n'
import { canvasStorage } from '../../../src/settings/storage'
import { providerRegistry } from '../../../src/panels/llm/providerRegistry'
import type { LLMProvider } from '../../../src/panels/llm/contract'
import { settle, startStore } from '../../stores/storeHarness'
import type { FakeNative } from '../../fakeNative'
import { StubProvider } from '../llm/stubProvider'

beforeAll(async () => {
  await import('yaml')
})

// The AI tab checks its provider as it opens: stubs answer, so no test reaches for a real server.
let realProviders: LLMProvider[] = []
beforeEach(() => {
  realProviders = providerRegistry.getProviders()
  for (const provider of realProviders) providerRegistry.register(new StubProvider(provider.id, provider.name, provider.requiresApiKey))
})
afterEach(() => {
  for (const provider of realProviders) providerRegistry.register(provider)
})

let unmount: (() => void) | null = null
afterEach(async () => {
  unmount?.()
  unmount = null
  document.body.replaceChildren()
  await setLocale('en')
  localStorage.clear()
  vi.restoreAllMocks()
})

async function openWindow(seed?: (native: FakeNative) => void) {
  const { native } = await startStore(seed)
  const host = document.createElement('div')
  document.body.appendChild(host)
  const emitted: string[] = []
  const app = createApp(SettingsModal, {
    onClose: () => emitted.push('close'),
    onReplayTour: () => emitted.push('replayTour'),
  })
  app.use(getActivePinia()!).use(i18n)
  app.mount(host)
  unmount = () => app.unmount()
  await settle(native)
  return { native, host, emitted }
}

const q = (host: Element, selector: string) => host.querySelector<HTMLElement>(selector)
const text = (host: Element, selector: string) => q(host, selector)?.textContent?.trim() ?? null

async function chooseTab(host: Element, id: string) {
  q(host, `.settings-tab[data-tab="${id}"]`)!.click()
  await nextTick()
}

function setChecked(input: HTMLInputElement, checked: boolean) {
  input.checked = checked
  input.dispatchEvent(new Event('change'))
}

describe('SettingsModal', () => {
  it('reloads the themes, then asks the shell for the version, when it opens', async () => {
    const { native, host } = await openWindow()
    const cmds = native.calls.map((c) => c.cmd)
    expect(cmds.indexOf('get_themes')).toBeGreaterThanOrEqual(0)
    expect(cmds.indexOf('get_themes')).toBeLessThan(cmds.indexOf('plugin:app|version'))
    q(host, '.about-toggle')!.click()
    await nextTick()
    expect(text(host, '.about-version')).toBe('Version 1.6.0')
  })

  it('reads "Version " alone when the shell cannot say', async () => {
    const { host } = await openWindow((native) => {
      native.builtinAnswers['plugin:app|version'] = () => {
        throw 'no version'
      }
    })
    q(host, '.about-toggle')!.click()
    await nextTick()
    expect(q(host, '.about-version')!.textContent).toBe('Version ')
  })

  it('shows the six tabs in order, General first with both sections closed', async () => {
    const { host } = await openWindow()
    const tabs = [...host.querySelectorAll('.settings-tab')].map((el) => [(el as HTMLElement).dataset.tab, el.textContent?.trim()])
    expect(tabs).toEqual([
      ['general', 'General'],
      ['appearance', 'Appearance'],
      ['canvas', 'Canvas'],
      ['ai', 'AI'],
      ['citations', 'Citations'],
      ['integrations', 'Integrations'],
    ])
    expect(q(host, '.settings-tab.active')!.dataset.tab).toBe('general')
    expect(host.querySelectorAll('.settings-disclosure.open')).toHaveLength(0)
    expect(q(host, '.settings-about')).toBeNull()
    expect(host.querySelector('.settings-modal')?.getAttribute('role')).toBe('dialog')
  })

  it('creates a tab when chosen and discards it when left, so the Canvas tab re-reads storage', async () => {
    const { host } = await openWindow()
    await chooseTab(host, 'canvas')
    const snap = () => (q(host, '.settings-content input[type=checkbox]') as HTMLInputElement).checked
    expect(snap()).toBe(true)
    await chooseTab(host, 'appearance')
    expect(q(host, '.settings-content input[type=checkbox]')).not.toBeNull()
    canvasStorage.setGridSnap(false)
    await chooseTab(host, 'canvas')
    expect(snap()).toBe(false)
  })

  it('closes on the margin, never on a click inside', async () => {
    const { host, emitted } = await openWindow()
    q(host, '.settings-modal')!.click()
    q(host, '.settings-header h2')!.click()
    q(host, '.settings-content')!.click()
    expect(emitted).toEqual([])
    q(host, '.settings-overlay')!.click()
    expect(emitted).toEqual(['close'])
    q(host, '.settings-close')!.click()
    expect(emitted).toEqual(['close', 'close'])
  })

  it('emits replayTour from its button', async () => {
    const { host, emitted } = await openWindow()
    q(host, '.replay-tour')!.click()
    expect(emitted).toEqual(['replayTour'])
  })

  it('switches the language at once and stores it', async () => {
    const { host } = await openWindow()
    const select = q(host, '#settings-language') as HTMLSelectElement
    expect([...select.options].map((o) => o.textContent)).toEqual(['English', 'Deutsch', 'Francais', 'Espanol', 'Italiano'])
    expect(select.value).toBe('en')
    select.value = 'de'
    select.dispatchEvent(new Event('change'))
    await vi.waitFor(() => expect(text(host, '.settings-tab[data-tab="general"]')).not.toBe('General'))
    expect(localStorage.getItem('kavex-locale')).toBe('de')
    expect(document.documentElement.lang).toBe('de')
    expect(text(host, '#settings-title')).not.toBe('Settings')
  })

  it('shows and stores the update check in its own updater', async () => {
    const { host } = await openWindow()
    const box = q(host, '.update-check-toggle') as HTMLInputElement
    expect(box.checked).toBe(true)
    setChecked(box, false)
    expect(localStorage.getItem('kavex-update-check-enabled')).toBe('false')
  })

  it('keeps the assistant switch on by default and announces turning it off', async () => {
    const { host } = await openWindow()
    const heard: unknown[] = []
    const listener = (e: Event) => heard.push((e as CustomEvent).detail)
    window.addEventListener('kavex-llm-enabled-change', listener)
    await chooseTab(host, 'ai')
    const box = q(host, '.llm-enabled-toggle') as HTMLInputElement
    expect(box.checked).toBe(true)
    setChecked(box, false)
    window.removeEventListener('kavex-llm-enabled-change', listener)
    expect(localStorage.getItem('kavex_llm_enabled')).toBe('false')
    expect(heard).toEqual([false])
  })

  it('shows the provider settings under the switch only while it is on', async () => {
    const { host } = await openWindow()
    await chooseTab(host, 'ai')
    await vi.waitFor(() => expect(q(host, '.connection-status.online')).not.toBeNull())
    expect(q(host, '.settings-ai .llm-settings #llm-provider')).not.toBeNull()
    setChecked(q(host, '.llm-enabled-toggle') as HTMLInputElement, false)
    await nextTick()
    expect(q(host, '.llm-settings')).toBeNull()
    setChecked(q(host, '.llm-enabled-toggle') as HTMLInputElement, true)
    await nextTick()
    expect(q(host, '.llm-settings')).not.toBeNull()
  })

  it('hosts the citation settings in the citations tab and gives the integrations tab its heading', async () => {
    const { host } = await openWindow()
    await chooseTab(host, 'citations')
    const headings = [...host.querySelectorAll('.settings-citations .zotero-settings h3')].map((h) => h.textContent!.trim())
    expect(headings).toEqual(['Citation Graph', 'Zotero Cloud'])
    // The panel stands between the tab's own paragraphs, the divider after it.
    const tab = q(host, '.settings-citations')!
    expect(tab.firstElementChild!.textContent).toBe('Import citations from Zotero and build citation graphs')
    expect(tab.querySelector('.zotero-settings + hr.settings-divider')).not.toBeNull()
    expect(tab.textContent).toContain('Import BibTeX or CSL-JSON files via File > Import Citations')
    await chooseTab(host, 'integrations')
    expect(text(host, '.settings-integrations h3')).toBe('MCP Server')
  })

  it('closes the whole window when the diagnostics section asks', async () => {
    const { host, emitted } = await openWindow((native) => {
      native.addNode({ title: 'Lost', workspace_id: 'gone' })
    })
    q(host, '.advanced-toggle')!.click()
    await nextTick()
    const scan = [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Scan workspaces')!
    scan.click()
    await vi.waitFor(() => expect([...host.querySelectorAll('button')].some((b) => b.textContent?.trim() === 'Recover')).toBe(true))
    ;[...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Recover')!.click()
    await vi.waitFor(() => expect(emitted).toEqual(['close']))
  })
})
