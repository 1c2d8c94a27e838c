// Page-side half of the edge benchmarks on the application's side: the fake native seeded with
// "?notes=N" notes in a grid of "?columns=C" (cards "?dx=" and "?dy=" apart, 320 and 240 unless
// given) and "?links=L" links between neighbouring cards, and the workspace's edge style "?style=S"
// stored before the built application's scripts run.
import { installFakeNative } from '../tests/fakeNative'

const query = new URLSearchParams(location.search)
const count = Number(query.get('notes') ?? 0)
const columns = Number(query.get('columns') ?? 20)
const links = Number(query.get('links') ?? 0)
const dx = Number(query.get('dx') ?? 320)
const dy = Number(query.get('dy') ?? 240)
localStorage.setItem('kavex_canvas_edge_style', query.get('style') ?? 'orthogonal')

const native = installFakeNative()
const ids: string[] = []
for (let i = 0; i < count; i++) {
  ids.push(native.addNode({
    title: `Note ${i}`, markdown_content: `Note ${i}`, canvas_x: (i % columns) * dx, canvas_y: Math.floor(i / columns) * dy,
    width: 200, height: 120,
  }).id)
}
// Each card to its right, lower, lower-right and lower-left neighbour in turn, until enough.
const steps = [1, columns, columns + 1, columns - 1]
let made = 0
for (const step of steps) {
  for (let i = 0; i < count && made < links; i++) {
    const j = i + step
    const sameRow = step === 1 ? j % columns !== 0 : true
    if (j >= count || !sameRow || (step === columns - 1 && i % columns === 0) || (step === columns + 1 && j % columns === 0)) continue
    native.addEdge({ source_node_id: ids[i]!, target_node_id: ids[j]! })
    made++
  }
}
Reflect.set(window, '__kavexFake', native)
