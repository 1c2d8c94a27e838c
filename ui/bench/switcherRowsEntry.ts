// Page-side half of the switcher benchmark's compute figure: the switcher's rows worked out once
// per keystroke over the seeded workspaces and notes, against a bare lower-case `includes` filter
// of the same names under the same keystrokes. Inputs are deep reactive, as the stores' are. Both answer one time per keystroke, in ms.
import { effectScope, ref, watchEffect } from 'vue'
import { useWorkspaceSwitcher } from '../src/shell/useWorkspaceSwitcher'
import { benchKeystrokes, benchWorkspaces } from './switcherSeed'

/** The queries the keystrokes leave in the field, one a keystroke. */
function queries(rounds: number): string[] {
  const out: string[] = []
  let q = ''
  for (let r = 0; r < rounds; r++) {
    for (const key of benchKeystrokes) {
      q = key === 'Backspace' ? q.slice(0, -1) : q + key
      out.push(q)
    }
  }
  return out
}

export function measure(count: number, notes: number, rounds: number) {
  const list = benchWorkspaces(count)
  const nodes = Array.from({ length: notes }, (_, i) => ({ workspace_id: list[i % list.length]!.id }))
  const typed = queries(rounds)

  const scope = effectScope()
  const s = scope.run(() => useWorkspaceSwitcher({ workspaces: ref(list), nodes: ref(nodes), currentWorkspaceId: ref(null) }))!
  s.open()
  let kept = 0
  // Subscribed as the component's render is: the rows are worked out as the query changes.
  scope.run(() => watchEffect(() => (kept += s.rows.value.length), { flush: 'sync' }))
  const ours: number[] = []
  for (const q of typed) {
    const t0 = performance.now()
    s.query.value = q
    kept += s.rows.value.length
    ours.push(performance.now() - t0)
  }
  scope.stop()

  const names = list.map((w) => w.name)
  const floor: number[] = []
  for (const q of typed) {
    const t0 = performance.now()
    const needle = q.trim().toLowerCase()
    const rows = names.filter((name) => name.toLowerCase().includes(needle))
    kept += rows.length
    floor.push(performance.now() - t0)
  }
  return { ours, floor, kept }
}
