// Vault sync benchmarks. Each figure is printed beside a floor measured in the same run on the same
// data: the bare work any implementation must do. They report; they never fail on a timing.
//   file-sync: 1,000 "Modified" echo events (the watcher's report of our own saves) handled through
//     the listener, against 1,000 bare round trips through the fake native; no file may be read.
//   vault-place: placing 5,000 imported notes of 50 folders as clusters, against computing the same
//     positions in a bare loop; native calls are left out of both.
import { it } from 'vitest'
import { reactive } from 'vue'
import type { Node } from '../src/bridge/contracts'
import { invoke } from '../src/bridge/invoke'
import { useFileSync } from '../src/stores/fileSync'
import { placeFoldersAsClusters } from '../src/stores/vaultImport'
import { installFakeNative } from '../tests/fakeNative'

const runs = 7
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!

function report(name: string, ours: number, floor: number, goal: number, extra = ''): void {
  console.info(
    `${name}: ours ${ours.toFixed(3)} ms, floor ${floor.toFixed(3)} ms, ratio ${(ours / floor).toFixed(2)} (goal <= ${goal})${extra}`,
  )
}

async function medianOf(fn: () => unknown | Promise<unknown>, before?: () => void): Promise<number> {
  const times: number[] = []
  for (let i = 0; i < runs + 1; i++) {
    before?.()
    const start = performance.now()
    await fn()
    const t = performance.now() - start
    if (i > 0) times.push(t) // the first run warms up
  }
  return median(times)
}

// Enough turns of the microtask queue for every emitted event's handler to finish.
async function drain(): Promise<void> {
  for (let i = 0; i < 50; i++) await Promise.resolve()
}

const selected = process.env.KAVEX_BENCH ?? 'all'

it.runIf(selected === 'all' || selected === 'file-sync')('file-sync', async () => {
  const events = 1000
  const native = installFakeNative()
  native.addWorkspace({ id: 'w1', name: 'Vault', vault_path: '/vault', sync_enabled: true })
  const nodes = reactive<Node[]>([])
  for (let i = 0; i < events; i++) {
    const path = `/vault/folder-${i % 20}/Note ${i}.md`
    const text = `# Note ${i}\n\n${'Saved text. '.repeat(40)}\n`
    native.files.set(path, text)
    nodes.push(native.addNode({ title: `Note ${i}`, file_path: path, markdown_content: text, checksum: native.checksumOf(text), workspace_id: 'w1' }))
  }
  const sync = useFileSync({
    getNodes: () => nodes,
    getCurrentWorkspaceId: () => 'w1',
    updateNodeInPlace: (id, fields) => Object.assign(nodes.find((n) => n.id === id)!, fields),
    addNode: (node) => void nodes.push(node),
    removeNode: () => {},
    getEditingNodeId: () => null,
    reloadEdges: async () => {},
  })
  await sync.watchVault('/vault')
  native.calls.length = 0
  const echoes = nodes.map((n) => ({ path: n.file_path!, change_type: 'Modified' as const, new_checksum: n.checksum }))
  const ours = await medianOf(async () => {
    for (const event of echoes) native.emit('vault-file-changed', event)
    await drain()
  })
  const reads = native.callsOf('read_file_with_checksum').length + native.callsOf('read_file_content').length
  const calls = native.calls.length
  const floor = await medianOf(async () => {
    for (let i = 0; i < events; i++) await invoke('get_workspace', { id: 'w1' })
  })
  report(`${events} "Modified" echo events`, ours, floor, 1.5, `; file reads ${reads}, native calls ${calls}`)
  await sync.stopWatching()
})

it.runIf(selected === 'all' || selected === 'vault-place')('vault-place', async () => {
  const count = 5000
  const folders = 50
  const vault = '/home/user/vault'
  const make = (): Node[] =>
    Array.from(
      { length: count },
      (_, i) =>
        ({
          id: `n${i}`,
          title: `Note ${i}`,
          // Folders arrive shuffled, and some notes sit deeper, as a walk of a real vault lists them.
          file_path: `${vault}/topic-${(i * 7) % (folders / 2)}${i % 2 === 0 ? '/deeper' : ''}/Note ${i}.md`,
          width: i % 3 === 0 ? 0 : 200 + (i % 4) * 10,
          height: i % 2 === 0 ? 0 : 120 + (i % 5) * 10,
          canvas_x: 0,
          canvas_y: 0,
        }) as Node,
    )
  let notes: Node[] = []
  let byId = new Map<string, Node>()
  let placed = 0
  const ours = () =>
    (placed = placeFoldersAsClusters(notes, vault, {
      updateNodePosition(id, x, y) {
        const n = byId.get(id)!
        n.canvas_x = x
        n.canvas_y = y
      },
    }))

  // The bare loop: folder by one slice, grouped in a map, then the two cursors of the layout.
  const bare = () => {
    const groups = new Map<string, Node[]>()
    for (const n of notes) {
      const folder = n.file_path!.slice(vault.length + 1, n.file_path!.lastIndexOf('/'))
      const g = groups.get(folder)
      if (g) g.push(n)
      else groups.set(folder, [n])
    }
    const keys = [...groups.keys()].sort()
    let cx = 100
    let cy = 100
    let rowBottom = 100
    for (let k = 0; k < keys.length; k++) {
      let x = cx
      let y = cy
      let right = cx
      let bottom = cy
      let tallest = 0
      const g = groups.get(keys[k]!)!
      for (let i = 0; i < g.length; i++) {
        const n = g[i]!
        const w = n.width || 200
        const h = n.height || 120
        n.canvas_x = x
        n.canvas_y = y
        if (x + w > right) right = x + w
        if (y + h > bottom) bottom = y + h
        if (h > tallest) tallest = h
        x += w + 30
        if ((i + 1) % 3 === 0) {
          x = cx
          y += tallest + 30
          tallest = 0
        }
      }
      if (bottom > rowBottom) rowBottom = bottom
      if ((k + 1) % 3 === 0) {
        cx = 100
        cy = rowBottom + 150
        rowBottom = cy
      } else cx = right + 150
    }
  }

  // Turns taken in alternation, on fresh notes each time, so a collection pause or a busy
  // neighbour on the machine falls on both sides alike.
  const oursTimes: number[] = []
  const bareTimes: number[] = []
  let expected: number[][] = []
  let same = true
  for (let round = 0; round < 31; round++) {
    for (const [fn, times] of [
      [ours, oursTimes],
      [bare, bareTimes],
    ] as const) {
      notes = make()
      byId = new Map(notes.map((n) => [n.id, n]))
      const start = performance.now()
      fn()
      const t = performance.now() - start
      if (round > 0) times.push(t)
      const positions = notes.map((n) => [n.canvas_x, n.canvas_y])
      if (fn === ours) expected = positions
      else same &&= positions.every((p, i) => p[0] === expected[i]![0] && p[1] === expected[i]![1])
    }
  }
  report(`placing ${count} imported notes in ${placed} folders`, median(oursTimes), median(bareTimes), 2, `; same positions ${same}`)
})
