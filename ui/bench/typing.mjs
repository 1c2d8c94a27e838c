// Typing in the inline editor of one card among 2,000, in headless Chromium over the built
// application (ui/dist) with the fake native, against typing in a bare textarea page measured in the
// same run. Each keystroke's latency runs from the key event's time stamp to the end of the next
// frame (the task queued from that frame's animation callback runs after its paint); p95 of both,
// the ratio (goal <= 2x) and the absolute p95 (goal <= 16.7 ms). The native calls made while typing
// are counted: none may write the note before the pause, and the pause itself saves it once.
// The first keystrokes after the editor opens warm the page's code paths up; they are typed on both
// sides, reported apart and left out of the p95. `KAVEX_TYPING_BENCH_KEYS` sets the keystrokes
// measured (default 200), `KAVEX_TYPING_BENCH_WARMUP` the ones before them (default 10).
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { benchOrigin, builtApp, bundle, distFile, frameVerdict, keyRecorder, ms, newTab as servedTab, stats, withChromium } from './chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const keystrokes = Number(process.env.KAVEX_TYPING_BENCH_KEYS ?? 200)
const warmup = Number(process.env.KAVEX_TYPING_BENCH_WARMUP ?? 10)
const notes = 2000
const pauseMs = 1500
const writes = new Set(['update_node_content', 'update_node_title', 'update_node_content_from_file'])

const dist = builtApp()

const appScript = await bundle(join(here, 'canvasAppEntry.ts'), 'KavexTypingBenchApp')
// The floor: a textarea of the card editor's size and font, nothing else on the page.
const floorPage = `<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,"></head>
<body style="margin:0"><textarea class="floor-editor" style="position:absolute;left:400px;top:300px;width:200px;height:120px;font:13px/1.5 monospace;padding:12px 12px 20px"></textarea></body></html>`

function answer(path) {
  if (path === '/floor.html') return { type: 'text/html', body: floorPage }
  return distFile(dist, path)
}

const newTab = (context) => servedTab(context, answer, keyRecorder)

const text = 'The quick brown fox jumps over the lazy dog, again and again. '

const typed = text.repeat(Math.ceil((warmup + keystrokes) / text.length)).slice(0, warmup + keystrokes)

/** Types the warm-up keys, then the measured ones, one key press at a time; both latency lists. */
async function typeKeys(tab) {
  const press = (ch) => tab.keyboard.press(ch === ' ' ? 'Space' : ch)
  // The last key's frame.
  const settled = () => tab.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))))
  await tab.evaluate(() => window.__benchKeys.start())
  for (const ch of typed.slice(0, warmup)) await press(ch)
  await settled()
  const first = await tab.evaluate(() => window.__benchKeys.stop())
  await tab.evaluate(() => window.__benchKeys.start())
  for (const ch of typed.slice(warmup)) await press(ch)
  await settled()
  return { first, samples: await tab.evaluate(() => window.__benchKeys.stop()) }
}

async function floorRun(context) {
  const { tab, errors } = await newTab(context)
  await tab.goto(`${benchOrigin}/floor.html`)
  await tab.click('.floor-editor')
  const keys = await typeKeys(tab)
  if (errors.length > 0) throw new Error(`the floor page failed: ${errors.join('; ')}`)
  await tab.close()
  return keys
}

