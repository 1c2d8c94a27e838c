import { afterEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref, shallowRef, type EffectScope } from 'vue'
import type { PhysicsEngine } from '../../../src/canvas/layout/physicsEngine'
import type { PhysicsInit, PhysicsStepAnswer, PhysicsStepInput } from '../../../src/canvas/layout/physicsModel'
import { computeGraphKey, usePhysicsSimulation, type PhysicsSimulationOptions } from '../../../src/canvas/layout/usePhysicsSimulation'
import { loadCanvasStore } from '../canvasHarness'

interface Card {
  id: string
  canvas_x: number
  canvas_y: number
  width: number
  height: number
}
interface Link {
  id: string
  source_node_id: string
  target_node_id: string
}

/** An engine whose steps the test answers, one by one. */
class FakeEngine implements PhysicsEngine {
  readonly steps: { input: PhysicsStepInput; resolve: (a: PhysicsStepAnswer) => void }[] = []
  disposed = false
  constructor(readonly init: PhysicsInit) {}
  step(input: PhysicsStepInput): Promise<PhysicsStepAnswer> {
    return new Promise((resolve) => this.steps.push({ input, resolve }))
  }
  dispose(): void {
    this.disposed = true
  }
  /** Answers the oldest unanswered step with centres `xy` (default: the starting centres). */
  answer(resting = false, xy: ArrayLike<number> = this.init.xy): void {
    const next = this.steps.find((s) => !('answered' in s))
    if (!next) throw new Error('no step to answer')
    Object.assign(next, { answered: true })
    next.resolve({ xy: Float64Array.from(xy), resting })
  }
  get unanswered(): number {
    return this.steps.filter((s) => !('answered' in s)).length
  }
}

const card = (id: string, x: number, y: number, width = 200, height = 120): Card => ({ id, canvas_x: x, canvas_y: y, width, height })
const link = (id: string, s: string, t: string): Link => ({ id, source_node_id: s, target_node_id: t })

// b and a on screen, c off screen but linked to b (an anchor), d off screen and linked only to c.
const fixture = () => {
  const cards = [card('a', 0, 0), card('b', 400, 0, 0, 0), card('c', 5000, 0), card('d', 9000, 0)]
  const byId = new Map(cards.map((c) => [c.id, c]))
  return {
    cards,
    visible: [byId.get('b')!, byId.get('a')!],
    links: [link('e1', 'a', 'b'), link('e2', 'b', 'c'), link('e3', 'c', 'd'), link('e4', 'b', 'a'), link('e5', 'a', 'a')],
  }
}

let scope: EffectScope | null = null
afterEach(() => {
  scope?.stop()
  scope = null
})

function setup(start = fixture(), radius: Record<string, number> = { a: 10, b: 20, c: 30, d: 40 }) {
  const nodes = shallowRef<Card[]>(start.cards)
  const edges = shallowRef<Link[]>(start.links)
  const visible = shallowRef<Card[]>(start.visible)
  const blocked = ref(false)
  const gridLock = ref(false)
  const version = ref(0)
  const engines: FakeEngine[] = []
  const writes: [string, number, number][] = []
  const pushUndo = vi.fn()
  const failing = { engine: false }
  let frameId = 0
  const frames = new Map<number, () => void>()
  const options: PhysicsSimulationOptions = {
    getVisibleNodes: () => visible.value,
    getNodes: () => nodes.value,
    getEdges: () => edges.value,
    getRadius: (id) => radius[id] ?? 1,
    isBlocked: () => blocked.value,
    // As the nodes store does: the record changes and the layout version goes up.
    updateNodePosition: (id, x, y) => {
      const node = nodes.value.find((n) => n.id === id)!
      node.canvas_x = x
      node.canvas_y = y
      version.value++
      writes.push([id, x, y])
    },
    snap: (v) => (gridLock.value ? Math.round(v / 20) * 20 : v),
    pushUndo,
    toCanvasPoint: (x, y) => ({ x: x * 2, y: y * 2 }),
    requestFrame: (cb) => {
      frames.set(++frameId, cb)
      return frameId
    },
    cancelFrame: (id) => frames.delete(id),
    createEngine: (init) => {
      if (failing.engine) throw new Error('no worker')
      const engine = new FakeEngine(init)
      engines.push(engine)
      return engine
    },
    getLayoutVersion: () => version.value,
    getGraphKey: () => computeGraphKey(nodes.value, edges.value),
  }
  scope = effectScope()
  const physics = scope.run(() => usePhysicsSimulation(options))!
  /** Runs the frames requested so far; returns how many. */
  const frame = () => {
    const due = [...frames.values()]
    frames.clear()
    for (const cb of due) cb()
    return due.length
  }
  const engine = () => engines[engines.length - 1]!
  return { physics, nodes, edges, visible, blocked, gridLock, version, engines, engine, writes, pushUndo, frame, frames, failing }
}

