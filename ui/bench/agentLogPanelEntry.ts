// Page-side half of the agent log benchmark: the floating log panel mounted over a log held as the
// canvas holds it (a list replaced whole on every new line), and the lines the floor lists.
import { createApp, h, shallowRef, type App } from 'vue'
import { i18n } from '../src/i18n'
import CanvasAgentLogPanel from '../src/panels/CanvasAgentLogPanel.vue'
import { markError } from '../src/panels/llm/errors'

export const LINES = 10_000

/** Progress lines as the runner writes them, every tenth a failure. */
export function logLines(count: number): string[] {
  return Array.from({ length: count }, (_, i) =>
    i % 10 === 9 ? markError(`Tool create_node failed: note ${i} could not be saved`) : `> create_node(title=Note ${i}, content=Line ${i} of the run)`,
  )
}

const log = shallowRef<string[]>([])
let mounted: App | null = null

Reflect.set(window, '__logBench', {
  lines: LINES,
  logLines,
  mount(host: HTMLElement, lines: string[]) {
    log.value = lines
    mounted = createApp({ render: () => h(CanvasAgentLogPanel, { log: log.value }) }).use(i18n)
    mounted.mount(host)
  },
  /** One more line, as the canvas's log appender adds it: a new list. */
  append(line: string) {
    log.value = [...log.value, line]
  },
  unmount() {
    mounted?.unmount()
    mounted = null
  },
})
