import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest'
import { createApp, defineComponent, h, nextTick, reactive } from 'vue'
import type { UpdateMetadata } from '../../src/bridge/contracts'
import { i18n } from '../../src/i18n'
import UpdateNotice from '../../src/panels/UpdateNotice.vue'
import { useUpdater, type AvailableUpdate, type Updater } from '../../src/panels/useUpdater'
import { SettingsKeys } from '../../src/settings/keys'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../fakeNative'

const CHECK = 'plugin:updater|check' as const
const INSTALL = 'plugin:updater|download_and_install' as const
const RESTART = 'plugin:process|restart' as const

const found: UpdateMetadata = {
  rid: 7,
  currentVersion: '1.6.0',
  version: '1.7.0',
  date: '2025-05-01T00:00:00Z',
  body: 'Release notes nobody shows',
  rawJson: { version: '1.7.0' },
}
const offer: AvailableUpdate = { version: '1.7.0', currentVersion: '1.6.0' }

let native: FakeNative
let consoleSpies: MockInstance[]
const unmounts: (() => void)[] = []

beforeEach(() => {
  native = installFakeNative()
  consoleSpies = (['log', 'debug', 'info', 'warn', 'error'] as const).map((level) =>
    vi.spyOn(console, level).mockImplementation(() => {}),
  )
})

afterEach(() => {
  for (const unmount of unmounts.splice(0)) unmount()
  uninstallFakeNative()
  vi.restoreAllMocks()
  document.body.replaceChildren()
})

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

// Lets the bridge's awaits (interface load, channel, call) run.
const flush = () => new Promise<void>((r) => setTimeout(r, 0))
const cmds = () => native.calls.map((c) => c.cmd)
const logged = () => consoleSpies.reduce((n, spy) => n + spy.mock.calls.length, 0)

function setStored(value: string | null): void {
  if (value === null) localStorage.removeItem(SettingsKeys.updateCheckEnabled)
  else localStorage.setItem(SettingsKeys.updateCheckEnabled, value)
}

async function offered(): Promise<Updater> {
  native.builtinAnswers[CHECK] = () => found
  const updater = useUpdater()
  await updater.checkForUpdate()
  expect(updater.available.value).toEqual(offer)
  native.calls.length = 0
  return updater
}

describe('the launch check', () => {
  it.each<[string, string | null, 'update' | 'none' | 'fails' | 'unsupported', boolean, AvailableUpdate | null]>([
    ['absent setting, update found', null, 'update', true, offer],
    ['absent setting, nothing newer', null, 'none', true, null],
    ['absent setting, check fails', null, 'fails', true, null],
    // The shell of this platform has no self-updater: no offer and no message either.
    ['absent setting, no updater here', null, 'unsupported', true, null],
    ['"false"', 'false', 'update', false, null],
    ['"0" is no "false"', '0', 'update', true, offer],
    ['"true"', 'true', 'update', true, offer],
    ['empty text', '', 'update', true, offer],
  ])('%s', async (_name, stored, answer, checks, expected) => {
    setStored(stored)
    if (answer === 'update') native.builtinAnswers[CHECK] = () => found
    if (answer === 'none') native.builtinAnswers[CHECK] = () => null
    if (answer === 'fails') {
      native.builtinAnswers[CHECK] = () => {
        throw new Error('error sending request for url')
      }
    }
    const updater = useUpdater()
    expect(updater.enabled.value).toBe(checks)
    await updater.checkForUpdate()
    expect(cmds()).toEqual(checks ? [CHECK] : [])
    expect(native.calls.every((c) => Object.keys(c.args).length === 0)).toBe(true)
    expect(updater.available.value).toEqual(expected)
    expect(updater.checking.value).toBe(false)
    expect(updater.error.value).toBeNull()
    expect(logged()).toBe(0)
  })

  it('runs one check at a time', async () => {
    const answer = deferred<UpdateMetadata | null>()
    native.builtinAnswers[CHECK] = () => answer.promise
    const updater = useUpdater()
    const first = updater.checkForUpdate()
    const second = updater.checkForUpdate()
    await flush()
    expect(updater.checking.value).toBe(true)
    expect(cmds()).toEqual([CHECK])
    answer.resolve(found)
    await Promise.all([first, second])
    expect(updater.checking.value).toBe(false)
    expect(updater.available.value).toEqual(offer)
  })

  it('reads the setting once, when the instance is made', async () => {
    native.builtinAnswers[CHECK] = () => found
    const updater = useUpdater()
    setStored('false')
    await updater.checkForUpdate()
    expect(updater.enabled.value).toBe(true)
    expect(cmds()).toEqual([CHECK])
  })

  it('forgets an earlier offer when a later check finds nothing', async () => {
    const updater = await offered()
    native.builtinAnswers[CHECK] = () => null
    await updater.checkForUpdate()
    expect(updater.available.value).toBeNull()
    await updater.installUpdate()
    expect(cmds()).toEqual([CHECK])
  })
})

