// Where the card context menu and its submenus go: inside the window, beside the pointer.

export interface MenuPoint {
  x: number
  y: number
}

export interface MenuSize {
  width: number
  height: number
}

/** The menu keeps this far from the window's edges. */
export const MENU_MARGIN = 8
/** The menu's least width and the widest a submenu is taken to be when deciding its side. */
export const MENU_MIN_WIDTH = 180
export const SUBMENU_ROOM = 200
/** A submenu flips left when it would come closer than this to the window's right edge. */
export const SUBMENU_EDGE = 20

function clampAxis(p: number, s: number, extent: number, margin: number): number {
  if (p + s <= extent - margin) return p
  // Flipped to the other side of the pointer when that fits; else pinned, the start edge first.
  if (p - s >= margin) return p - s
  return Math.max(margin, extent - s - margin)
}

/** The menu's top-left corner: at the pointer when it fits, else flipped or pinned per axis. */
export function clampMenuPosition(
  point: MenuPoint, size: MenuSize, windowSize: MenuSize, margin: number = MENU_MARGIN,
): MenuPoint {
  return {
    x: clampAxis(point.x, size.width, windowSize.width, margin),
    y: clampAxis(point.y, size.height, windowSize.height, margin),
  }
}

/** Whether submenus open to the left of a menu whose left edge is at `menuX`. */
export function submenusFlipLeft(menuX: number, windowWidth: number): boolean {
  return menuX + MENU_MIN_WIDTH + SUBMENU_ROOM > windowWidth - SUBMENU_EDGE
}
