// The page side of the physics benchmark: steps a worker in a loop (ours or the bare floor), drives
// our worker through usePhysicsSimulation until rest, and drives the floor with a bare loop. The
// workers' code comes in as text (window.__physicsWorkerSources) and is started from blobs, the
// same way for both, so only their work differs.
import { effectScope, ref } from 'vue'
import { createPhysicsEngine } from '../src/canvas/layout/physicsEngine'
import type { PhysicsInit, PhysicsStepAnswer } from '../src/canvas/layout/physicsModel'
import { computeGraphKey, usePhysicsSimulation } from '../src/canvas/layout/usePhysicsSimulation'
import { physicsScenario } from './physicsScenario'

type Which = 'ours' | 'floor'
const sources = (window as unknown as { __physicsWorkerSources: Record<Which, string> }).__physicsWorkerSources

function startWorker(which: Which): Worker {
  return new Worker(URL.createObjectURL(new Blob([sources[which]], { type: 'text/javascript' })))
}

/** The start fields for n visible bubbles, built as the page builds them: visible, then anchors. */
function initFor(n: number): PhysicsInit {
  const { nodes, links, radius } = physicsScenario(n)
  const index = new Map(nodes.map((c, i) => [c.id, i]))
  return {
    xy: Float64Array.from(nodes.flatMap((c) => [c.canvas_x + c.width / 2, c.canvas_y + c.height / 2])),
    radius: Float64Array.from(nodes, (c) => radius(c.id)),
    anchor: Uint8Array.from(nodes, (c) => (c.id.startsWith('a') ? 1 : 0)),
    links: Int32Array.from(links.flatMap((l) => [index.get(l.source_node_id)!, index.get(l.target_node_id)!])),
  }
}

const answerOf = (worker: Worker) =>
  new Promise<PhysicsStepAnswer>((resolve) => worker.addEventListener('message', (e) => resolve(e.data as PhysicsStepAnswer), { once: true }))

/** Round-trip time of each of `steps` steps, one after the other, from the start. */
export async function workerSteps(which: Which, n: number, steps: number): Promise<number[]> {
  const worker = startWorker(which)
  worker.postMessage({ type: 'init', init: initFor(n) })
  const times: number[] = []
  for (let i = 0; i < steps; i++) {
    const t = performance.now()
    const answer = answerOf(worker)
    worker.postMessage({ type: 'step', input: { pinned: null } })
    await answer
    times.push(performance.now() - t)
  }
  worker.terminate()
  return times
}

export interface Driven {
  /** Main-thread time of each frame: the frame callback plus the handling of its answer. */
  frames: number[]
  /** The handling of the answer at rest, with the write-back. */
  atRest: number
  writes: number
}

const whenRested = (isRunning: () => boolean) =>
  new Promise<void>((resolve, reject) => {
    const until = performance.now() + 60_000
    const check = () => {
      if (!isRunning()) resolve()
      else if (performance.now() > until) reject(new Error('no rest within 60 s'))
      else setTimeout(check, 20)
    }
    check()
  })

/** usePhysicsSimulation driving our worker from start to rest. */
export async function driven(n: number): Promise<Driven> {
  const scenario = physicsScenario(n)
  const byId = new Map(scenario.nodes.map((c) => [c.id, c]))
  const version = ref(0)
  const frameWork: number[] = []
  const answerWork: number[] = []
  let writes = 0
  const scope = effectScope()
  const physics = scope.run(() =>
    usePhysicsSimulation({
      getVisibleNodes: () => scenario.visible,
      getNodes: () => scenario.nodes,
      getEdges: () => scenario.links,
      getRadius: scenario.radius,
      isBlocked: () => false,
      updateNodePosition: (id, x, y) => {
        const card = byId.get(id)!
        card.canvas_x = x
        card.canvas_y = y
        version.value++
        writes++
      },
      snap: (v) => v,
      pushUndo: () => {},
      toCanvasPoint: (x, y) => ({ x, y }),
      requestFrame: (cb) =>
        requestAnimationFrame(() => {
          const t = performance.now()
          cb()
          frameWork.push(performance.now() - t)
        }),
      cancelFrame: (id) => cancelAnimationFrame(id),
      createEngine: (init) => {
        const worker = startWorker('ours')
        // The engine's own listener runs between these two, and the answer's handling in the
        // microtasks after it: the second listener sees it done.
        let t = 0
        worker.addEventListener('message', () => (t = performance.now()))
        const engine = createPhysicsEngine(init, () => worker)
        worker.addEventListener('message', () => answerWork.push(performance.now() - t))
        return engine
      },
      getLayoutVersion: () => version.value,
      getGraphKey: () => computeGraphKey(scenario.nodes, scenario.links),
    }),
  )!
  await physics.start()
  await whenRested(() => physics.running.value)
  physics.stop()
  scope.stop()
  const atRest = answerWork.pop() ?? 0
  return { frames: answerWork.map((a, i) => a + (frameWork[i] ?? 0)), atRest, writes }
}

/** The floor of the page's side: a bare loop posting a step per frame to the bare worker. */
export async function bareDriven(n: number): Promise<number[]> {
  const worker = startWorker('floor')
  worker.postMessage({ type: 'init', init: initFor(n) })
  const frames: number[] = []
  let latest: Float64Array | null = null
  let pending = 0
  await new Promise<void>((resolve) => {
    worker.onmessage = (e) => {
      const t = performance.now()
      const answer = e.data as PhysicsStepAnswer
      latest = answer.xy
      if (answer.resting) resolve()
      else requestAnimationFrame(frame)
      frames.push(pending + performance.now() - t)
    }
    const frame = () => {
      const t = performance.now()
      worker.postMessage({ type: 'step', input: { pinned: null } })
      pending = performance.now() - t
    }
    requestAnimationFrame(frame)
  })
  worker.terminate()
  return latest ? frames : []
}
