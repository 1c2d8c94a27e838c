// Page-side half of the reader benchmark: the fake native with one storyline of 300 notes of mixed
// Markdown, the nodes store started over it, and the reader mounted and unmounted on demand; the
// floor's renderer is the application's own.
import { createApp, h, type App } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { renderMarkdown } from '../src/content/markdownRender'
import { i18n } from '../src/i18n'
import StorylineReader from '../src/panels/StorylineReader.vue'
import { useNodesStore } from '../src/stores/nodes'
import { installFakeNative } from '../tests/fakeNative'
import { mulberry32 } from './seededRandom'

export const MEMBERS = 300
const STORYLINE_ID = 'bench-story'

const native = installFakeNative()
const random = mulberry32(48)
const words = 'river stone archive letter harbour winter signal garden ledger lantern orchard bridge'.split(' ')
const sentence = (n: number) =>
  Array.from({ length: n }, () => words[Math.floor(random() * words.length)]).join(' ').replace(/^./, (c) => c.toUpperCase()) + '.'

/** A note of a few paragraphs with the inline marks, lists, links and code the reader meets. */
function noteText(i: number): string {
  const parts = [`## Part ${i}`, `${sentence(14)} **${sentence(3)}** and *${sentence(2)}* ${sentence(18)}`]
  if (i % 3 === 0) parts.push(`- ${sentence(5)}\n- ${sentence(6)}\n- [[Note ${(i + 7) % MEMBERS}]] again`)
  if (i % 4 === 0) parts.push(`> ${sentence(12)}`)
  if (i % 5 === 0) parts.push('```\nconst part = ' + i + '\nconsole.log(part)\n```')
  if (i % 7 === 0) parts.push(`See [the record](https://example.org/${i}) and \`inline ${i}\`.`)
  parts.push(sentence(22))
  return parts.join('\n\n')
}

native.storylines.set(STORYLINE_ID, {
  id: STORYLINE_ID,
  title: 'Benchmark story',
  description: null,
  color: null,
  workspace_id: null,
  created_at: 1,
  updated_at: 1,
})
for (let i = 0; i < MEMBERS; i++) {
  const note = native.addNode({ title: `Note ${i}`, markdown_content: noteText(i), canvas_x: (i % 20) * 300, canvas_y: Math.floor(i / 20) * 200 })
  native.memberships.push({ id: `m-${i}`, storyline_id: STORYLINE_ID, node_id: note.id, sequence_order: i })
}

const pinia = createPinia()
setActivePinia(pinia)
const store = useNodesStore()

let mounted: App | null = null

Reflect.set(window, '__readerBench', {
  members: MEMBERS,
  storylineId: STORYLINE_ID,
  ready: store.initialize(),
  renderMarkdown,
  /** The notes' titles, as the reader shows them in its contents column. */
  titles: () => new Set(store.filteredNodes.map((n) => n.title.toLowerCase())),
  /** The members as the reader asks for them, through the same fake. */
  fetchMembers: () => native.shell.invoke('get_storyline_nodes', { storylineId: STORYLINE_ID }),
  mount(host: HTMLElement) {
    mounted = createApp({ render: () => h(StorylineReader, { storylineId: STORYLINE_ID, fullWidth: false }) })
    mounted.use(pinia).use(i18n).mount(host)
  },
  unmount() {
    mounted?.unmount()
    mounted = null
  },
})
