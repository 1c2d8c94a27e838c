// Live physics: the visible bubbles settle under a force simulation in a worker while the user
// watches and pulls them. Off-screen cards linked to visible ones take part as fixed anchors. The
// page asks for one step per frame and hands the answer to the bubble canvas as `live`; the store
// is written only at rest, on a rebuild and on stop.

import { computed, shallowRef, ref, watch, type Ref, type ShallowRef, type ComputedRef } from 'vue'
import type { Edge, Node } from '../../bridge/contracts'
import type { PhysicsEngine } from './physicsEngine'
import type { PhysicsInit, PhysicsPin } from './physicsModel'

/** At most this many visible cards take part; more would not step within a frame. */
export const PHYSICS_MAX_VISIBLE = 2000

const defaultWidth = 200
const defaultHeight = 120

/** Where the simulation has the bubbles now: slot of each id, centres two per slot, step count. */
export type LivePositions = { index: ReadonlyMap<string, number>; xy: Float64Array; frame: number }

type PhysicsNode = Pick<Node, 'id' | 'canvas_x' | 'canvas_y' | 'width' | 'height'>
type PhysicsEdge = Pick<Edge, 'id' | 'source_node_id' | 'target_node_id'>

export interface PhysicsSimulationOptions {
  /** The visible cards, in the culling's order. */
  getVisibleNodes: () => readonly PhysicsNode[]
  /** The filtered nodes and edges. */
  getNodes: () => readonly PhysicsNode[]
  getEdges: () => readonly PhysicsEdge[]
  /** A card's collision radius. */
  getRadius: (id: string) => number
  /** True while physics cannot run (neighbourhood view, cards drawn as cards). */
  isBlocked: () => boolean
  updateNodePosition: (id: string, x: number, y: number) => unknown
  snap: (value: number) => number
  pushUndo: () => void
  toCanvasPoint: (clientX: number, clientY: number) => { x: number; y: number }
  requestFrame: (callback: () => void) => number
  cancelFrame: (id: number) => void
  createEngine: (init: PhysicsInit) => PhysicsEngine | Promise<PhysicsEngine>
  getLayoutVersion: () => number
  getGraphKey: () => string
}

interface Slot {
  id: string
  width: number
  height: number
  storedX: number
  storedY: number
  anchor: boolean
}

/**
 * The filtered nodes' ids, "|", the filtered edges' ids: any card or edge added, removed or
 * reordered changes it.
 */
export function computeGraphKey(nodes: readonly { id: string }[], edges: readonly { id: string }[]): string {
  return `${nodes.map((n) => n.id).join(',')}|${edges.map((e) => e.id).join(',')}`
}

export interface PhysicsSimulation {
  active: Ref<boolean>
  running: Ref<boolean>
  available: ComputedRef<boolean>
  live: ShallowRef<LivePositions | null>
  start(): Promise<void>
  stop(): void
  toggle(): Promise<void>
  grab(id: string, point: { x: number; y: number }): void
  moveGrabbed(point: { x: number; y: number }): void
  release(): void
  grabWithPointer(event: PointerEvent, id: string): void
}

