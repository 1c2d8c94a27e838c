import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { isFullscreen, setWebviewZoom } from '../../src/bridge/invoke'
import { createPageZoomGuard } from '../../src/shell/usePageZoomGuard'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../fakeNative'

// Animation frames run when the test says so.
let frames: FrameRequestCallback[] = []
function runFrame(): void {
  const due = frames
  frames = []
  for (const f of due) f(performance.now())
}

const settle = () => new Promise((r) => setTimeout(r, 0))

describe('the page zoom guard', () => {
  let native: FakeNative
  let guard: ReturnType<typeof createPageZoomGuard>

  beforeEach(() => {
    frames = []
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f))
    native = installFakeNative()
    guard = createPageZoomGuard()
  })

  afterEach(() => {
    guard.uninstall()
    uninstallFakeNative()
    vi.unstubAllGlobals()
  })

  const zoomCalls = () => native.calls.filter((c) => c.cmd === 'plugin:webview|set_webview_zoom').map((c) => c.args)

  it('resets once at mount, then at most once per frame', async () => {
    guard.install()
    window.dispatchEvent(new Event('resize'))
    window.dispatchEvent(new WheelEvent('wheel', { ctrlKey: true, cancelable: true }))
    expect(frames).toHaveLength(1)
    runFrame()
    await settle()
    expect(zoomCalls()).toEqual([{ value: 1 }])
    window.dispatchEvent(new Event('resize'))
    runFrame()
    await settle()
    expect(zoomCalls()).toEqual([{ value: 1 }, { value: 1 }])
  })

  it.each<[string, WheelEventInit, boolean]>([
    ['Ctrl+wheel is prevented and resets', { ctrlKey: true }, true],
    ['a plain wheel goes on', {}, false],
    ['Cmd+wheel goes on', { metaKey: true }, false],
  ])('%s', async (_, init, caught) => {
    guard.install()
    runFrame()
    await settle()
    const e = new WheelEvent('wheel', { ...init, cancelable: true })
    window.dispatchEvent(e)
    expect(e.defaultPrevented).toBe(caught)
    runFrame()
    await settle()
    expect(zoomCalls()).toHaveLength(caught ? 2 : 1)
  })

  it.each<[string, KeyboardEventInit, boolean]>([
    ['Ctrl+=', { key: '=', ctrlKey: true }, true],
    ['Cmd+-', { key: '-', metaKey: true }, true],
    ['Ctrl+_', { key: '_', ctrlKey: true, shiftKey: true }, true],
    ['Ctrl+0', { key: '0', ctrlKey: true }, true],
    ['= alone', { key: '=' }, false],
    ['Ctrl+9', { key: '9', ctrlKey: true }, false],
  ])('%s resets without preventing: %s', async (_, init, resets) => {
    guard.install()
    runFrame()
    await settle()
    const e = new KeyboardEvent('keydown', { ...init, cancelable: true })
    window.dispatchEvent(e)
    expect(e.defaultPrevented).toBe(false)
    runFrame()
    await settle()
    expect(zoomCalls()).toHaveLength(resets ? 2 : 1)
  })

  it('ignores a failing reset and keeps guarding', async () => {
    guard.install()
    const failing = native.shell.invoke
    native.shell.invoke = async (cmd, args) => {
      if (cmd === 'plugin:webview|set_webview_zoom') throw 'no web view'
      return failing(cmd, args)
    }
    runFrame()
    await settle()
    window.dispatchEvent(new Event('resize'))
    expect(frames).toHaveLength(1)
  })

  it('stops listening once removed', async () => {
    guard.install()
    runFrame()
    guard.uninstall()
    window.dispatchEvent(new Event('resize'))
    const e = new WheelEvent('wheel', { ctrlKey: true, cancelable: true })
    window.dispatchEvent(e)
    expect(frames).toHaveLength(0)
    expect(e.defaultPrevented).toBe(false)
  })

  it('does nothing outside the desktop shell', () => {
    uninstallFakeNative()
    guard.install()
    window.dispatchEvent(new Event('resize'))
    expect(frames).toHaveLength(0)
  })
})

describe('the shell built-ins through the bridge', () => {
  afterEach(() => uninstallFakeNative())

  it('sets the web view zoom and reads the fullscreen flag', async () => {
    const native = installFakeNative()
    await setWebviewZoom(1.25)
    expect(native.webviewZoom).toBe(1.25)
    expect(await isFullscreen()).toBe(false)
    native.fullscreen = true
    expect(await isFullscreen()).toBe(true)
    expect(native.calls.map((c) => c.cmd)).toEqual([
      'plugin:webview|set_webview_zoom',
      'plugin:window|is_fullscreen',
      'plugin:window|is_fullscreen',
    ])
  })

  it.each([0, -1, Number.NaN, Number.POSITIVE_INFINITY])('refuses the zoom %s before the shell', async (value) => {
    const native = installFakeNative()
    await expect(setWebviewZoom(value)).rejects.toBe(`invalid zoom level ${value}: it must be above 0`)
    expect(native.calls).toEqual([])
  })

  it.each<[string, Record<string, unknown>, string]>([
    ['no value', {}, 'invalid args `value` for command `set_webview_zoom`: command set_webview_zoom missing required key value'],
    ['a text', { value: '1' }, 'invalid args `value` for command `set_webview_zoom`: invalid type: string, expected a number'],
    ['zero', { value: 0 }, 'invalid zoom level 0: it must be above 0'],
  ])('the fake answers %s as the shell does', async (_, args, text) => {
    const native = installFakeNative()
    await expect(native.shell.invoke('plugin:webview|set_webview_zoom', args)).rejects.toBe(text)
    expect(native.webviewZoom).toBe(1)
  })
})
