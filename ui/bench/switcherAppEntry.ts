// Page-side half of the switcher benchmark on the application's side: the fake native seeded with
// "?workspaces=N" workspaces and "?notes=M" notes spread over them (none in the default workspace,
// so the canvas stays empty and the keystrokes measure the switcher), installed before the built
// application's scripts run.
import { installFakeNative } from '../tests/fakeNative'
import { queryCount } from './canvasNotes'
import { benchWorkspaces } from './switcherSeed'

const native = installFakeNative()
const workspaces = benchWorkspaces(queryCount('workspaces'))
for (const w of workspaces) native.addWorkspace(w)
const notes = queryCount('notes')
for (let i = 0; i < notes && workspaces.length > 0; i++) {
  native.addNode({ title: `Note ${i}`, canvas_x: 0, canvas_y: 0, markdown_content: '', workspace_id: workspaces[i % workspaces.length]!.id })
}
Reflect.set(window, '__kavexFake', native)
