// The bare bubble drawing of the large-graph floors: one canvas element redrawn when the view
// changed, every link that meets the view as a line between the notes' centres, then every note
// that does as an outlined disc of the bubble radius of its degree (at least 4 screen pixels).
import type { Edge, Node } from '../src/bridge/contracts'
import type { View } from './floorPages'

const bubbleRadius = (degree: number) => Math.min(60, 5 + Math.log2(degree + 1) * 9)

export interface Discs {
  /** Takes the notes and links to draw. */
  prepare(nodes: readonly Node[], edges: readonly Edge[]): void
  /** Sizes the canvas to `viewport` at the device's pixel ratio. */
  size(viewport: HTMLElement): void
  draw(): void
}

export function discsOn(canvas: HTMLCanvasElement, view: View): Discs {
  const ctx = canvas.getContext('2d')!
  let centres = new Float64Array(0)
  let radii = new Float64Array(0)
  let lines = new Float64Array(0)
  return {
    prepare(nodes, edges) {
      const slot = new Map<string, number>()
      centres = new Float64Array(nodes.length * 2)
      nodes.forEach((n, i) => {
        slot.set(n.id, i)
        centres[2 * i] = n.canvas_x + n.width / 2
        centres[2 * i + 1] = n.canvas_y + n.height / 2
      })
      const degree = new Float64Array(nodes.length)
      const drawn: number[] = []
      for (const e of edges) {
        const a = slot.get(e.source_node_id)
        const b = slot.get(e.target_node_id)
        if (a === undefined || b === undefined) continue
        degree[a]!++
        degree[b]!++
        drawn.push(centres[2 * a]!, centres[2 * a + 1]!, centres[2 * b]!, centres[2 * b + 1]!)
      }
      lines = Float64Array.from(drawn)
      radii = degree.map(bubbleRadius)
    },
    size(viewport) {
      const dpr = window.devicePixelRatio || 1
      const r = viewport.getBoundingClientRect()
      canvas.width = Math.round(r.width * dpr)
      canvas.height = Math.round(r.height * dpr)
    },
    draw() {
      const dpr = window.devicePixelRatio || 1
      const { scale: s, x, y } = view
      ctx.setTransform(1, 0, 0, 1, 0, 0)
      ctx.clearRect(0, 0, canvas.width, canvas.height)
      ctx.setTransform(dpr * s, 0, 0, dpr * s, dpr * x, dpr * y)
      const left = -x / s
      const top = -y / s
      const right = (canvas.width / dpr - x) / s
      const bottom = (canvas.height / dpr - y) / s
      // One path an element: with the browser's software rasteriser that is faster than one path of
      // them all, whose overlaps it must resolve before blending.
      ctx.lineCap = 'round'
      ctx.globalAlpha = 0.35
      ctx.strokeStyle = '#94a3b8'
      ctx.lineWidth = Math.min(30, Math.max(0.5, 1.5 / s))
      for (let i = 0; i < lines.length; i += 4) {
        const x1 = lines[i]!, y1 = lines[i + 1]!, x2 = lines[i + 2]!, y2 = lines[i + 3]!
        if (Math.max(x1, x2) < left || Math.min(x1, x2) > right || Math.max(y1, y2) < top || Math.min(y1, y2) > bottom) continue
        ctx.beginPath()
        ctx.moveTo(x1, y1)
        ctx.lineTo(x2, y2)
        ctx.stroke()
      }
      ctx.globalAlpha = 1
      const least = 4 / s
      ctx.fillStyle = '#3b82f6'
      ctx.strokeStyle = 'rgba(255, 255, 255, 0.3)'
      ctx.lineWidth = 2 / s
      for (let i = 0; i < radii.length; i++) {
        const r = Math.max(radii[i]!, least)
        const cx = centres[2 * i]!, cy = centres[2 * i + 1]!
        if (cx + r < left || cx - r > right || cy + r < top || cy - r > bottom) continue
        ctx.beginPath()
        ctx.arc(cx, cy, r, 0, Math.PI * 2)
        ctx.fill()
        ctx.stroke()
      }
    },
  }
}
