import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createApp, defineComponent, h, nextTick } from 'vue'
import EdgeHandles from '../../src/shell/EdgeHandles.vue'
import {
  createEdgeDetector,
  edgeZone,
  leftEdgeThreshold,
  rightEdgeThreshold,
  useEdgeStepping,
  useFullscreen,
} from '../../src/shell/edgeStepping'

describe('edgeZone', () => {
  it.each([
    [1000, 350, 650, 300],
    [300, 90, 210, 120],
    [2000, 840, 1160, 320],
    [100, 0, 100, 100],
    [0, 0, 0, 0],
  ])('an edge of %d px: %d to %d', (length, start, end, size) => {
    expect(edgeZone(length)).toEqual({ start, end, size })
  })
})

describe('edge detector', () => {
  // Window 1000 × 1000: the zone runs from 350 to 650. "m" moves, "l" leaves the window,
  // "off"/"on" switch stepping, "t" sets the right threshold.
  type Step = ['m' | 'l', number, number] | ['off'] | ['on'] | ['t', number]
  function run(steps: Step[]): string[] {
    const fired: string[] = []
    let on = true
    let right = 12
    const detector = createEdgeDetector({
      threshold: 12,
      rightThreshold: () => right,
      stepRight: () => fired.push('R'),
      stepLeft: () => fired.push('L'),
      enabled: () => on,
    })
    for (const s of steps) {
      if (s[0] === 'm') detector.onPointer(s[1], s[2], 1000, 1000)
      else if (s[0] === 'l') detector.onPointerLeave(s[1], s[2], 1000, 1000)
      else if (s[0] === 't') right = s[1]
      else on = s[0] === 'on'
    }
    return fired
  }

  it.each<[string, Step[], string[]]>([
    ['holding at the right edge fires once', [['m', 995, 500], ['m', 999, 500], ['m', 1000, 500]], ['R']],
    ['20 px away and back fires again', [['m', 995, 500], ['m', 975, 500], ['m', 995, 500]], ['R', 'R']],
    ['along the edge out of the zone and back fires again', [['m', 995, 500], ['m', 995, 700], ['m', 995, 500]], ['R', 'R']],
    ['the left edge likewise', [['m', 5, 500], ['m', 0, 500], ['m', 30, 500], ['m', 12, 500]], ['L', 'L']],
    ['outside the zone nothing', [['m', 999, 100], ['m', 0, 900]], []],
    ['threshold and zone bounds are inclusive', [['m', 988, 350], ['m', 987, 500], ['m', 988, 650], ['m', 988, 651]], ['R', 'R']],
    ['a finer threshold is read at each move', [['t', 3], ['m', 990, 500], ['m', 997, 500]], ['R']],
    ['outside fullscreen nothing fires', [['off'], ['m', 995, 500], ['l', 995, 500], ['m', 5, 500]], []],
    ['entering fullscreen at the edge fires on the next move', [['m', 995, 500], ['off'], ['m', 995, 500], ['on'], ['m', 995, 500]], ['R', 'R']],
    ['leaving within 40 px of the right edge', [['l', 960, 500]], ['R']],
    ['leaving 41 px from an edge, or outside the zone', [['l', 959, 500], ['l', 41, 500], ['l', 999, 300]], []],
    ['leaving within 40 px of the left edge', [['l', 40, 500]], ['L']],
    ['leaving after a step does not repeat it', [['m', 995, 500], ['l', 995, 500]], ['R']],
    ['leaving does not re-arm', [['l', 980, 500], ['l', 980, 500], ['m', 900, 500], ['l', 980, 500]], ['R', 'R']],
  ])('%s', (_, steps, fired) => {
    expect(run(steps)).toEqual(fired)
  })

  it.each([
    [{ panel: false, reader: false, strip: false }, 12, 12],
    [{ panel: true, reader: false, strip: false }, 3, 3],
    [{ panel: false, reader: true, strip: false }, 3, 3],
    [{ panel: false, reader: false, strip: true }, 12, 3],
  ])('shell thresholds with %j: right %d, left %d', (open, right, left) => {
    expect(rightEdgeThreshold(open)).toBe(right)
    expect(leftEdgeThreshold(open)).toBe(left)
  })
})

// A stand-in for the shell's injected object: only the window's fullscreen query is answered,
// by a function each test sets.
let answer: () => Promise<unknown> = async () => false
const asked: string[] = []
function installShell(): void {
  Reflect.set(window, '__KAVEX__', {
    invoke: (cmd: string) => {
      asked.push(cmd)
      return cmd === 'plugin:window|is_fullscreen' ? answer() : Promise.reject(`Command ${cmd} not found`)
    },
    listen: async () => () => {},
    openWithSystem: async () => {},
    createChannel: (onmessage: unknown) => ({ id: 1, onmessage }),
  })
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve()
  await nextTick()
}