/** The card nearest the viewport's middle, double-clicked open in the inline editor. */
async function openEditor(tab) {
  // Fitted to 2,000 notes the canvas shows bubbles: a card near the middle comes into view first.
  if (await tab.evaluate(() => document.querySelector('.lod-canvas') !== null)) {
    await tab.evaluate(() => window.__benchCardAtMiddle())
    await tab.waitForTimeout(1500)
  }
  const card = await tab.evaluate(() => {
    const r = document.querySelector('.canvas-viewport').getBoundingClientRect()
    const cx = r.left + r.width / 2
    const cy = r.top + r.height / 2
    let best = null
    for (const el of document.querySelectorAll('.node-card')) {
      const b = el.getBoundingClientRect()
      const d = Math.hypot(b.x + b.width / 2 - cx, b.y + b.height / 2 - cy)
      if (!best || d < best.d) best = { d, id: el.getAttribute('data-node-id') }
    }
    return best
  })
  if (!card) throw new Error('no card to edit')
  // Fitted to 2,000 notes a card is a few pixels wide: the view goes to it at scale 1 first (the
  // canvas's own "zoom-to-node"), then a double-click on its text opens the editor.
  const editor = `.node-card[data-node-id="${card.id}"] .inline-editor`
  await tab.evaluate((nodeId) => window.dispatchEvent(new CustomEvent('zoom-to-node', { detail: { nodeId } })), card.id)
  await tab.waitForTimeout(800)
  const text = await tab.locator(`.node-card[data-node-id="${card.id}"] .node-content`).boundingBox()
  await tab.mouse.dblclick(text.x + text.width / 2, text.y + Math.min(20, text.height / 3))
  await tab.waitForSelector(editor, { timeout: 5000 })
  // The editor takes the focus itself shortly after opening; the caret goes to the end.
  await tab.waitForFunction(() => document.activeElement?.classList.contains('inline-editor'), null, { timeout: 2000 })
    .catch(() => tab.focus(editor))
  await tab.evaluate(() => {
    const el = document.activeElement
    if (el instanceof HTMLTextAreaElement) el.setSelectionRange(el.value.length, el.value.length)
  })
  return card.id
}

async function appRun(context) {
  const { tab, errors } = await newTab(context)
  await tab.addInitScript({ content: appScript })
  await tab.goto(`${benchOrigin}/?notes=${notes}`)
  await tab.waitForFunction(() => window.__benchMarks.cardsPainted >= 0, null, { timeout: 300000, polling: 200 })
  await tab.waitForTimeout(1500)
  const id = await openEditor(tab)
  // Opening may save or lock; only what follows the first keystroke counts.
  await tab.waitForTimeout(1200)
  const callsBefore = await tab.evaluate(() => window.__kavexFake.calls.length)
  const keys = await typeKeys(tab)
  const whileTyping = await tab.evaluate((from) => window.__kavexFake.calls.slice(from).map((c) => c.cmd), callsBefore)
  await tab.waitForTimeout(pauseMs)
  const afterPause = await tab.evaluate((from) => window.__kavexFake.calls.slice(from).map((c) => c.cmd), callsBefore + whileTyping.length)
  const stored = await tab.evaluate((id) => window.__kavexFake.nodes.get(id)?.markdown_content ?? '', id)
  if (errors.length > 0) throw new Error(`the application failed: ${errors.join('; ')}`)
  await tab.close()
  return { ...keys, whileTyping, afterPause, stored }
}

const line = (label, { first, samples }) => {
  const s = stats(samples)
  const w = first.length > 0 ? `; the ${first.length} warm-up keystrokes before: median ${ms(stats(first).median)}, max ${ms(stats(first).max)}` : ''
  return { s, text: `  ${label}: p95 ${ms(s.p95)}, median ${ms(s.median)}, max ${ms(s.max)} over ${s.count} keystrokes${w}` }
}

console.log(`typing in the inline editor with ${notes.toLocaleString('en')} cards on the canvas, keystroke to the end of the next frame:`)
await withChromium(async (context) => {
  const floor = line('floor (a bare textarea page)', await floorRun(context))
  console.log(floor.text)
  const app = await appRun(context)
  const ours = line('canvas inline editor', app)
  console.log(ours.text)
  const early = app.whileTyping.filter((c) => writes.has(c))
  const saves = app.afterPause.filter((c) => c === 'update_node_content').length
  console.log(`  store writes while typing: ${early.length}${early.length > 0 ? ` (${early.join(', ')}) NOT met` : ' (goal 0) met'}; ` +
    `saves after a ${pauseMs} ms pause: ${saves}; the stored text ${app.stored.endsWith(typed) ? 'ends with what was typed' : 'does NOT end with what was typed'}`)
  console.log(frameVerdict(ours.s, floor.s))
  if (early.length > 0) process.exitCode = 1
})