export function usePhysicsSimulation(options: PhysicsSimulationOptions): PhysicsSimulation {
  const active = ref(false)
  const running = ref(false)
  const live = shallowRef<LivePositions | null>(null)
  const available = computed(() => !options.isBlocked() && options.getVisibleNodes().length <= PHYSICS_MAX_VISIBLE)

  let engine: PhysicsEngine | null = null
  let slots: Slot[] = []
  let pin: PhysicsPin | null = null
  let generation = 0
  let outstanding = false
  let frameRequest: number | null = null
  let lastOwnWrite = 0

  async function build(): Promise<boolean> {
    const visible = options.getVisibleNodes()
    const nodes = options.getNodes()
    const visibleIds = new Set(visible.map((n) => n.id))
    const touching = options.getEdges().filter((e) => visibleIds.has(e.source_node_id) || visibleIds.has(e.target_node_id))
    const ends = new Set<string>()
    for (const e of touching) {
      ends.add(e.source_node_id)
      ends.add(e.target_node_id)
    }
    const anchors = nodes.filter((n) => !visibleIds.has(n.id) && ends.has(n.id))
    const members = [...visible.map((n) => ({ node: n, anchor: false })), ...anchors.map((n) => ({ node: n, anchor: true }))]

    const count = members.length
    const xy = new Float64Array(2 * count)
    const radius = new Float64Array(count)
    const anchor = new Uint8Array(count)
    const index = new Map<string, number>()
    const built: Slot[] = []
    members.forEach(({ node, anchor: isAnchor }, i) => {
      const width = node.width || defaultWidth
      const height = node.height || defaultHeight
      xy[2 * i] = node.canvas_x + width / 2
      xy[2 * i + 1] = node.canvas_y + height / 2
      radius[i] = options.getRadius(node.id)
      anchor[i] = isAnchor ? 1 : 0
      index.set(node.id, i)
      built.push({ id: node.id, width, height, storedX: node.canvas_x, storedY: node.canvas_y, anchor: isAnchor })
    })
    const pairs: number[] = []
    for (const e of touching) {
      const s = index.get(e.source_node_id)
      const t = index.get(e.target_node_id)
      if (s !== undefined && t !== undefined && s !== t) pairs.push(s, t)
    }

    const mine = ++generation
    let made: PhysicsEngine
    try {
      made = await options.createEngine({ xy: xy.slice(), radius, anchor, links: Int32Array.from(pairs) })
    } catch (e) {
      console.error('[Physics] Could not start the simulation:', e)
      // A rebuild has written back already; without an engine the mode would wait forever.
      if (generation === mine) end(false)
      return false
    }
    if (generation !== mine) {
      made.dispose()
      return false
    }
    if (engine && engine !== made) engine.dispose()
    engine = made
    slots = built
    live.value = { index, xy, frame: 0 }
    return true
  }

  function scheduleFrame(): void {
    running.value = true
    if (frameRequest === null) frameRequest = options.requestFrame(onFrame)
  }

  function onFrame(): void {
    frameRequest = null
    if (!engine || !active.value || outstanding) return
    outstanding = true
    const mine = generation
    engine.step({ pinned: pin ? { ...pin } : null }).then((answer) => {
      // A late answer of an engine that has been replaced or stopped: the outstanding mark now
      // belongs to the new engine's step, if any, and must stay.
      if (generation !== mine) return
      outstanding = false
      const current = live.value
      if (!current) return
      live.value = { index: current.index, xy: answer.xy, frame: current.frame + 1 }
      if (answer.resting && !pin) {
        running.value = false
        writeBack()
      } else {
        scheduleFrame()
      }
    })
  }

  function writeBack(): void {
    const current = live.value
    if (current && slots.length > 0) {
      const present = new Set(options.getNodes().map((n) => n.id))
      slots.forEach((slot, i) => {
        if (slot.anchor || !present.has(slot.id)) return
        const x = options.snap(current.xy[2 * i]! - slot.width / 2)
        const y = options.snap(current.xy[2 * i + 1]! - slot.height / 2)
        if (x === slot.storedX && y === slot.storedY) return
        options.updateNodePosition(slot.id, x, y)
        slot.storedX = x
        slot.storedY = y
      })
    }
    lastOwnWrite = options.getLayoutVersion()
  }

  async function start(): Promise<void> {
    if (active.value || !available.value) return
    options.pushUndo()
    lastOwnWrite = options.getLayoutVersion()
    const mine = generation + 1
    if (!(await build()) || generation !== mine) return
    active.value = true
    scheduleFrame()
  }

  function end(write: boolean): void {
    if (!active.value) return
    if (frameRequest !== null) {
      options.cancelFrame(frameRequest)
      frameRequest = null
    }
    if (write) writeBack()
    generation++
    engine?.dispose()
    engine = null
    outstanding = false
    pin = null
    running.value = false
    active.value = false
    live.value = null
    slots = []
  }

  const stop = (): void => end(true)

  async function rebuild(): Promise<void> {
    if (options.isBlocked() || options.getVisibleNodes().length > PHYSICS_MAX_VISIBLE) {
      stop()
      return
    }
    const held = pin ? { id: slots[pin.index]?.id, x: pin.x, y: pin.y } : null
    writeBack()
    engine?.dispose()
    engine = null
    outstanding = false
    pin = null
    if (!(await build())) return
    if (held?.id !== undefined) {
      const i = live.value?.index.get(held.id)
      if (i !== undefined && !slots[i]!.anchor) pin = { index: i, x: held.x, y: held.y }
    }
    scheduleFrame()
  }

  // Evaluated only while the mode is on: the key joins every id of the graph.
  watch(
    () => (active.value ? ([options.getLayoutVersion(), options.getGraphKey()] as const) : null),
    (now, before) => {
      if (!now || !before || !active.value) return
      if (now[1] !== before[1]) void rebuild()
      else if (now[0] !== lastOwnWrite) end(false)
    },
  )

  async function toggle(): Promise<void> {
    if (active.value) stop()
    else await start()
  }

  function grab(id: string, point: { x: number; y: number }): void {
    if (!active.value) return
    const i = live.value?.index.get(id)
    if (i === undefined || slots[i]?.anchor !== false) return
    pin = { index: i, x: point.x, y: point.y }
    scheduleFrame()
  }

  function moveGrabbed(point: { x: number; y: number }): void {
    if (!pin) return
    pin = { index: pin.index, x: point.x, y: point.y }
    scheduleFrame()
  }

  function release(): void {
    if (!pin) return
    pin = null
    scheduleFrame()
  }

  function grabWithPointer(event: PointerEvent, id: string): void {
    event.stopPropagation()
    // A secondary press opens the context menu; its release may never come back as a pointerup.
    if (event.button !== 0) return
    grab(id, options.toCanvasPoint(event.clientX, event.clientY))
    const onMove = (e: PointerEvent) => moveGrabbed(options.toCanvasPoint(e.clientX, e.clientY))
    const onUp = () => {
      release()
      window.removeEventListener('pointermove', onMove)
      window.removeEventListener('pointerup', onUp)
      window.removeEventListener('pointercancel', onUp)
    }
    window.addEventListener('pointermove', onMove)
    window.addEventListener('pointerup', onUp)
    window.addEventListener('pointercancel', onUp)
  }

  return {
    active,
    running,
    available,
    live,
    start,
    stop,
    toggle,
    grab,
    moveGrabbed,
    release,
    grabWithPointer,
  }
}
