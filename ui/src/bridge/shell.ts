// The one place that knows how the desktop shell shows itself to the page. The shell injects
// `window.__KAVEX__` before any page script runs; everything else in the interface goes through
// bridge/invoke.ts and never touches this object.

/** How the shell wraps an event before handing it to a page listener. */
export interface ShellEventEnvelope<T = unknown> {
  event: string
  payload: T
}

export type ShellUnlisten = () => void

/** A channel argument: pass it inside a command's arguments; each native message reaches `onmessage`. */
export interface ShellChannel<T = unknown> {
  readonly id: number
  onmessage: (message: T) => void
}

/** The object the desktop shell injects into the page. */
export interface KavexShellGlobal {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: (envelope: ShellEventEnvelope) => void): Promise<ShellUnlisten>
  /** Opens a path or URL with the system's default program; `openWith` null: no chosen program. */
  openWithSystem(path: string, openWith: string | null): Promise<void>
  createChannel<T>(onmessage: (message: T) => void): ShellChannel<T>
}

export const SHELL_GLOBAL_NAME = '__KAVEX__'

export type ShellCommandInterface = Pick<KavexShellGlobal, 'invoke' | 'createChannel'>
export type ShellEventInterface = Pick<KavexShellGlobal, 'listen'>
export type ShellOpener = Pick<KavexShellGlobal, 'openWithSystem'>

function shellGlobal(): Partial<KavexShellGlobal> | undefined {
  if (typeof window === 'undefined') return undefined
  const value: unknown = Reflect.get(window, SHELL_GLOBAL_NAME)
  return typeof value === 'object' && value !== null ? (value as Partial<KavexShellGlobal>) : undefined
}

export function hasShellGlobal(): boolean {
  return shellGlobal() !== undefined
}

// Asynchronous although today's loads are plain reads: the shell may later hand its interfaces out
// on demand, and callers already await them.
export async function loadCommandInterface(): Promise<ShellCommandInterface> {
  const g = shellGlobal()
  if (!g || typeof g.invoke !== 'function') throw new Error('command interface missing')
  const shell = g as KavexShellGlobal
  return {
    invoke: (cmd, args) => shell.invoke(cmd, args),
    createChannel: (onmessage) => shell.createChannel(onmessage),
  }
}

export async function loadEventInterface(): Promise<ShellEventInterface> {
  const g = shellGlobal()
  if (!g || typeof g.listen !== 'function') throw new Error('event interface missing')
  const shell = g as KavexShellGlobal
  return { listen: (event, handler) => shell.listen(event, handler) }
}

export async function loadOpener(): Promise<ShellOpener> {
  const g = shellGlobal()
  if (!g || typeof g.openWithSystem !== 'function') throw new Error('opener missing')
  const shell = g as KavexShellGlobal
  return { openWithSystem: (path, openWith) => shell.openWithSystem(path, openWith) }
}
