import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import TooltipLayer from '../../src/shell/TooltipLayer.vue'
import { placeTooltip, tooltipSide, type TooltipSide } from '../../src/shell/tooltipPlacement'

const win = { width: 1000, height: 800 }
const rect = (left: number, top: number, width = 30, height = 30) => ({
  left,
  top,
  width,
  height,
  right: left + width,
  bottom: top + height,
})

describe('placeTooltip', () => {
  it.each<[string, ReturnType<typeof rect>, { width: number; height: number }, TooltipSide, TooltipSide, number, number]>([
    ['mid-window, below', rect(485, 385), { width: 100, height: 20 }, 'bottom', 'bottom', 450, 423],
    ['near the bottom edge: flips above', rect(485, 760), { width: 100, height: 20 }, 'bottom', 'top', 450, 732],
    ['near the top edge with "top": flips below', rect(485, 2), { width: 100, height: 20 }, 'top', 'bottom', 450, 40],
    ['near the right edge with "right": flips left', rect(960, 385), { width: 100, height: 20 }, 'right', 'left', 852, 390],
    ['near the left edge with "left": flips right', rect(4, 385), { width: 100, height: 20 }, 'left', 'right', 42, 390],
    // 6 px from the bottom exactly still fits: no flip.
    ['bottom edge exactly at the margin', rect(485, 736), { width: 100, height: 20 }, 'bottom', 'bottom', 450, 774],
    // Bottom-left corner: shown above (flipped), shifted right to the 6 px margin.
    ['bottom-left corner, wide box', rect(0, 770), { width: 300, height: 20 }, 'bottom', 'top', 6, 742],
    // Right edge: centred text would leave the window; clamped to 1000 - 200 - 6.
    ['right edge, bottom side clamps left', rect(970, 100), { width: 200, height: 20 }, 'bottom', 'bottom', 794, 138],
  ])('%s', (_name, anchor, box, preferred, side, left, top) => {
    expect(placeTooltip(anchor, box, win, preferred)).toEqual({ side, left, top })
  })

  it('keeps the preferred side when neither side fits, then clamps', () => {
    // A box taller than half the window next to a tall anchor: no side fits.
    const placed = placeTooltip(rect(100, 100, 30, 600), { width: 100, height: 300 }, win, 'bottom')
    expect(placed.side).toBe('bottom')
    expect(placed.top).toBe(800 - 300 - 6)
  })

  it('a box larger than the window sits at the 6 px margin', () => {
    expect(placeTooltip(rect(500, 400), { width: 1200, height: 900 }, win, 'bottom')).toMatchObject({ left: 6, top: 6 })
  })

  it.each([
    ['top', 'top'],
    ['left', 'left'],
    ['middle', 'bottom'],
    ['', 'bottom'],
    [null, 'bottom'],
    ['TOP', 'bottom'],
  ])('data-tooltip-pos %s counts as %s', (value, side) => {
    expect(tooltipSide(value)).toBe(side)
  })
})