function mountWith<T>(setup: () => T): { value: T; unmount: () => void } {
  let value!: T
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp(defineComponent({ setup: () => { value = setup(); return () => null } }))
  app.mount(host)
  return { value, unmount: () => { app.unmount(); host.remove() } }
}

function setWindowSize(width: number, height: number): void {
  Object.defineProperty(window, 'innerWidth', { configurable: true, writable: true, value: width })
  Object.defineProperty(window, 'innerHeight', { configurable: true, writable: true, value: height })
}

beforeEach(() => {
  asked.length = 0
  answer = async () => false
  installShell()
  setWindowSize(1000, 1000)
})

afterEach(() => {
  Reflect.deleteProperty(window, '__KAVEX__')
  Reflect.deleteProperty(document, 'fullscreenElement')
})

describe('useFullscreen', () => {
  it('asks the shell window on mount, and keeps only the latest answer', async () => {
    const { value: fs, unmount } = mountWith(useFullscreen)
    await flush()
    expect(asked).toEqual(['plugin:window|is_fullscreen'])
    expect(fs.isFullscreen.value).toBe(false)

    const pending: ((v: boolean) => void)[] = []
    answer = () => new Promise((resolve) => pending.push(resolve))
    const first = fs.read()
    const second = fs.read()
    pending[1]!(true)
    await second
    pending[0]!(false)
    await first
    expect(fs.isFullscreen.value).toBe(true)

    answer = () => Promise.reject('no window')
    window.dispatchEvent(new Event('resize'))
    await flush()
    expect(fs.isFullscreen.value).toBe(false)

    unmount()
    answer = async () => true
    window.dispatchEvent(new Event('resize'))
    await flush()
    expect(fs.isFullscreen.value).toBe(false)
  })

  it('outside the shell follows the document fullscreen element', async () => {
    Reflect.deleteProperty(window, '__KAVEX__')
    const { value: fs, unmount } = mountWith(useFullscreen)
    await flush()
    Object.defineProperty(document, 'fullscreenElement', { configurable: true, get: () => document.body })
    document.dispatchEvent(new Event('fullscreenchange'))
    await flush()
    expect(fs.isFullscreen.value).toBe(true)
    expect(asked).toEqual([])
    unmount()
  })
})

describe('useEdgeStepping', () => {
  const at = (type: string, x: number, y: number, init: PointerEventInit = {}) =>
    new PointerEvent(type, { clientX: x, clientY: y, pointerType: 'mouse', ...init })

  it('steps only in fullscreen, only for the mouse, and on leaving only out of the window', async () => {
    const fired: string[] = []
    const { value: stepping, unmount } = mountWith(() =>
      useEdgeStepping({ stepRight: () => fired.push('R'), stepLeft: () => fired.push('L') }),
    )
    await flush()
    stepping.onEdgePointerMove(at('pointermove', 999, 500))
    expect(fired).toEqual([])

    answer = async () => true
    window.dispatchEvent(new Event('resize'))
    await flush()
    expect(stepping.isFullscreen.value).toBe(true)
    for (const pointerType of ['pen', 'touch']) {
      stepping.onEdgePointerMove(at('pointermove', 999, 500, { pointerType }))
      stepping.onEdgePointerOut(at('pointerout', 999, 500, { pointerType }))
    }
    expect(fired).toEqual([])
    stepping.onEdgePointerMove(at('pointermove', 999, 500))
    stepping.onEdgePointerMove(at('pointermove', 2, 500, { pointerType: '' }))
    stepping.onEdgePointerOut(at('pointerout', 20, 500, { relatedTarget: document.body }))
    stepping.onEdgePointerMove(at('pointermove', 500, 500))
    stepping.onEdgePointerOut(at('pointerout', 20, 500, { relatedTarget: document.body }))
    stepping.onEdgePointerOut(at('pointerout', 20, 500))
    expect(fired).toEqual(['R', 'L', 'L'])
    unmount()
  })
})

describe('EdgeHandles', () => {
  it.each([
    [300, '90px', '120px'],
    [2000, '840px', '320px'],
    [100, '0px', '100px'],
  ])('in a window %d px high: top %s, height %s, only in fullscreen', async (height, top, size) => {
    const host = document.createElement('div')
    document.body.appendChild(host)
    const app = createApp(EdgeHandles)
    app.mount(host)
    await flush()
    expect(host.querySelector('.edge-handles')).toBeNull()

    answer = async () => true
    setWindowSize(1000, height)
    window.dispatchEvent(new Event('resize'))
    await flush()
    const layer = host.querySelector('.edge-handles')!
    expect(layer.getAttribute('aria-hidden')).toBe('true')
    const bars = [...layer.children] as HTMLElement[]
    expect(bars.map((b) => [b.className, b.style.top, b.style.height])).toEqual([
      ['edge-handle left', top, size],
      ['edge-handle right', top, size],
    ])
    app.unmount()
    host.remove()
  })
})
