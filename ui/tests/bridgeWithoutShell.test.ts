// Each test imports a fresh bridge: its interface caches live for the life of the module.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { KavexShellGlobal } from '../src/bridge/shell'

async function freshBridge() {
  vi.resetModules()
  return import('../src/bridge/invoke')
}
type Bridge = Awaited<ReturnType<typeof freshBridge>>

beforeEach(() => {
  Reflect.deleteProperty(window, '__KAVEX__')
})

afterEach(() => {
  Reflect.deleteProperty(window, '__KAVEX__')
})

function fakeShell(): KavexShellGlobal & { invoke: ReturnType<typeof vi.fn> } {
  return {
    invoke: vi.fn(async () => 'ok'),
    listen: vi.fn(async () => () => {}),
    openWithSystem: vi.fn(async () => {}),
    createChannel: vi.fn(),
  }
}

describe('without the desktop shell', () => {
  it.each(['get_nodes', 'delete_theme'] as const)('invoke(%s) rejects naming the command', async (cmd) => {
    const bridge = await freshBridge()
    const call = cmd === 'get_nodes' ? bridge.invoke(cmd) : bridge.invoke(cmd, { id: 't' })
    await expect(call).rejects.toBe(`Desktop shell is not available: cannot run ${cmd}`)
  })

  it.each([
    ['plugin:app|version', (b: Bridge) => b.appVersion()],
    ['plugin:updater|check', (b: Bridge) => b.checkForAppUpdate()],
    ['plugin:process|restart', (b: Bridge) => b.restartApp()],
    ['createChannel', (b: Bridge) => b.createChannel(() => {})],
  ])('%s rejects naming what needed the shell', async (what, call) => {
    const bridge = await freshBridge()
    await expect(call(bridge)).rejects.toBe(`Desktop shell is not available: cannot run ${what}`)
  })

  it('listen resolves with an unsubscriber that does nothing', async () => {
    const bridge = await freshBridge()
    const unlisten = await bridge.listen('vault-file-changed', () => {})
    expect(() => unlisten()).not.toThrow()
  })

  it('openExternal opens a new page window', async () => {
    const bridge = await freshBridge()
    const open = vi.spyOn(window, 'open').mockImplementation(() => null)
    await bridge.openExternal('https://example.org/')
    expect(open).toHaveBeenCalledWith('https://example.org/', '_blank')
  })

  it('caches nothing after a failed load, so a shell that appears later is used', async () => {
    const bridge = await freshBridge()
    await expect(bridge.invoke('get_nodes')).rejects.toMatch('get_nodes')
    const shell = fakeShell()
    Reflect.set(window, '__KAVEX__', shell)
    await expect(bridge.invoke('get_nodes')).resolves.toBe('ok')
  })

  it('makes channels with the shell that appears later', async () => {
    const bridge = await freshBridge()
    await expect(bridge.createChannel(() => {})).rejects.toMatch('createChannel')
    const shell = fakeShell()
    const channel = { id: 1, onmessage: () => {} }
    shell.createChannel = vi.fn(() => channel)
    Reflect.set(window, '__KAVEX__', shell)
    await expect(bridge.createChannel(() => {})).resolves.toBe(channel)
  })

  it('keeps the first loaded command interface for the life of the page', async () => {
    const bridge = await freshBridge()
    const first = fakeShell()
    Reflect.set(window, '__KAVEX__', first)
    await bridge.invoke('get_nodes')
    const second = fakeShell()
    Reflect.set(window, '__KAVEX__', second)
    await bridge.invoke('get_themes')
    expect(first.invoke).toHaveBeenCalledTimes(2)
    expect(second.invoke).not.toHaveBeenCalled()
  })
})
