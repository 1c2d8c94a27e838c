// Every settings announcement the window hears during a test, in order: [name, detail].
import { afterEach, beforeEach } from 'vitest'
import { SETTINGS_CHANGE_EVENTS } from '../../../src/settings/events'

/** A list that each test starts empty and that fills with the announcements heard. */
export function heardSettingsEvents(): [string, unknown][] {
  const heard: [string, unknown][] = []
  const record = (e: Event) => heard.push([e.type, (e as CustomEvent).detail])
  beforeEach(() => {
    heard.length = 0
    for (const name of SETTINGS_CHANGE_EVENTS) window.addEventListener(name, record)
  })
  afterEach(() => {
    for (const name of SETTINGS_CHANGE_EVENTS) window.removeEventListener(name, record)
  })
  return heard
}
