// The interface's font scale: its bounds, its steps, and where it is kept and applied.

import { uiStorage } from '../../settings/storage'

export const FONT_SCALE_MIN = 0.7
export const FONT_SCALE_MAX = 1.5
export const FONT_SCALE_STEP = 0.1

/** One step of the font scale, clamped, kept at one decimal so repeated steps do not drift. */
export function stepFontScale(scale: number, direction: 1 | -1): number {
  const next = Math.round((scale + direction * FONT_SCALE_STEP) * 10) / 10
  return Math.min(FONT_SCALE_MAX, Math.max(FONT_SCALE_MIN, next))
}

/** Stores the font scale and sets it on the document's root element. */
export function applyFontScale(scale: number): void {
  uiStorage.setFontScale(scale)
  document.documentElement.style.setProperty('--font-scale', String(scale))
}