/** Lets answers and the store watchers run. */
const flush = async () => {
  for (let i = 0; i < 3; i++) await nextTick()
}

/** Answers `count` steps, one per frame. */
async function stepFrames(t: ReturnType<typeof setup>, count: number, xy?: ArrayLike<number>) {
  for (let i = 0; i < count; i++) {
    t.frame()
    t.engine().answer(false, xy)
    await flush()
  }
}

describe('availability', () => {
  it.each([
    ['2000 visible cards', 2000, false, true],
    ['2001 visible cards', 2001, false, false],
    ['the view blocked (neighbourhood, or cards drawn as cards)', 10, true, false],
  ])('with %s: available %s', async (_, count, isBlocked, expected) => {
    const cards = Array.from({ length: count }, (_, i) => card(`n${i}`, i * 10, 0))
    const t = setup({ cards, visible: cards, links: [] })
    t.blocked.value = isBlocked
    expect(t.physics.available.value).toBe(expected)
    await t.physics.start()
    expect(t.physics.active.value).toBe(expected)
    expect(t.pushUndo).toHaveBeenCalledTimes(expected ? 1 : 0)
    expect(t.engines).toHaveLength(expected ? 1 : 0)
  })
})

describe('start', () => {
  it('records one undo entry and starts an engine with the visible cards, then the anchors', async () => {
    const t = setup()
    await t.physics.start()
    await t.physics.start()
    expect(t.pushUndo).toHaveBeenCalledTimes(1)
    expect(t.engines).toHaveLength(1)
    const { init } = t.engine()
    // b has no size: 200 × 120 by default. d is linked only to an anchor and stays out.
    expect([...init.xy]).toEqual([500, 60, 100, 60, 5100, 60])
    expect([...init.radius]).toEqual([20, 10, 30])
    expect([...init.anchor]).toEqual([0, 0, 1])
    // a-b, b-c and b-a again; the self-link is left out.
    expect([...init.links]).toEqual([1, 0, 0, 2, 0, 1])
    expect(t.physics.live.value).toMatchObject({ frame: 0, index: new Map([['b', 0], ['a', 1], ['c', 2]]) })
    expect(t.physics.running.value).toBe(true)
  })
})

describe('toggle', () => {
  it('starts the mode, and stops it writing back what was drawn', async () => {
    const t = setup()
    await t.physics.toggle()
    expect(t.physics.active.value).toBe(true)
    await stepFrames(t, 1, [530, 60, 90, 70, 5100, 60])
    t.frame()
    await t.physics.toggle()
    expect(t.writes).toEqual([['b', 430, 0], ['a', -10, 10]])
    expect(t.engine().disposed).toBe(true)
    expect([t.physics.active.value, t.physics.running.value, t.physics.live.value]).toEqual([false, false, null])
    expect(t.frames.size).toBe(0)
  })
})

