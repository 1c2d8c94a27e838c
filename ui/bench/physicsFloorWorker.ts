// The floor of the physics benchmark: a bare worker stepping d3-force with the same forces, link
// lengths and messages as the app's worker, without anything else (no drift correction, no pin).
import { forceCollide, forceLink, forceManyBody, forceSimulation, type SimulationNodeDatum } from 'd3-force'

interface Body extends SimulationNodeDatum {
  r: number
}
interface FloorInit {
  xy: Float64Array
  radius: Float64Array
  anchor: Uint8Array
  links: Int32Array
}

let simulation: ReturnType<typeof forceSimulation<Body>> | null = null
let bodies: Body[] = []

const scope = self as unknown as { onmessage: (e: MessageEvent) => void; postMessage(m: unknown, t: Transferable[]): void }
scope.onmessage = (event) => {
  const data = event.data as { type: string; init?: FloorInit }
  if (data.type === 'init' && data.init) {
    const { xy, radius, anchor, links } = data.init
    bodies = Array.from(radius, (r, i) => {
      const body: Body = { x: xy[2 * i], y: xy[2 * i + 1], r }
      if (anchor[i]) Object.assign(body, { fx: body.x, fy: body.y })
      return body
    })
    const pairs = []
    for (let k = 0; k < links.length; k += 2) {
      const a = bodies[links[k]!]!
      const b = bodies[links[k + 1]!]!
      const length = a.fx != null || b.fx != null ? Math.max(260, Math.hypot(a.x! - b.x!, a.y! - b.y!)) : 260
      pairs.push({ source: links[k]!, target: links[k + 1]!, length })
    }
    simulation = forceSimulation(bodies)
      .stop()
      .force('link', forceLink(pairs).distance((l) => l.length))
      .force('charge', forceManyBody().strength(-400).distanceMax(1200))
      .force('collide', forceCollide<Body>((b) => b.r + 4))
  } else if (data.type === 'step' && simulation) {
    simulation.tick()
    const out = new Float64Array(2 * bodies.length)
    for (let i = 0; i < bodies.length; i++) {
      out[2 * i] = bodies[i]!.x!
      out[2 * i + 1] = bodies[i]!.y!
    }
    scope.postMessage({ xy: out, resting: simulation.alpha() < simulation.alphaMin() }, [out.buffer])
  }
}
