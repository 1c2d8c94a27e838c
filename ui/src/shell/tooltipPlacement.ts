// Where the one tooltip box goes beside its control: the preferred side, flipped when only the
// opposite side fits, then clamped into the window.

export type TooltipSide = 'top' | 'bottom' | 'left' | 'right'

export const TOOLTIP_GAP = 8
export const TOOLTIP_MARGIN = 6

export interface AnchorRect {
  left: number
  top: number
  right: number
  bottom: number
  width: number
  height: number
}

export interface Size {
  width: number
  height: number
}

const opposite: Record<TooltipSide, TooltipSide> = { top: 'bottom', bottom: 'top', left: 'right', right: 'left' }

export function tooltipSide(value: string | null | undefined): TooltipSide {
  return value === 'top' || value === 'bottom' || value === 'left' || value === 'right' ? value : 'bottom'
}

function positionFor(side: TooltipSide, a: AnchorRect, box: Size): { left: number; top: number } {
  switch (side) {
    case 'bottom':
      return { left: a.left + a.width / 2 - box.width / 2, top: a.bottom + TOOLTIP_GAP }
    case 'top':
      return { left: a.left + a.width / 2 - box.width / 2, top: a.top - TOOLTIP_GAP - box.height }
    case 'right':
      return { left: a.right + TOOLTIP_GAP, top: a.top + a.height / 2 - box.height / 2 }
    case 'left':
      return { left: a.left - TOOLTIP_GAP - box.width, top: a.top + a.height / 2 - box.height / 2 }
  }
}

function fits(side: TooltipSide, p: { left: number; top: number }, box: Size, win: Size): boolean {
  switch (side) {
    case 'bottom':
      return p.top + box.height <= win.height - TOOLTIP_MARGIN
    case 'top':
      return p.top >= TOOLTIP_MARGIN
    case 'right':
      return p.left + box.width <= win.width - TOOLTIP_MARGIN
    case 'left':
      return p.left >= TOOLTIP_MARGIN
  }
}

// An empty range (the box larger than the window less both margins) gives the lower bound.
const clamp = (v: number, low: number, high: number) => (high < low ? low : Math.min(Math.max(v, low), high))

export function placeTooltip(
  anchor: AnchorRect,
  box: Size,
  win: Size,
  preferred: TooltipSide,
): { left: number; top: number; side: TooltipSide } {
  let side = preferred
  let p = positionFor(side, anchor, box)
  if (!fits(side, p, box, win)) {
    const other = positionFor(opposite[side], anchor, box)
    if (fits(opposite[side], other, box, win)) {
      side = opposite[side]
      p = other
    }
  }
  return {
    side,
    left: clamp(p.left, TOOLTIP_MARGIN, win.width - box.width - TOOLTIP_MARGIN),
    top: clamp(p.top, TOOLTIP_MARGIN, win.height - box.height - TOOLTIP_MARGIN),
  }
}