describe('the frame loop', () => {
  it('keeps one step outstanding however many frames pass', async () => {
    const t = setup()
    await t.physics.start()
    t.frame()
    expect(t.engine().steps).toHaveLength(1)
    // Pointer moves ask for frames; the step is still out, so they send nothing.
    t.physics.grab('a', { x: 1, y: 1 })
    t.physics.moveGrabbed({ x: 2, y: 2 })
    for (let i = 0; i < 5; i++) t.frame()
    expect(t.engine().steps).toHaveLength(1)
    t.engine().answer()
    await flush()
    expect(t.frames.size).toBe(1)
    t.frame()
    expect(t.engine().steps).toHaveLength(2)
    expect(t.engine().steps[1]!.input).toEqual({ pinned: { index: 1, x: 2, y: 2 } })
  })

  it('replaces live whole each frame and writes to the store only at rest', async () => {
    const t = setup()
    await t.physics.start()
    const seen = [t.physics.live.value]
    const moved = [510, 70, 100, 60, 5100, 60]
    for (let i = 0; i < 4; i++) {
      await stepFrames(t, 1, moved)
      seen.push(t.physics.live.value)
    }
    expect(new Set(seen).size).toBe(5)
    expect(seen.map((l) => l!.frame)).toEqual([0, 1, 2, 3, 4])
    expect(t.writes).toEqual([])
    expect(t.physics.running.value).toBe(true)

    t.frame()
    t.engine().answer(true, [510.5, 70.25, 100, 60, 7000, 60])
    await flush()
    // a did not move and the anchor c is never written; b unrounded.
    expect(t.writes).toEqual([['b', 410.5, 10.25]])
    expect(t.physics.running.value).toBe(false)
    expect(t.physics.active.value).toBe(true)
    expect(t.frames.size).toBe(0)
    // Its own write did not look like a change from elsewhere.
    await flush()
    expect(t.physics.active.value).toBe(true)
  })

  it('does not rest while a card is held, and a grab after rest runs it again', async () => {
    const t = setup()
    await t.physics.start()
    t.physics.grab('b', { x: 900, y: 900 })
    t.frame()
    t.engine().answer(true)
    await flush()
    expect(t.writes).toEqual([])
    expect(t.frames.size).toBe(1)
    t.physics.release()
    t.frame()
    expect(t.engine().steps[1]!.input.pinned).toBeNull()
    t.engine().answer(true, [600, 160, 100, 60, 5100, 60])
    await flush()
    expect(t.writes).toEqual([['b', 500, 100]])

    t.physics.grab('a', { x: 3, y: 4 })
    expect(t.physics.running.value).toBe(true)
    t.frame()
    expect(t.engine().steps[2]!.input.pinned).toEqual({ index: 1, x: 3, y: 4 })
  })

  it.each([
    [true, [['b', 420, 20]]],
    [false, [['b', 413.75, 29.25]]],
  ])('with the grid lock %s writes %j', async (lock, expected) => {
    const t = setup()
    t.gridLock.value = lock
    await t.physics.start()
    t.frame()
    t.engine().answer(true, [513.75, 89.25, 100, 60, 5100, 60])
    await flush()
    expect(t.writes).toEqual(expected)
  })
})

describe('late answers', () => {
  it('are dropped after a stop', async () => {
    const t = setup()
    await t.physics.start()
    t.frame()
    const old = t.engine()
    t.physics.stop()
    expect(old.disposed).toBe(true)
    expect(t.physics.live.value).toBeNull()
    old.answer(true, [999, 999, 999, 999, 999, 999])
    await flush()
    expect(t.writes).toEqual([])
    expect(t.physics.live.value).toBeNull()
    expect(t.frames.size).toBe(0)
  })

  it("are dropped after a rebuild and do not free the new engine's step", async () => {
    const t = setup()
    await t.physics.start()
    t.frame()
    const old = t.engine()
    t.edges.value = [...t.edges.value, link('e6', 'a', 'd')]
    await flush()
    const fresh = t.engine()
    expect(fresh).not.toBe(old)
    expect(old.disposed).toBe(true)
    t.frame()
    expect(fresh.steps).toHaveLength(1)

    old.answer(false, [999, 999, 999, 999, 999, 999])
    await flush()
    expect(t.physics.live.value!.frame).toBe(0)
    // Had the late answer cleared the mark, this frame would send a second step.
    t.physics.grab('a', { x: 0, y: 0 })
    t.frame()
    expect(fresh.steps).toHaveLength(1)
  })
})