describe('the setting', () => {
  it('unchecking after an offer keeps the offer and starts nothing; checking again starts no check', async () => {
    const updater = await offered()
    updater.setEnabled(false)
    expect(updater.enabled.value).toBe(false)
    expect(localStorage.getItem(SettingsKeys.updateCheckEnabled)).toBe('false')
    expect(updater.available.value).toEqual(offer)
    updater.setEnabled(true)
    expect(localStorage.getItem(SettingsKeys.updateCheckEnabled)).toBe('true')
    await flush()
    expect(native.calls).toEqual([])
  })

  it('an instance made afterwards reads what was set', () => {
    useUpdater().setEnabled(false)
    expect(useUpdater().enabled.value).toBe(false)
  })
})

describe('install and restart', () => {
  it('installs the offered update with a fresh channel and restarts only after the install returned', async () => {
    const updater = await offered()
    const install = deferred<null>()
    native.builtinAnswers[INSTALL] = () => install.promise
    const running = updater.installUpdate()
    await flush()
    expect(updater.installing.value).toBe(true)
    expect(cmds()).toEqual([INSTALL])
    expect(native.restarts).toBe(0)
    install.resolve(null)
    await running
    expect(cmds()).toEqual([INSTALL, RESTART])
    expect(native.restarts).toBe(1)
    const args = native.calls[0]!.args
    expect(Object.keys(args).sort()).toEqual(['onEvent', 'rid'])
    expect(args.rid).toBe(7)
    // Progress may arrive; nothing is done with it.
    const channel = args.onEvent as { id: number; onmessage: (m: unknown) => unknown }
    expect(typeof channel.id).toBe('number')
    expect(channel.onmessage({ event: 'Progress', data: { chunkLength: 10 } })).toBeUndefined()
    expect(updater.installing.value).toBe(false)
    expect(updater.error.value).toBeNull()
  })

  it.each<[string, 'install' | 'restart', unknown, string]>([
    ['the install fails with a text', 'install', 'Signature verification failed', 'Signature verification failed'],
    ['the install fails with an error object', 'install', new Error('Download failed: 404'), 'Download failed: 404'],
    ['the install fails with something else', 'install', 42, '42'],
    ['the restart fails', 'restart', 'Could not restart: the program file is gone', 'Could not restart: the program file is gone'],
  ])('%s: the message is shown and the update is offered again', async (_name, failing, reason, message) => {
    const updater = await offered()
    if (failing === 'install') {
      native.builtinAnswers[INSTALL] = () => {
        throw reason
      }
    } else {
      native.builtinAnswers[INSTALL] = () => null
      native.builtinAnswers[RESTART] = () => {
        throw reason
      }
    }
    await updater.installUpdate()
    expect(cmds()).toEqual(failing === 'install' ? [INSTALL] : [INSTALL, RESTART])
    expect(updater.error.value).toBe(message)
    expect(updater.available.value).toEqual(offer)
    expect(updater.installing.value).toBe(false)
    expect(logged()).toBe(0)

    // Again: the error clears first and the install gets a channel of its own.
    native.builtinAnswers[RESTART] = () => null
    const install = deferred<null>()
    native.builtinAnswers[INSTALL] = () => install.promise
    const again = updater.installUpdate()
    await flush()
    expect(updater.error.value).toBeNull()
    install.resolve(null)
    await again
    const channels = native.calls.filter((c) => c.cmd === INSTALL).map((c) => c.args.onEvent)
    expect(channels).toHaveLength(2)
    expect(channels[1]).not.toBe(channels[0])
    expect(native.restarts).toBe(failing === 'restart' ? 2 : 1)
    expect(updater.error.value).toBeNull()
  })

  it('pressing install twice starts one install', async () => {
    const updater = await offered()
    native.builtinAnswers[INSTALL] = () => null
    await Promise.all([updater.installUpdate(), updater.installUpdate()])
    expect(cmds()).toEqual([INSTALL, RESTART])
  })

  it.each([
    ['succeeds: the restart still follows', true],
    ['fails: nothing shows it', false],
  ])('"Later" during the install hides the offer; the install goes on and %s', async (_name, succeeds) => {
    const updater = await offered()
    const install = deferred<null>()
    native.builtinAnswers[INSTALL] = () => install.promise
    const running = updater.installUpdate()
    await flush()
    updater.dismiss()
    expect(updater.available.value).toBeNull()
    if (succeeds) install.resolve(null)
    else install.reject('Download failed')
    await running
    expect(native.restarts).toBe(succeeds ? 1 : 0)
    expect(updater.available.value).toBeNull()
    expect(updater.installing.value).toBe(false)
  })

  it.each<[string, (u: Updater) => Promise<void> | void]>([
    ['nothing was checked', () => {}],
    ['the check found nothing', async (u) => {
      native.builtinAnswers[CHECK] = () => null
      await u.checkForUpdate()
    }],
    ['the check failed', (u) => u.checkForUpdate()],
    ['the offer was dismissed', async (u) => {
      native.builtinAnswers[CHECK] = () => found
      await u.checkForUpdate()
      u.dismiss()
    }],
  ])('asks nothing when %s', async (_name, before) => {
    const updater = useUpdater()
    await before(updater)
    native.calls.length = 0
    await updater.installUpdate()
    expect(native.calls).toEqual([])
    expect(updater.installing.value).toBe(false)
  })
})

