// The live physics model the worker runs: one body per slot, the links between them and a force
// simulation stepped only when the page asks. Pure and DOM-free, so it runs in a worker and in Node.

import {
  forceCollide,
  forceLink,
  forceManyBody,
  forceSimulation,
  type Force,
  type Simulation,
  type SimulationLinkDatum,
  type SimulationNodeDatum,
} from 'd3-force'

/** The start message's fields: slot centres, radii, anchor flags and link slot pairs. */
export interface PhysicsInit {
  /** Two per slot: centre x, centre y. */
  xy: Float64Array
  radius: Float64Array
  /** 1 = anchor (held where it starts), 0 = free. */
  anchor: Uint8Array
  /** Two per link: source slot, target slot. */
  links: Int32Array
}

/** The grabbed slot held at a canvas point. */
export interface PhysicsPin {
  index: number
  x: number
  y: number
}

export interface PhysicsStepInput {
  pinned: PhysicsPin | null
}

export interface PhysicsStepAnswer {
  /** Two per slot: the new centres. */
  xy: Float64Array
  resting: boolean
}

export const LINK_LENGTH = 260
export const CHARGE_STRENGTH = -400
export const CHARGE_DISTANCE_MAX = 1200
export const COLLIDE_PADDING = 4
/** Alpha is kept at this while a body is pinned, so the rest keeps following the pointer. */
export const PINNED_ALPHA = 0.3

export interface Body extends SimulationNodeDatum {
  radius: number
  anchor: boolean
}

export interface ModelLink extends SimulationLinkDatum<Body> {
  length: number
}

/**
 * The groups of slots joined by links, each of more than one slot, members in slot order and groups
 * in the order of their lowest slot. Pairs naming a slot outside 0…count−1 are ignored.
 */
export function findLinkComponents(count: number, links: ArrayLike<number>): number[][] {
  const parent = new Int32Array(count)
  for (let i = 0; i < count; i++) parent[i] = i
  const find = (i: number): number => {
    while (parent[i] !== i) {
      parent[i] = parent[parent[i]!]!
      i = parent[i]!
    }
    return i
  }
  const inRange = (i: number) => Number.isInteger(i) && i >= 0 && i < count
  for (let k = 0; k + 1 < links.length; k += 2) {
    const a = links[k]!
    const b = links[k + 1]!
    if (!inRange(a) || !inRange(b)) continue
    const ra = find(a)
    const rb = find(b)
    if (ra !== rb) parent[Math.max(ra, rb)] = Math.min(ra, rb)
  }
  const byRoot = new Map<number, number[]>()
  for (let i = 0; i < count; i++) {
    const root = find(i)
    const group = byRoot.get(root)
    if (group) group.push(i)
    else byRoot.set(root, [i])
  }
  return [...byRoot.values()].filter((g) => g.length > 1)
}

/**
 * Wraps `force` so that it cannot move any of the groups `getGroups` names as a whole: after it has
 * acted, each group's mean change of velocity is taken off every member. Charge and collision thus
 * never shift the graph, and link pulls never carry a free component off. With no groups the force
 * acts unwrapped. `getGroups` is asked on every tick.
 */
export function withDriftCorrection<N extends SimulationNodeDatum>(
  force: Force<N, undefined>,
  getGroups: () => readonly (readonly number[])[],
): Force<N, undefined> {
  let nodes: N[] = []
  let before = new Float64Array(0)
  const wrapped = ((alpha: number) => {
    const groups = getGroups()
    if (groups.length === 0) {
      force(alpha)
      return
    }
    for (let i = 0; i < nodes.length; i++) {
      before[2 * i] = nodes[i]!.vx ?? 0
      before[2 * i + 1] = nodes[i]!.vy ?? 0
    }
    force(alpha)
    for (const group of groups) {
      if (group.length === 0) continue
      let dvx = 0
      let dvy = 0
      for (const i of group) {
        dvx += (nodes[i]!.vx ?? 0) - before[2 * i]!
        dvy += (nodes[i]!.vy ?? 0) - before[2 * i + 1]!
      }
      dvx /= group.length
      dvy /= group.length
      for (const i of group) {
        const node = nodes[i]!
        node.vx = (node.vx ?? 0) - dvx
        node.vy = (node.vy ?? 0) - dvy
      }
    }
  }) as Force<N, undefined>
  wrapped.initialize = (initial: N[], random: () => number) => {
    nodes = initial
    before = new Float64Array(2 * initial.length)
    force.initialize?.(initial, random)
  }
  return wrapped
}

