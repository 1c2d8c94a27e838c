// Opening the storyline reader on 300 members (over the fake native, in headless Chromium with
// frames not held to the display's rate). Two figures from the mount: the first 6 sections painted
// with their text, and all 300. The floor, in the same page and run: the same members asked of the
// same fake, one section with its title heading per note created at once, and their text rendered
// with the same renderer on the same schedule (6 at once, then after 320 ms groups of 4, one group a
// frame) into a bare element as wide as the reader's text. Both are watched the same way: the count
// of filled sections after every change, and the frame painted after it reached the mark. Prints
// medians and p95 of both and their ratios; asserts no timing.
// `KAVEX_READER_BENCH_ROUNDS` sets the rounds (default 20).
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { bundleWithStyles, ms, openBundlePage, statsLine, withChromium } from './chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const rounds = Number(process.env.KAVEX_READER_BENCH_ROUNDS ?? 20)
const warmup = 3

// The reader's look is part of its cost: the script and the style sheets it brings.
const { code, css } = await bundleWithStyles(join(here, 'storylineReaderEntry.ts'), 'KavexReaderBench')
const page = `<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,"><style>
body { margin: 0; font: 15px/1.6 sans-serif; }
.bench-host { position: relative; width: 1280px; height: 800px; overflow: hidden; }
.floor-scroll { position: absolute; top: 0; right: 0; height: 800px; overflow-y: auto; }
${css}</style></head><body></body></html>`

await withChromium(async (context) => {
  const { tab, errors } = await openBundlePage(context, page, code)
  const result = await tab.evaluate(async ({ rounds, warmup }) => {
    const bench = window.__readerBench
    await bench.ready
    const total = bench.members
    const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
    const delay = (t) => new Promise((r) => setTimeout(r, t))
    const nextFrame = () => new Promise((r) => requestAnimationFrame(() => r()))
    const FILLED = '.reader-section-content'

    /** When `root` first holds `mark` filled sections, the end of the frame painted after. */
    function watchFill(root, marks) {
      const pending = marks.map((mark) => {
        let resolve
        const promise = new Promise((r) => (resolve = r))
        return { mark, resolve, promise, done: false }
      })
      const check = () => {
        let filled = 0
        for (const el of root.querySelectorAll(FILLED)) if (el.firstChild) filled++
        for (const p of pending) {
          if (!p.done && filled >= p.mark) {
            p.done = true
            requestAnimationFrame(() => setTimeout(() => p.resolve(performance.now()), 0))
          }
        }
        if (pending.every((p) => p.done)) observer.disconnect()
      }
      const observer = new MutationObserver(check)
      observer.observe(root, { childList: true, subtree: true })
      return pending.map((p) => p.promise)
    }

    const host = document.createElement('div')
    host.className = 'bench-host'
    document.body.append(host)

    async function openReader() {
      const [first, all] = watchFill(host, [6, total])
      const start = performance.now()
      bench.mount(host)
      const times = [(await first) - start, (await all) - start]
      const sections = host.querySelectorAll('.reader-section').length
      if (sections !== total) throw new Error(`the reader shows ${sections} sections`)
      return times
    }
    const closeReader = async () => {
      bench.unmount()
      await painted()
    }

    // The floor's element is as wide as a section's text in the reader.
    await openReader()
    const textWidth = host.querySelector(FILLED).getBoundingClientRect().width
    await closeReader()
    const floorScroll = document.createElement('div')
    floorScroll.className = 'floor-scroll'
    const floorHost = document.createElement('div')
    floorHost.style.width = `${textWidth}px`
    floorScroll.append(floorHost)

    async function openFloor() {
      host.append(floorScroll)
      const [first, all] = watchFill(floorHost, [6, total])
      const start = performance.now()
      const members = await bench.fetchMembers()
      const titles = bench.titles()
      const exists = (target) => titles.has(target.toLowerCase())
      const bodies = []
      const sections = document.createDocumentFragment()
      for (const member of members) {
        const section = document.createElement('section')
        const heading = document.createElement('h2')
        heading.textContent = member.title
        const body = document.createElement('div')
        body.className = 'reader-section-content markdown-content'
        section.append(heading, body)
        sections.append(section)
        bodies.push(body)
      }
      floorHost.append(sections)
      const group = (from, count) => {
        for (let i = from; i < Math.min(from + count, members.length); i++) {
          bodies[i].innerHTML = bench.renderMarkdown(members[i].markdown_content, { wikilinkExists: exists })
        }
      }
      group(0, 6)
      await delay(320)
      for (let at = 6; at < members.length; at += 4) {
        if (at > 6) await nextFrame()
        group(at, 4)
      }
      return [(await first) - start, (await all) - start]
    }
    const closeFloor = async () => {
      floorHost.replaceChildren()
      floorScroll.remove()
      await painted()
    }

    const samples = { first: { app: [], floor: [] }, all: { app: [], floor: [] } }
    for (let i = 0; i < warmup + rounds; i++) {
      const [appFirst, appAll] = await openReader()
      await closeReader()
      const [floorFirst, floorAll] = await openFloor()
      await closeFloor()
      if (i < warmup) continue
      samples.first.app.push(appFirst)
      samples.first.floor.push(floorFirst)
      samples.all.app.push(appAll)
      samples.all.floor.push(floorAll)
    }
    return { samples, textWidth }
  }, { rounds, warmup })
  if (errors.length > 0) throw new Error(`the page failed: ${errors.join('; ')}`)

  console.log(`storyline reader, 300 members (${rounds} rounds, text ${Math.round(result.textWidth)} px wide):`)
  for (const [name, label] of [
    ['first', 'first 6 sections painted'],
    ['all', 'all 300 sections rendered'],
  ]) {
    const floor = statsLine(`floor, ${label}`, result.samples[name].floor)
    const ours = statsLine(`reader, ${label}`, result.samples[name].app)
    console.log(floor.text)
    console.log(ours.text)
    console.log(`  ratio median ${(ours.s.median / floor.s.median).toFixed(2)}x, p95 ${(ours.s.p95 / floor.s.p95).toFixed(2)}x`)
  }
})
