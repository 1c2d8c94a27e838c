// @vitest-environment node
import { forceCollide, forceLink, forceManyBody, forceSimulation, type Force, type SimulationNodeDatum } from 'd3-force'
import { describe, expect, it, vi } from 'vitest'
import {
  CHARGE_DISTANCE_MAX,
  CHARGE_STRENGTH,
  COLLIDE_PADDING,
  LINK_LENGTH,
  createPhysicsModel,
  findLinkComponents,
  withDriftCorrection,
  type PhysicsInit,
} from '../../../src/canvas/layout/physicsModel'

// The shared set-up clears local storage before each test; Node has none.
vi.stubGlobal('localStorage', { clear() {} })

interface Fixture {
  centres: [number, number][]
  anchors?: number[]
  links: [number, number][]
  radius?: number
}

function init({ centres, anchors = [], links, radius = 20 }: Fixture): PhysicsInit {
  return {
    xy: Float64Array.from(centres.flat()),
    radius: new Float64Array(centres.length).fill(radius),
    anchor: Uint8Array.from(centres.map((_, i) => (anchors.includes(i) ? 1 : 0))),
    links: Int32Array.from(links.flat()),
  }
}

const centroid = (xy: Float64Array, members: readonly number[]) => {
  let x = 0
  let y = 0
  for (const i of members) {
    x += xy[2 * i]!
    y += xy[2 * i + 1]!
  }
  return { x: x / members.length, y: y / members.length }
}

// A star of uneven degrees, squeezed together: links, charge and collision all push unevenly.
const star: Fixture = {
  centres: [[0, 0], [30, 5], [-20, 40], [10, -35], [300, 10], [320, 60]],
  links: [[0, 1], [0, 2], [0, 3], [3, 4], [4, 5]],
}

describe('findLinkComponents', () => {
  it.each<[string, number, number[], number[][]]>([
    ['no links, no groups', 3, [], []],
    ['a chain is one group', 4, [2, 3, 0, 1, 1, 2], [[0, 1, 2, 3]]],
    ['two groups, a lone slot left out', 5, [0, 4, 1, 2], [[0, 4], [1, 2]]],
    ['a link listed twice counts once', 3, [0, 1, 1, 0], [[0, 1]]],
    ['a pair naming no slot is ignored', 3, [0, 7, -1, 2, 1, 2], [[1, 2]]],
  ])('%s', (_, count, links, groups) => {
    expect(findLinkComponents(count, Int32Array.from(links))).toEqual(groups)
  })
})

describe('withDriftCorrection', () => {
  type N = SimulationNodeDatum
  // Pushes each body by its index, so the groups' means are known.
  const push: Force<N, undefined> = Object.assign(
    (_alpha: number) => {
      for (const [i, n] of nodes.entries()) n.vx = (n.vx ?? 0) + i
    },
    { initialize: vi.fn() },
  )
  let nodes: N[] = []

  it('takes each group its mean change of velocity off and leaves other bodies alone', () => {
    nodes = [{ vx: 10 }, { vx: 0 }, { vx: 0 }, { vx: 0 }].map((n) => ({ ...n, vy: 0 }))
    const wrapped = withDriftCorrection(push, () => [[0, 1, 2]])
    wrapped.initialize!(nodes, Math.random)
    expect(push.initialize).toHaveBeenCalledWith(nodes, Math.random)
    wrapped(1)
    // Changes 0, 1, 2 have mean 1; body 3 is in no group and keeps its push of 3.
    expect(nodes.map((n) => n.vx)).toEqual([9, 0, 1, 3])
  })

  it('acts unwrapped with no groups', () => {
    nodes = [{ vx: 1, vy: 0 }, { vx: 1, vy: 0 }]
    const wrapped = withDriftCorrection(push, () => [])
    wrapped.initialize!(nodes, Math.random)
    wrapped(1)
    expect(nodes.map((n) => n.vx)).toEqual([1, 2])
  })
})