describe('changes from elsewhere', () => {
  it('an undo (a layout version change) while running stops without writing', async () => {
    const t = setup()
    await t.physics.start()
    await stepFrames(t, 2, [700, 300, 100, 60, 5100, 60])
    const engine = t.engine()
    t.nodes.value[0]!.canvas_x = -50
    t.version.value++
    await flush()
    expect(t.physics.active.value).toBe(false)
    expect(t.physics.live.value).toBeNull()
    expect(engine.disposed).toBe(true)
    expect(t.writes).toEqual([])
    expect(t.nodes.value[0]!.canvas_x).toBe(-50)
  })

  it.each([
    ['more than 2000 visible cards', (t: ReturnType<typeof setup>) => {
      t.visible.value = Array.from({ length: 2001 }, (_, i) => card(`v${i}`, 0, 0))
      t.nodes.value = [...t.nodes.value, card('v0', 0, 0)]
    }],
    ['the view blocked', (t: ReturnType<typeof setup>) => {
      t.blocked.value = true
      t.edges.value = t.edges.value.slice(1)
    }],
  ])('a rebuild with %s stops, writing back', async (_, change) => {
    const t = setup()
    await t.physics.start()
    await stepFrames(t, 1, [520, 80, 100, 60, 5100, 60])
    const engine = t.engine()
    change(t)
    await flush()
    expect(t.physics.active.value).toBe(false)
    expect(engine.disposed).toBe(true)
    expect(t.engines).toHaveLength(1)
    expect(t.writes).toEqual([['b', 420, 20]])
  })

  it('a created card rebuilds with it and keeps the grabbed card at the pointer', async () => {
    const t = setup()
    await t.physics.start()
    t.physics.grab('a', { x: 40, y: 50 })
    await stepFrames(t, 1, [530, 60, 40, 50, 5100, 60])
    expect(t.writes).toEqual([])

    const created = card('new', 200, 300)
    t.nodes.value = [...t.nodes.value, created]
    t.visible.value = [...t.visible.value, created]
    await flush()
    // The rebuild wrote what was drawn, then started from there.
    expect(t.writes).toEqual([['b', 430, 0], ['a', -60, -10]])
    expect(t.engines).toHaveLength(2)
    expect([...t.engine().init.xy]).toEqual([530, 60, 40, 50, 300, 360, 5100, 60])
    t.frame()
    expect(t.engine().steps[0]!.input.pinned).toEqual({ index: 1, x: 40, y: 50 })
  })
})

describe('an engine that cannot start', () => {
  it('leaves the mode off on start, and ends it on a rebuild after writing back', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    const t = setup()
    t.failing.engine = true
    await t.physics.start()
    expect(t.physics.active.value).toBe(false)

    t.failing.engine = false
    await t.physics.start()
    await stepFrames(t, 1, [520, 80, 100, 60, 5100, 60])
    t.failing.engine = true
    t.edges.value = t.edges.value.slice(1)
    await flush()
    expect(t.writes).toEqual([['b', 420, 20]])
    expect(t.physics.active.value).toBe(false)
    expect(t.physics.running.value).toBe(false)
    expect(logged).toHaveBeenCalledTimes(2)
  })
})

