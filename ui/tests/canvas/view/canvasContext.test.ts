// The context every canvas layer shares: the canvas's own mount work comes before its helpers'
// however late it is added, the viewport's box is measured once per press, and its timers die
// with the viewport.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, defineComponent, h, onBeforeUnmount, onMounted, type App } from 'vue'
import { getActivePinia } from 'pinia'
import { i18n } from '../../../src/i18n'
import { useNeighborhood } from '../../../src/canvas/layout/useNeighborhood'
import { useCanvasContext, type CanvasContext } from '../../../src/canvas/view/canvasContext'
import { freshPage } from '../../stores/storeHarness'

let app: App | null = null

afterEach(() => {
  app?.unmount()
  app = null
  vi.useRealTimers()
  document.body.replaceChildren()
})

/** A component that makes the context as the canvas does; `setup` runs right after, as the layers do. */
function mountContext(setup?: (ctx: CanvasContext) => void): CanvasContext {
  freshPage()
  let made: CanvasContext | null = null
  const Host = defineComponent({
    setup() {
      const ctx = useCanvasContext({ display: useNeighborhood })
      made = ctx
      setup?.(ctx)
      return () => h('div', { ref: ctx.canvasRef, class: 'canvas-viewport' })
    },
  })
  const host = document.createElement('div')
  document.body.appendChild(host)
  app = createApp(Host).use(getActivePinia()!).use(i18n)
  app.mount(host)
  return made!
}

describe('the canvas context', () => {
  it('runs the mount and unmount work given to it before the helpers made after it, though given after them', () => {
    const log: string[] = []
    mountContext((ctx) => {
      onMounted(() => log.push('helper mounted'))
      onBeforeUnmount(() => log.push('helper unmounting'))
      ctx.onCanvasMounted(() => log.push('canvas mounted'))
      ctx.onCanvasUnmount(() => log.push('canvas unmounting'))
    })
    expect(log).toEqual(['canvas mounted', 'helper mounted'])
    app!.unmount()
    app = null
    expect(log).toEqual(['canvas mounted', 'helper mounted', 'canvas unmounting', 'helper unmounting'])
  })

  const pointer = (type: string, buttons: number) => () =>
    document.dispatchEvent(new PointerEvent(type, { bubbles: true, buttons }))
  const steps: Record<string, () => void> = {
    down: pointer('pointerdown', 1),
    'move-held': pointer('pointermove', 1),
    'move-free': pointer('pointermove', 0),
    up: pointer('pointerup', 0),
    cancel: pointer('pointercancel', 0),
    blur: () => window.dispatchEvent(new Event('blur')),
    resize: () => window.dispatchEvent(new Event('resize')),
  }

  it.each([
    // [what, steps ("read" asks for the box), times the element is measured]
    ['no button held: every read measures', 'read read read', 3],
    ['a held press measures once, moves and all', 'down read read move-held read', 1],
    ['a release measures again', 'down read up read read', 3],
    ['a move without buttons ends the press (the release happened outside the window)', 'down read move-free read read', 3],
    ['a cancelled pointer ends the press', 'down read cancel read', 2],
    ['the window losing focus ends the press', 'down read blur read', 2],
    ['a resize during the press measures once more', 'down read resize read read', 2],
  ])('%s', (_what, script, measured) => {
    const ctx = mountContext()
    const measure = vi.spyOn(ctx.canvasRef.value!, 'getBoundingClientRect')
    for (const step of script.split(' ')) {
      if (step === 'read') ctx.getCanvasRect()
      else steps[step]!()
    }
    expect(measure).toHaveBeenCalledTimes(measured)
  })

  it('drops a timer that comes due after the canvas is gone', () => {
    vi.useFakeTimers()
    const ctx = mountContext()
    const ran: string[] = []
    ctx.later(50, () => ran.push('mounted'))
    vi.advanceTimersByTime(50)
    ctx.later(50, () => ran.push('unmounted'))
    app!.unmount()
    app = null
    vi.advanceTimersByTime(50)
    expect(ran).toEqual(['mounted'])
  })
})