describe('the physics model', () => {
  it('gives links 260, or their starting length when an anchor is at an end', () => {
    const model = createPhysicsModel(
      init({
        centres: [[0, 0], [100, 0], [0, 100], [1000, 0], [0, 0]],
        anchors: [2, 3],
        links: [[0, 1], [0, 2], [0, 3], [4, 4]],
      }),
    )
    // The self-link of slot 4 is dropped.
    expect(model.links.map((l) => l.length)).toEqual([LINK_LENGTH, LINK_LENGTH, 1000])
  })

  it("keeps a free component's centroid where it started", () => {
    const model = createPhysicsModel(init(star))
    const all = star.centres.map((_, i) => i)
    const start = centroid(init(star).xy, all)
    let xy: Float64Array = new Float64Array(0)
    for (let i = 0; i < 300; i++) xy = model.step({ pinned: null }).xy
    const end = centroid(xy, all)
    expect(end.x).toBeCloseTo(start.x, 6)
    expect(end.y).toBeCloseTo(start.y, 6)
    // Not a standstill: the bodies did move apart.
    expect(Math.hypot(xy[2]! - xy[0]!, xy[3]! - xy[1]!)).toBeGreaterThan(100)

    // The same forces without the correction carry the component off: the test can see drift.
    const bare = init(star)
    const nodes = star.centres.map(([x, y]) => ({ x, y }))
    const sim = forceSimulation(nodes)
      .stop()
      .force('link', forceLink(star.links.map(([source, target]) => ({ source, target }))).distance(LINK_LENGTH))
      .force('charge', forceManyBody().strength(CHARGE_STRENGTH).distanceMax(CHARGE_DISTANCE_MAX))
      .force('collide', forceCollide(20 + COLLIDE_PADDING))
    sim.tick(300)
    const drifted = centroid(Float64Array.from(nodes.flatMap((n) => [n.x, n.y])), all)
    expect(Math.hypot(drifted.x - centroid(bare.xy, all).x, drifted.y - centroid(bare.xy, all).y)).toBeGreaterThan(1)
  })

  it('comes to rest within 400 steps of the start, and only once alpha is below its minimum', () => {
    const model = createPhysicsModel(init(star))
    let steps = 0
    let resting = false
    while (!resting && steps < 1000) {
      resting = model.step({ pinned: null }).resting
      steps++
    }
    expect(steps).toBeGreaterThan(200)
    expect(steps).toBeLessThanOrEqual(400)
    expect(model.simulation.alpha()).toBeLessThan(model.simulation.alphaMin())
  })

  it('holds a pinned body at the pin, never rests while pinned, and rests again after release', () => {
    const model = createPhysicsModel(init(star))
    for (let i = 0; i < 400; i++) model.step({ pinned: null })
    const points = [[500, 500], [520, 480], [560, 470]]
    for (const [x, y] of points) {
      const answer = model.step({ pinned: { index: 1, x: x!, y: y! } })
      expect([answer.xy[2], answer.xy[3]]).toEqual([x, y])
      expect(answer.resting).toBe(false)
    }
    // A grab wakes a resting simulation.
    expect(model.simulation.alpha()).toBeGreaterThan(0.25)
    for (let i = 0; i < 50; i++) model.step({ pinned: { index: 1, x: 560, y: 470 } })
    expect(model.simulation.alpha()).toBeCloseTo(0.3, 2)

    let steps = 0
    let answer = model.step({ pinned: null })
    expect([answer.xy[2], answer.xy[3]]).not.toEqual([560, 470])
    while (!answer.resting && steps < 1000) {
      answer = model.step({ pinned: null })
      steps++
    }
    expect(steps).toBeLessThanOrEqual(350)
  })

  it('never moves an anchor: not by links, forces or a pin', () => {
    const fixture = init({
      centres: [[0, 0], [50, 0], [80, 30], [900, 0], [0, 40]],
      anchors: [3, 4],
      links: [[0, 1], [1, 2], [2, 3], [0, 4]],
    })
    const model = createPhysicsModel(fixture)
    const pins = [null, { index: 0, x: 400, y: 300 }, { index: 3, x: -500, y: -500 }, { index: 4, x: 1, y: 1 }, null]
    for (const pinned of pins) {
      for (let i = 0; i < 40; i++) {
        const { xy } = model.step({ pinned })
        expect([xy[6], xy[7], xy[8], xy[9]]).toEqual([900, 0, 0, 40])
      }
    }
  })

  it.each([
    ['an index past the last body', { index: 9, x: 0, y: 0 }],
    ['a point that is not finite', { index: 0, x: Number.NaN, y: 0 }],
  ])('treats %s as no pin', (_, pinned) => {
    const model = createPhysicsModel(init(star))
    for (let i = 0; i < 400; i++) model.step({ pinned: null })
    expect(model.step({ pinned }).resting).toBe(true)
  })
})