// Vue's transitions end a frame after they start when no duration can be read (as in jsdom).
const frames = async () => {
  for (let i = 0; i < 3; i++) await new Promise<void>((r) => requestAnimationFrame(() => r()))
}

function mountNotice(initial: { update: AvailableUpdate | null; installing?: boolean; error?: string | null }) {
  const props = reactive({ installing: false, error: null as string | null, ...initial })
  const events: string[] = []
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({
    render: () =>
      h(UpdateNotice, {
        ...props,
        onInstall: () => events.push('install'),
        onDismiss: () => events.push('dismiss'),
      }),
  }).use(i18n)
  app.mount(host)
  unmounts.push(() => app.unmount())
  const q = (selector: string) => host.querySelector<HTMLElement>(selector)
  const buttons = () => [...host.querySelectorAll('button')]
  return { host, props, events, q, buttons }
}

describe('the notice', () => {
  it('shows nothing without an update', () => {
    const { host } = mountNotice({ update: null })
    expect(host.querySelector('.update-notice')).toBeNull()
  })

  it('names both versions and offers "Later" and "Install and restart"', () => {
    const { q, buttons } = mountNotice({ update: offer })
    expect(q('.update-notice')!.getAttribute('role')).toBe('status')
    expect(q('.update-notice-title')!.textContent).toBe('Kavex 1.7.0 is available')
    expect(q('.update-notice-installed')!.textContent).toBe('You have 1.6.0')
    expect(q('.update-notice-error')).toBeNull()
    expect(buttons().map((b) => [b.textContent!.trim(), b.disabled])).toEqual([
      ['Later', false],
      ['Install and restart', false],
    ])
  })

  it('emits "dismiss" for Later and "install" for the primary button, without payload', () => {
    const { buttons, events } = mountNotice({ update: offer })
    buttons()[1]!.click()
    buttons()[0]!.click()
    expect(events).toEqual(['install', 'dismiss'])
  })

  it('while installing: the primary button reads "Installing..." and is disabled; Later still works', async () => {
    const { buttons, events, props } = mountNotice({ update: offer, installing: true })
    expect(buttons().map((b) => [b.textContent!.trim(), b.disabled])).toEqual([
      ['Later', false],
      ['Installing...', true],
    ])
    buttons()[1]!.click()
    buttons()[0]!.click()
    expect(events).toEqual(['dismiss'])
    props.installing = false
    await nextTick()
    expect(buttons()[1]!.textContent!.trim()).toBe('Install and restart')
    expect(buttons()[1]!.disabled).toBe(false)
  })

  it('shows the error text unchanged under the versions', async () => {
    const { q, props } = mountNotice({ update: offer, error: 'Download failed: <b>404</b>' })
    expect(q('.update-notice-error')!.textContent).toBe('Download failed: <b>404</b>')
    expect(q('.update-notice-error b')).toBeNull()
    props.error = null
    await nextTick()
    expect(q('.update-notice-error')).toBeNull()
  })
})

describe('the notice bound to the updater, as the frame binds them', () => {
  async function mountHost() {
    native.builtinAnswers[CHECK] = () => found
    let updater!: Updater
    const Host = defineComponent({
      setup() {
        updater = useUpdater()
        return () =>
          h(UpdateNotice, {
            update: updater.available.value,
            installing: updater.installing.value,
            error: updater.error.value,
            onInstall: () => void updater.installUpdate(),
            onDismiss: () => updater.dismiss(),
          })
      },
    })
    const host = document.createElement('div')
    document.body.appendChild(host)
    const app = createApp(Host).use(i18n)
    app.mount(host)
    unmounts.push(() => app.unmount())
    await updater.checkForUpdate()
    await nextTick()
    native.calls.length = 0
    const button = (text: string) => [...host.querySelectorAll('button')].find((b) => b.textContent!.trim() === text)
    return { host, updater, button }
  }

  it('two quick presses of "Install and restart" start one install; a failure shows under the versions', async () => {
    const { host, button } = await mountHost()
    const install = deferred<null>()
    native.builtinAnswers[INSTALL] = () => install.promise
    button('Install and restart')!.click()
    button('Install and restart')!.click()
    await flush()
    await nextTick()
    expect(button('Installing...')!.disabled).toBe(true)
    install.reject('Signature verification failed')
    await flush()
    await nextTick()
    expect(cmds()).toEqual([INSTALL])
    expect(host.querySelector('.update-notice-error')!.textContent).toBe('Signature verification failed')
    expect(button('Install and restart')!.disabled).toBe(false)
  })

  it('"Later" during the install hides the notice and the restart still follows', async () => {
    const { host, button } = await mountHost()
    const install = deferred<null>()
    native.builtinAnswers[INSTALL] = () => install.promise
    button('Install and restart')!.click()
    await flush()
    button('Later')!.click()
    await nextTick()
    await frames()
    expect(host.querySelector('.update-notice')).toBeNull()
    install.resolve(null)
    await flush()
    expect(cmds()).toEqual([INSTALL, RESTART])
    expect(host.querySelector('.update-notice')).toBeNull()
  })
})
