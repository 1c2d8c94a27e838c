// The note search per keystroke over 20,000 notes of 2 KB, through the real nodes store, against
// a bare `includes` loop over texts normalised beforehand. Ratios only; nothing fails on a timing.
import { createPinia, setActivePinia } from 'pinia'
import { it } from 'vitest'
import { toRaw } from 'vue'
import { useNodesStore } from '../src/stores/nodes'
import { normalizeText, useNodeSearch } from '../src/shell/useNodeSearch'
import { installFakeNative } from '../tests/fakeNative'

const noteCount = 20_000
const rounds = 5
const frameMs = 16.7

const quantile = (xs: number[], q: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))]!

const words = ['Lorem', 'ipsum', 'café', 'crème', 'naïve', 'Ångström', 'dolor', 'sit', 'amet', 'consectetur', 'élan', 'adipiscing']
function body(i: number): string {
  let text = ''
  for (let k = 0; text.length < 2048; k++) text += `${words[(i * 7 + k * 3) % words.length]} `
  return `${text.slice(0, 2040)} n${i}`
}

// Each query typed one letter at a time: every prefix is one keystroke.
const typed = ['cafe creme', 'Note 1999', 'angstrom', 'xylophone', 'n12345']
const keystrokes = typed.flatMap((q) => Array.from({ length: q.length }, (_, i) => q.slice(0, i + 1)))

it('search', async () => {
  const native = installFakeNative()
  for (let i = 0; i < noteCount; i++) {
    native.addNode({ title: `Note ${i} ${words[i % words.length]}`, markdown_content: body(i) })
  }
  for (const level of ['log', 'debug', 'warn'] as const) console[level] = () => {}
  setActivePinia(createPinia())
  const store = useNodesStore()
  await store.initialize()

  const search = useNodeSearch({ getFilteredNodes: () => store.filteredNodes, selectNode: () => {} })
  // The first pass normalises, sorts and indexes every note once; later keystrokes only scan.
  let start = performance.now()
  search.searchQuery.value = 'warm'
  void search.searchResults.value
  const firstPass = performance.now() - start

  const ours: number[] = []
  let found = 0
  for (let r = 0; r < rounds; r++) {
    for (const q of keystrokes) {
      start = performance.now()
      search.searchQuery.value = q
      found += search.searchResults.value.length
      ours.push(performance.now() - start)
    }
  }

  const raw = store.filteredNodes.map((n) => toRaw(n))
  const titles = raw.map((n) => normalizeText(n.title))
  const contents = raw.map((n) => normalizeText(n.markdown_content ?? ''))
  const floor: number[] = []
  let matched = 0
  for (let r = 0; r < rounds; r++) {
    for (const query of keystrokes) {
      start = performance.now()
      const q = normalizeText(query)
      let count = 0
      for (let i = 0; i < titles.length; i++) if (titles[i]!.includes(q) || contents[i]!.includes(q)) count++
      matched += count
      floor.push(performance.now() - start)
    }
  }

  const p95 = quantile(ours, 0.95)
  const floorP95 = quantile(floor, 0.95)
  console.info(
    `search per keystroke, ${noteCount} notes x 2 KB, ${keystrokes.length * rounds} keystrokes: ` +
      `ours p95 ${p95.toFixed(3)} ms, floor p95 ${floorP95.toFixed(3)} ms, ratio ${(p95 / floorP95).toFixed(2)} ` +
      `(goal <= 2), p95 / frame ${(p95 / frameMs).toFixed(2)} (goal <= 1)`,
  )
  console.info(
    `search first pass (normalises, sorts and indexes every note once): ${firstPass.toFixed(1)} ms, ` +
      `ratio to the floor p95 ${(firstPass / floorP95).toFixed(1)}; rows ${found}, matches ${matched}`,
  )
})
