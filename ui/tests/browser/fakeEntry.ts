// Page-side entry for the browser rig: installs the fake native before the application's scripts.
// The page address picks the scene: "?scene=synced" adds a current workspace with a synced vault,
// "?scene=cards" two more notes beside the first, "?scene=empty" no note at all, "?scene=noshell"
// installs nothing at all.
import { installFakeNative } from '../fakeNative'

const scene = new URLSearchParams(location.search).get('scene')

if (scene !== 'noshell') {
  const native = installFakeNative()
  if (scene !== 'empty') {
    native.addNode({ title: 'Getting started', canvas_x: 100, canvas_y: 100, markdown_content: 'Welcome to the canvas' })
  }
  if (scene === 'cards') {
    native.addNode({ title: 'Second', canvas_x: 400, canvas_y: 100, markdown_content: 'Beside the first' })
    native.addNode({ title: 'Third', canvas_x: 100, canvas_y: 350, markdown_content: 'Below the first' })
  }
  // When each note load happened, and whether the page hooks existed by then.
  const nodeLoads: { at: number; hooks: boolean }[] = []
  native.handle('get_nodes', () => {
    nodeLoads.push({ at: performance.now(), hooks: typeof Reflect.get(window, '__KAVEX_OPEN_SETTINGS') === 'function' })
    return [...native.nodes.values()]
  })
  const stamps: { cmd: string; at: number }[] = []
  const invoke = native.shell.invoke
  native.shell.invoke = (cmd, args) => {
    stamps.push({ cmd, at: performance.now() })
    return invoke(cmd, args)
  }
  if (scene === 'synced') {
    native.addWorkspace({ id: 'ws-synced', name: 'Synced', vault_path: '/vault', sync_enabled: true })
    localStorage.setItem('kavex-current-workspace', 'ws-synced')
    native.handle('watch_vault', () => null)
    native.handle('sync_missing_files', () => [])
  }
  Reflect.set(window, '__kavexFake', native)
  Reflect.set(window, '__kavexNodeLoads', nodeLoads)
  Reflect.set(window, '__kavexStamps', stamps)
}