describe('TooltipLayer', () => {
  let frames: FrameRequestCallback[] = []
  // Unmounted after each test, so a failing one leaves no listeners behind for the next.
  let mounted: App | null = null
  afterEach(() => {
    mounted?.unmount()
    mounted = null
    vi.restoreAllMocks()
    document.body.replaceChildren()
  })

  function mountLayer() {
    frames = []
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => {
      frames.push(cb)
      return frames.length
    })
    document.body.innerHTML = `
      <button id="a" data-tooltip="Undo (Cmd+Z)"><span id="a-child">u</span></button>
      <button id="b" data-tooltip="Redo" data-tooltip-pos="top"></button>
      <button id="empty" data-tooltip=""></button>
      <div id="plain"></div>`
    const host = document.createElement('div')
    document.body.appendChild(host)
    const app = createApp(TooltipLayer)
    app.mount(host)
    mounted = app
    const label = () => document.querySelector<HTMLElement>('.tooltip-layer')!
    const over = (id: string) =>
      document.getElementById(id)!.dispatchEvent(new PointerEvent('pointerover', { bubbles: true }))
    const runFrames = () => frames.splice(0).forEach((cb) => cb(0))
    return { app, label, over, runFrames }
  }

  it('shows the anchor text, waits a frame, and a changed anchor cancels the old placement', async () => {
    const { label, over, runFrames } = mountLayer()
    over('a-child')
    await nextTick()
    expect(label().style.display).toBe('')
    expect(label().textContent?.trim()).toBe('Undo (Cmd+Z)')
    expect(label().getAttribute('role')).toBe('tooltip')
    const rects = vi.spyOn(Element.prototype, 'getBoundingClientRect')
    over('b')
    runFrames()
    // Only the current anchor was measured: the first frame saw a changed anchor and stopped.
    expect(rects).toHaveBeenCalledTimes(1)
    await nextTick()
    expect(label().textContent?.trim()).toBe('Redo')
  })

  it('moving between children of one anchor keeps it; leaving to a plain element hides it', async () => {
    const { label, over } = mountLayer()
    over('a')
    over('a-child')
    expect(frames).toHaveLength(1)
    over('plain')
    await nextTick()
    expect(label().style.display).toBe('none')
  })

  it.each<[string, (el: HTMLElement) => void]>([
    ['pointerdown', (el) => el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))],
    ['Escape', (el) => el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
    ['focusout', (el) => el.dispatchEvent(new FocusEvent('focusout', { bubbles: true }))],
    ['scroll', () => window.dispatchEvent(new Event('scroll'))],
    ['resize', () => window.dispatchEvent(new Event('resize'))],
  ])('%s hides it', async (_name, fire) => {
    const { label, over } = mountLayer()
    over('a')
    await nextTick()
    fire(document.getElementById('a')!)
    await nextTick()
    expect(label().style.display).toBe('none')
  })

  // Each step acts on a control, or lets the page's tasks run: the order of a mouse press (down,
  // focus, up, click), of a tap (down, up, and in a later task focus and click), of a touch that
  // turns into a scroll (down, cancel), and of the keyboard (a key, then focus).
  type Step = `${'over' | 'down' | 'up' | 'cancel' | 'click' | 'key' | 'focus' | 'blur'} ${'a' | 'b'}` | 'wait'
  const fire: Record<string, (el: HTMLElement) => void> = {
    over: (el) => el.dispatchEvent(new PointerEvent('pointerover', { bubbles: true })),
    down: (el) => el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })),
    up: (el) => el.dispatchEvent(new PointerEvent('pointerup', { bubbles: true })),
    cancel: (el) => el.dispatchEvent(new PointerEvent('pointercancel', { bubbles: true })),
    click: (el) => el.dispatchEvent(new MouseEvent('click', { bubbles: true })),
    key: (el) => el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true })),
    focus: (el) => el.dispatchEvent(new FocusEvent('focusin', { bubbles: true })),
    blur: (el) => el.dispatchEvent(new FocusEvent('focusout', { bubbles: true })),
  }

  it.each<[string, Step[], string | null]>([
    ['keyboard focus', ['focus a'], 'Undo (Cmd+Z)'],
    ['Tab onto a control', ['key b', 'focus b'], 'Redo'],
    ['a mouse press does not bring its tooltip back', ['over a', 'down a', 'focus a', 'up a', 'click a'], null],
    ['nor does a tap, focused after the finger lifts', ['over a', 'down a', 'up a', 'wait', 'focus a', 'click a'], null],
    ['a press whose click came shows on the next focus', ['down a', 'focus a', 'up a', 'click a', 'blur a', 'wait', 'focus b'], 'Redo'],
    ['keyboard focus after a press that took no focus', ['down a', 'up a', 'wait', 'key a', 'focus b'], 'Redo'],
    ['a touch that became a scroll', ['down a', 'cancel a', 'wait', 'focus b'], 'Redo'],
    ['keyboard focus after a press that was never clicked', ['down a', 'focus a', 'blur a', 'wait', 'key b', 'focus b'], 'Redo'],
  ])('%s', async (_name, steps, shown) => {
    const { label } = mountLayer()
    for (const step of steps) {
      if (step === 'wait') {
        await new Promise((r) => setTimeout(r, 0))
        continue
      }
      const [event, id] = step.split(' ') as [string, string]
      fire[event]!(document.getElementById(id)!)
    }
    await nextTick()
    if (shown === null) expect(label().style.display).toBe('none')
    else {
      expect(label().style.display).toBe('')
      expect(label().textContent?.trim()).toBe(shown)
    }
  })

  it('places the box a frame later beside its anchor, flipped and clamped into the window', async () => {
    const { label, runFrames } = mountLayer()
    const b = document.getElementById('b')!
    // "top" has no room 10 px below the window's top edge; below does. Centred, the box would
    // stick out to the left: it keeps the 6 px margin.
    vi.spyOn(b, 'getBoundingClientRect').mockReturnValue(DOMRect.fromRect({ x: 0, y: 10, width: 30, height: 30 }))
    vi.spyOn(label(), 'offsetWidth', 'get').mockReturnValue(100)
    vi.spyOn(label(), 'offsetHeight', 'get').mockReturnValue(20)
    fire.focus!(b)
    runFrames()
    await nextTick()
    expect([label().style.left, label().style.top]).toEqual(['6px', '48px'])
    // Focus on the current anchor places it anew; the pointer over it does not.
    fire.over!(b)
    expect(frames).toHaveLength(0)
    fire.focus!(b)
    expect(frames).toHaveLength(1)
  })

  it('focus shows it, an empty text shows nothing, and unmounting removes the listeners', async () => {
    const { app, label, over } = mountLayer()
    document.getElementById('a')!.dispatchEvent(new FocusEvent('focusin', { bubbles: true }))
    await nextTick()
    expect(label().textContent?.trim()).toBe('Undo (Cmd+Z)')
    over('empty')
    await nextTick()
    // An anchor without text leaves the state as it was.
    expect(label().textContent?.trim()).toBe('Undo (Cmd+Z)')
    const remove = vi.spyOn(document, 'removeEventListener')
    const removeFromWindow = vi.spyOn(window, 'removeEventListener')
    mounted = null
    app.unmount()
    expect(remove.mock.calls.map((c) => [c[0], c[2]]).sort()).toEqual(
      ['click', 'focusin', 'focusout', 'keydown', 'pointercancel', 'pointerdown', 'pointerover'].map((name) => [name, true]),
    )
    expect(removeFromWindow.mock.calls.map((c) => [c[0], c[2]]).sort()).toEqual([
      ['resize', undefined],
      ['scroll', true],
    ])
  })
})
