// In-page events that announce a changed preference. Sent after the value is stored, so a listener
// that re-reads storage sees the new value.

import type { EdgeStyle } from './storage'

/** Event name -> detail. */
export interface SettingsChangeEvents {
  'kavex-display-settings-change': undefined
  'kavex-edge-style-change': EdgeStyle
  'kavex-edge-hide-threshold-change': number
  'kavex-edge-label-size-change': number
  'kavex-hide-wikilink-edges-change': boolean
  'kavex-hide-storyline-edges-change': boolean
  'kavex-perf-overlay-change': boolean
  'kavex-tag-nodes-change': boolean
  'kavex-llm-config-change': undefined
  'kavex-llm-enabled-change': boolean
}

export type SettingsChangeEventName = keyof SettingsChangeEvents

/** Every announcement's name, for a listener that follows all of them. */
export const SETTINGS_CHANGE_EVENTS: readonly SettingsChangeEventName[] = [
  'kavex-display-settings-change',
  'kavex-edge-style-change',
  'kavex-edge-hide-threshold-change',
  'kavex-edge-label-size-change',
  'kavex-hide-wikilink-edges-change',
  'kavex-hide-storyline-edges-change',
  'kavex-perf-overlay-change',
  'kavex-tag-nodes-change',
  'kavex-llm-config-change',
  'kavex-llm-enabled-change',
] satisfies readonly SettingsChangeEventName[]

export function dispatchSettingsChange<E extends SettingsChangeEventName>(
  name: E,
  ...[detail]: SettingsChangeEvents[E] extends undefined ? [] : [detail: SettingsChangeEvents[E]]
): void {
  window.dispatchEvent(new CustomEvent(name, { detail }))
}

/** Listens on the window; returns the function that stops listening. */
export function onSettingsChange<E extends SettingsChangeEventName>(
  name: E,
  handler: (detail: SettingsChangeEvents[E]) => void,
): () => void {
  const listener = (event: Event) => handler((event as CustomEvent<SettingsChangeEvents[E]>).detail)
  window.addEventListener(name, listener)
  return () => window.removeEventListener(name, listener)
}
