// The floating agent log with 10,000 lines, every tenth an error line (headless Chromium, frames not
// held to the display's rate). Two figures: opening the panel on the whole log, until the frame
// painted after it shows every line; and one more line arriving at the open panel, until the frame
// painted after it. The floor, in the same page and run: a bare list of the same lines in elements
// of the same classes under the panel's style sheet, built at once, and one element appended.
// Prints medians and p95 of both and their ratios; asserts no timing.
// `KAVEX_LOG_BENCH_ROUNDS` sets the rounds (default 15).
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { bundleWithStyles, openBundlePage, statsLine, withChromium } from './chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const rounds = Number(process.env.KAVEX_LOG_BENCH_ROUNDS ?? 15)
const warmup = 3

const { code, css } = await bundleWithStyles(join(here, 'agentLogPanelEntry.ts'), 'KavexLogBench')
const page = `<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,"><style>
body { margin: 0; font: 13px/1.4 sans-serif; }
.bench-host { position: relative; width: 1280px; height: 800px; overflow: hidden; }
${css}</style></head><body></body></html>`

await withChromium(async (context) => {
  const { tab, errors } = await openBundlePage(context, page, code)
  const result = await tab.evaluate(async ({ rounds, warmup }) => {
    const bench = window.__logBench
    const lines = bench.logLines(bench.lines)
    const extra = '> done(summary=The run is over)'
    const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
    const host = document.createElement('div')
    host.className = 'bench-host'
    document.body.append(host)
    const count = () => host.querySelectorAll('.agent-log-line').length

    async function openPanel() {
      const start = performance.now()
      bench.mount(host, lines)
      await painted()
      const open = performance.now() - start
      if (count() !== lines.length) throw new Error(`the panel shows ${count()} lines`)
      const at = performance.now()
      bench.append(extra)
      await new Promise((r) => setTimeout(r, 0))
      await painted()
      const append = performance.now() - at
      if (count() !== lines.length + 1) throw new Error(`the panel shows ${count()} lines after one more`)
      bench.unmount()
      await painted()
      return [open, append]
    }

    // The component's scoped rules match an attribute on each of its elements: the floor's
    // elements carry the same, so the same rules apply to both.
    bench.mount(host, lines.slice(0, 1))
    await painted()
    const scope = [...host.querySelector('.canvas-agent-log-panel').attributes].map((a) => a.name).filter((n) => n.startsWith('data-v-'))
    bench.unmount()
    const element = (className) => {
      const el = document.createElement('div')
      el.className = className
      for (const name of scope) el.setAttribute(name, '')
      return el
    }

    // The same box and scrolling list, the same classes, no component around them.
    async function openFloor() {
      const start = performance.now()
      const box = element('canvas-agent-log-panel')
      const list = element('agent-log-lines')
      const items = document.createDocumentFragment()
      for (const text of lines) {
        const el = element('agent-log-line')
        el.textContent = text
        items.append(el)
      }
      list.append(items)
      box.append(list)
      host.append(box)
      await painted()
      const open = performance.now() - start
      const at = performance.now()
      const el = element('agent-log-line')
      el.textContent = extra
      list.append(el)
      await new Promise((r) => setTimeout(r, 0))
      await painted()
      const append = performance.now() - at
      box.remove()
      await painted()
      return [open, append]
    }

    const samples = { open: { app: [], floor: [] }, append: { app: [], floor: [] } }
    for (let i = 0; i < warmup + rounds; i++) {
      // Each goes first every other round, so neither always pays for the other's garbage.
      const appFirst = i % 2 === 0
      const a = appFirst ? await openPanel() : null
      const f = await openFloor()
      const [appOpen, appAppend] = a ?? (await openPanel())
      const [floorOpen, floorAppend] = f
      if (i < warmup) continue
      samples.open.app.push(appOpen)
      samples.open.floor.push(floorOpen)
      samples.append.app.push(appAppend)
      samples.append.floor.push(floorAppend)
    }
    return samples
  }, { rounds, warmup })
  if (errors.length > 0) throw new Error(`the page failed: ${errors.join('; ')}`)

  console.log(`floating agent log, 10000 lines, every tenth an error line (${rounds} rounds):`)
  for (const [name, label] of [
    ['open', 'opened on the whole log, painted'],
    ['append', 'one more line, painted'],
  ]) {
    const floor = statsLine(`floor, ${label}`, result[name].floor)
    const ours = statsLine(`panel, ${label}`, result[name].app)
    console.log(floor.text)
    console.log(ours.text)
    console.log(`  ratio median ${(ours.s.median / floor.s.median).toFixed(2)}x, p95 ${(ours.s.p95 / floor.s.p95).toFixed(2)}x`)
  }
})
