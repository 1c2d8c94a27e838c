// A link as the bubble canvas draws it: a straight line from one note to another, in one colour.

export interface CanvasEdge {
  id: string
  source: string
  target: string
  x1: number
  y1: number
  x2: number
  y2: number
  color: string
}
