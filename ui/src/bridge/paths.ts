// Small helpers for values the shell reports.

export interface Point {
  x: number
  y: number
}

/** Physical pixels to logical ones; macOS already reports logical positions. */
export function toLogicalPosition(position: Point, scaleFactor: number, platform: string): Point {
  if (platform === 'macos') return { x: position.x, y: position.y }
  return { x: position.x / scaleFactor, y: position.y / scaleFactor }
}

/** The last segment of a path split at "/" and "\"; the whole path when that segment is empty. */
export function fileBaseName(path: string): string {
  const last = path.split(/[/\\]/).pop() ?? ''
  return last === '' ? path : last
}