export interface PhysicsModel {
  readonly bodies: readonly Body[]
  readonly links: readonly ModelLink[]
  readonly simulation: Simulation<Body, ModelLink>
  step(input: PhysicsStepInput | null | undefined): PhysicsStepAnswer
}

/** A pin the model can hold: a free body and a finite point; anything else counts as no pin. */
function usablePin(bodies: readonly Body[], pin: PhysicsPin | null | undefined): PhysicsPin | null {
  if (!pin || !Number.isInteger(pin.index) || pin.index < 0 || pin.index >= bodies.length) return null
  if (!Number.isFinite(pin.x) || !Number.isFinite(pin.y)) return null
  return bodies[pin.index]!.anchor ? null : pin
}

export function createPhysicsModel(init: PhysicsInit): PhysicsModel {
  const count = Math.min(Math.floor(init.xy.length / 2), init.radius.length, init.anchor.length)
  const bodies: Body[] = []
  for (let i = 0; i < count; i++) {
    const x = init.xy[2 * i]!
    const y = init.xy[2 * i + 1]!
    const anchor = init.anchor[i] === 1
    const body: Body = { index: i, x, y, vx: 0, vy: 0, radius: init.radius[i]!, anchor }
    if (anchor) {
      body.fx = x
      body.fy = y
    }
    bodies.push(body)
  }

  const links: ModelLink[] = []
  const inRange = (i: number) => i >= 0 && i < count
  for (let k = 0; k + 1 < init.links.length; k += 2) {
    const source = init.links[k]!
    const target = init.links[k + 1]!
    if (!inRange(source) || !inRange(target) || source === target) continue
    const a = bodies[source]!
    const b = bodies[target]!
    // Anchors lie off screen and never move: a link to one keeps at least its starting length, so
    // it does not drag the visible end out of view.
    const length = a.anchor || b.anchor ? Math.max(LINK_LENGTH, Math.hypot(a.x! - b.x!, a.y! - b.y!)) : LINK_LENGTH
    links.push({ source, target, length })
  }

  const components = findLinkComponents(count, init.links)
  const free = components.filter((group) => !group.some((i) => bodies[i]!.anchor))
  const everyBody = [Array.from({ length: count }, (_, i) => i)]
  let pinned = -1
  const linkGroups = () => (pinned < 0 ? free : free.filter((group) => !group.includes(pinned)))

  const simulation = forceSimulation<Body, ModelLink>(bodies)
    .stop()
    .force(
      'link',
      withDriftCorrection(
        forceLink<Body, ModelLink>(links).distance((l) => l.length),
        linkGroups,
      ),
    )
    .force(
      'charge',
      withDriftCorrection(forceManyBody<Body>().strength(CHARGE_STRENGTH).distanceMax(CHARGE_DISTANCE_MAX), () => everyBody),
    )
    .force('collide', withDriftCorrection(forceCollide<Body>((b) => b.radius + COLLIDE_PADDING), () => everyBody))

  function step(input: PhysicsStepInput | null | undefined): PhysicsStepAnswer {
    const pin = usablePin(bodies, input?.pinned)
    const now = pin ? pin.index : -1
    if (pinned >= 0 && pinned !== now && !bodies[pinned]!.anchor) {
      bodies[pinned]!.fx = null
      bodies[pinned]!.fy = null
    }
    if (pin) {
      if (now !== pinned) simulation.alpha(Math.max(simulation.alpha(), PINNED_ALPHA))
      bodies[now]!.fx = pin.x
      bodies[now]!.fy = pin.y
    }
    pinned = now
    simulation.alphaTarget(pin ? PINNED_ALPHA : 0)
    simulation.tick()
    const xy = new Float64Array(2 * count)
    for (let i = 0; i < count; i++) {
      xy[2 * i] = bodies[i]!.x!
      xy[2 * i + 1] = bodies[i]!.y!
    }
    return { xy, resting: !pin && simulation.alpha() < simulation.alphaMin() }
  }

  return { bodies, links, simulation, step }
}
