// Page-side entry for the browser rig: installs the fake native before the application's scripts.
// The page address picks the scene: "?scene=synced" adds a current workspace with a synced vault,
// "?scene=cards" two more notes beside the first, "?scene=empty" no note at all, "?scene=edges"
// twelve linked cards instead of the first note, "?scene=picker" twenty-six notes instead of it,
// "?scene=noshell" installs nothing at all.
import { installFakeNative } from '../fakeNative'

const scene = new URLSearchParams(location.search).get('scene')

if (scene !== 'noshell') {
  const native = installFakeNative()
  if (scene !== 'empty' && scene !== 'edges' && scene !== 'picker') {
    native.addNode({ title: 'Getting started', canvas_x: 100, canvas_y: 100, markdown_content: 'Welcome to the canvas' })
  }
  if (scene === 'cards') {
    native.addNode({ title: 'Second', canvas_x: 400, canvas_y: 100, markdown_content: 'Beside the first' })
    native.addNode({ title: 'Third', canvas_x: 100, canvas_y: 350, markdown_content: 'Below the first' })
  }
  if (scene === 'edges') {
    // Twelve cards in four columns and three rows, linked across rows, columns and diagonals.
    const card = (i: number) => native.addNode({
      title: `Card ${i + 1}`, canvas_x: (i % 4) * 320, canvas_y: Math.floor(i / 4) * 260,
      markdown_content: i === 0 ? 'Leads to [[Card 2]]' : `Note ${i + 1}`,
    })
    const cards = Array.from({ length: 12 }, (_, i) => card(i))
    const link = (a: number, b: number, extra: Record<string, unknown> = {}) =>
      native.addEdge({ source_node_id: cards[a]!.id, target_node_id: cards[b]!.id, ...extra })
    link(0, 1, { link_type: 'wikilink' })
    link(1, 2, { label: 'depends on' })
    link(2, 3, { color: '#ef4444' })
    link(0, 4)
    link(4, 8, { directed: false })
    link(5, 6)
    link(6, 5)
    link(1, 6)
    link(3, 6)
    link(8, 10)
    link(9, 11, { link_type: 'cites' })
    link(7, 10)
    link(5, 9, { label: 'see also' })
    link(2, 11)
  }
  if (scene === 'picker') {
    // Twenty-six notes: one to link from and twenty-five candidates.
    for (let i = 0; i < 26; i++) native.addNode({ title: `Pick ${i + 1}`, canvas_x: (i % 6) * 260, canvas_y: Math.floor(i / 6) * 180, markdown_content: '' })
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
