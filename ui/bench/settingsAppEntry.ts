// Page-side half of the settings-window benchmarks: the fake native with one note and enough
// custom themes beside the four built-in ones to fill the grid with fifty tiles, installed before
// the built application's scripts run.
import { installFakeNative } from '../tests/fakeNative'
import { BUILTIN_THEME_TEXTS } from '../tests/fixtures/builtinThemes'

export const GRID_THEMES = 50

const native = installFakeNative()
native.addNode({ title: 'Getting started', canvas_x: 100, canvas_y: 100, markdown_content: 'Welcome' })
const base = BUILTIN_THEME_TEXTS['dark']!
for (let i = native.themes.size; i < GRID_THEMES; i++) {
  const name = `bench-theme-${String(i).padStart(2, '0')}`
  native.themes.set(name, {
    id: name,
    name,
    display_name: `Bench ${i}`,
    yaml_content: base.replace(/^name: dark$/m, `name: ${name}`).replace(/^display_name: Dark$/m, `display_name: Bench ${i}`),
    is_builtin: 0,
    workspace_id: null,
    created_at: 100 + i,
    updated_at: 100 + i,
  })
}
Reflect.set(window, '__kavexFake', native)