describe('grabbing', () => {
  it.each([
    ['an anchor', 'c'],
    ['a card outside the simulation', 'd'],
  ])('grabbing %s does nothing', async (_, id) => {
    const t = setup()
    await t.physics.start()
    t.frame()
    t.engine().answer(true)
    await flush()
    t.physics.grab(id, { x: 1, y: 2 })
    expect(t.frames.size).toBe(0)
    expect(t.physics.running.value).toBe(false)
  })

  it('does nothing while the mode is off', () => {
    const t = setup()
    t.physics.grab('a', { x: 1, y: 2 })
    expect(t.frames.size).toBe(0)
  })

  it('grabWithPointer holds the card at the pointer until the pointer is up, then lets go of the window', async () => {
    const t = setup()
    await t.physics.start()
    const press = new PointerEvent('pointerdown', { clientX: 10, clientY: 20 })
    const stopped = vi.spyOn(press, 'stopPropagation')
    t.physics.grabWithPointer(press, 'b')
    expect(stopped).toHaveBeenCalled()
    const sent = async () => {
      t.frame()
      const last = t.engine().steps.at(-1)!
      t.engine().answer()
      await flush()
      return last.input.pinned
    }
    expect(await sent()).toEqual({ index: 0, x: 20, y: 40 })
    window.dispatchEvent(new PointerEvent('pointermove', { clientX: 15, clientY: 25 }))
    expect(await sent()).toEqual({ index: 0, x: 30, y: 50 })
    window.dispatchEvent(new PointerEvent('pointerup'))
    expect(await sent()).toBeNull()
    window.dispatchEvent(new PointerEvent('pointermove', { clientX: 99, clientY: 99 }))
    expect(await sent()).toBeNull()
  })
})

describe('computeGraphKey', () => {
  const n = (...ids: string[]) => ids.map((id) => ({ id }))
  it.each([
    ['the same lists', n('a', 'b'), n('e'), 'a,b|e', true],
    ['nodes reordered', n('b', 'a'), n('e'), 'b,a|e', false],
    ['an edge added', n('a', 'b'), n('e', 'f'), 'a,b|e,f', false],
    ['an id moved from the nodes to the edges', n('a'), n('b', 'e'), 'a|b,e', false],
  ])('%s', (_, nodes, edges, key, same) => {
    expect(computeGraphKey(nodes, edges)).toBe(key)
    expect(computeGraphKey(nodes, edges) === computeGraphKey(n('a', 'b'), n('e'))).toBe(same)
  })
})

describe('with the nodes store', () => {
  it('stores the resting positions once, with update_node_position, and keeps running after its own writes', async () => {
    const { native, store } = await loadCanvasStore((native) => {
      native.addNode({ title: 'One', canvas_x: 0, canvas_y: 0 })
      native.addNode({ title: 'Two', canvas_x: 300, canvas_y: 0 })
    })
    const [one, two] = store.filteredNodes
    const engines: FakeEngine[] = []
    const frames: (() => void)[] = []
    scope = effectScope()
    const physics = scope.run(() =>
      usePhysicsSimulation({
        getVisibleNodes: () => store.filteredNodes,
        getNodes: () => store.filteredNodes,
        getEdges: () => store.filteredEdges,
        getRadius: () => 14,
        isBlocked: () => false,
        updateNodePosition: (id, x, y) => store.updateNodePosition(id, x, y),
        snap: (v) => v,
        pushUndo: () => {},
        toCanvasPoint: (x, y) => ({ x, y }),
        requestFrame: (cb) => frames.push(cb),
        cancelFrame: () => {},
        createEngine: (init) => {
          engines.push(new FakeEngine(init))
          return engines[engines.length - 1]!
        },
        getLayoutVersion: () => store.nodeLayoutVersion,
        getGraphKey: () => computeGraphKey(store.filteredNodes, store.filteredEdges),
      }),
    )!
    await physics.start()
    for (let i = 0; i < 3; i++) {
      frames.shift()!()
      engines[0]!.answer(i === 2, [50.5, 70, 420, 60])
      await flush()
    }
    expect(native.callsOf('update_node_position')).toEqual([{ id: one!.id, x: -49.5, y: 10 }, { id: two!.id, x: 320, y: 0 }])
    expect([store.getNode(one!.id)!.canvas_x, store.getNode(two!.id)!.canvas_y]).toEqual([-49.5, 0])
    expect(physics.active.value).toBe(true)
    physics.stop()
    expect(native.callsOf('update_node_position')).toHaveLength(2)
  })
})
