// The toolbar's workspace switcher over 2,000 workspaces and 10,000 notes, against a bare filter of
// the same 2,000 names under the same keystrokes, measured in the same run. Two figures:
// - rows per keystroke (in Node): the switcher's rows worked out after each change of the query,
//   against a plain lower-case `includes` filter over an array of the names;
// - keystroke to the end of the next frame (in headless Chromium): typing into the real switcher of
//   the built application (ui/dist, with the fake native), against typing into a bare page whose
//   list of the same names is filtered the same plain way and put back into the page.
// p95 of both sides, the ratio (goal <= 2x) and the absolute p95 (goal <= 16.7 ms).
// Accented characters reach the field as text without a key event: they are typed on both sides
// but not timed. `KAVEX_SWITCHER_BENCH_ROUNDS` sets how often the sequence is typed (default 4).
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { benchOrigin, builtApp, bundle, distFile, frameVerdict, keyRecorder, ms, newTab as servedTab, stats, withChromium } from './chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const workspaces = 2000
const notes = 10000
const rounds = Number(process.env.KAVEX_SWITCHER_BENCH_ROUNDS ?? 4)
const warmup = 10

const dist = builtApp()
const seedScript = await bundle(join(here, 'switcherSeed.ts'), 'KavexSwitcherSeed')
const { benchKeystrokes, benchWorkspaces } = new Function(`${seedScript}; return KavexSwitcherSeed`)()
const rowsScript = await bundle(join(here, 'switcherRowsEntry.ts'), 'KavexSwitcherRows')
const { measure } = new Function(`${rowsScript}; return KavexSwitcherRows`)()
const appScript = await bundle(join(here, 'switcherAppEntry.ts'), 'KavexSwitcherBenchApp')

const line = (label, samples, unit = 'keystrokes') => {
  const s = stats(samples)
  return { s, text: `  ${label}: p95 ${ms(s.p95)}, median ${ms(s.median)}, max ${ms(s.max)} over ${s.count} ${unit}` }
}

// ---- rows per keystroke ----------------------------------------------------------------------
console.log(`workspace switcher over ${workspaces.toLocaleString('en')} workspaces and ${notes.toLocaleString('en')} notes:`)
console.log(' rows per keystroke (Node):')
measure(workspaces, notes, 2)
const computed = measure(workspaces, notes, rounds * 4)
const rowsFloor = line('floor (lower-case includes over the names)', computed.floor)
const rowsOurs = line('switcher rows', computed.ours)
console.log(rowsFloor.text)
console.log(rowsOurs.text)
console.log(frameVerdict(rowsOurs.s, rowsFloor.s))

// ---- keystroke to frame ----------------------------------------------------------------------
const names = benchWorkspaces(workspaces).map((w) => w.name)
const floorScript = `(() => {
  const names = ${JSON.stringify(names)}
  const field = document.createElement('input')
  field.className = 'floor-filter'
  const list = document.createElement('ul')
  list.style.cssText = 'max-height:22rem;overflow-y:auto;width:20rem;margin:0;padding:0;list-style:none'
  const rows = names.map((name, i) => {
    const li = document.createElement('li')
    li.style.cssText = 'display:flex;justify-content:space-between;padding:6px 12px;font-size:13px'
    const a = document.createElement('span'); a.textContent = name
    const b = document.createElement('span'); b.textContent = String(i % 5)
    li.append(a, b)
    return li
  })
  list.replaceChildren(...rows)
  field.addEventListener('input', () => {
    const q = field.value.trim().toLowerCase()
    list.replaceChildren(...rows.filter((_, i) => names[i].toLowerCase().includes(q)))
  })
  document.body.append(field, list)
})()`
const floorPage = `<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,"></head><body><script src="/floor.js"></script></body></html>`

function answer(path) {
  if (path === '/floor.html') return { type: 'text/html', body: floorPage }
  if (path === '/floor.js') return { type: 'text/javascript', body: floorScript }
  return distFile(dist, path)
}

const newTab = (context) => servedTab(context, answer, keyRecorder)

// Back-spaces are key presses; characters are typed (accented ones have no key of their own).
const hit = (tab, key) => (key === 'Backspace' ? tab.keyboard.press(key) : tab.keyboard.type(key))

async function typeKeys(tab) {
  const settled = () => tab.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))))
  const keys = Array.from({ length: rounds }, () => benchKeystrokes).flat()
  for (const key of benchKeystrokes.slice(0, warmup)) await hit(tab, key)
  for (let i = 0; i < warmup; i++) await tab.keyboard.press('Backspace')
  await settled()
  await tab.evaluate(() => window.__benchKeys.start())
  for (const key of keys) await hit(tab, key)
  await settled()
  return tab.evaluate(() => window.__benchKeys.stop())
}

async function floorRun(context) {
  const { tab, errors } = await newTab(context)
  await tab.goto(`${benchOrigin}/floor.html`)
  await tab.click('.floor-filter')
  const samples = await typeKeys(tab)
  if (errors.length > 0) throw new Error(`the floor page failed: ${errors.join('; ')}`)
  await tab.close()
  return samples
}

async function appRun(context) {
  const { tab, errors } = await newTab(context)
  await tab.addInitScript({ content: appScript })
  await tab.goto(`${benchOrigin}/?workspaces=${workspaces}&notes=${notes}`)
  await tab.waitForSelector('.workspace-switcher-trigger', { timeout: 60000 })
  await tab.waitForFunction(() => typeof window.__KAVEX_OPEN_SETTINGS === 'function', null, { timeout: 60000 })
  await tab.waitForTimeout(1000)
  await tab.click('.workspace-switcher-trigger')
  await tab.waitForFunction((n) => document.querySelectorAll('.workspace-row').length === n
    && document.activeElement?.classList.contains('workspace-switcher-filter'), workspaces, { timeout: 10000 })
  const samples = await typeKeys(tab)
  const left = await tab.evaluate(() => document.querySelectorAll('.workspace-row').length)
  if (left !== workspaces) throw new Error(`the switcher shows ${left} rows after the keystrokes, not ${workspaces}`)
  if (errors.length > 0) throw new Error(`the application failed: ${errors.join('; ')}`)
  await tab.close()
  return samples
}

console.log(' keystroke to the end of the next frame (Chromium):')
await withChromium(async (context) => {
  const floor = line('floor (a bare page filtering a list of the names)', await floorRun(context))
  console.log(floor.text)
  const ours = line('switcher in the application', await appRun(context))
  console.log(ours.text)
  console.log(frameVerdict(ours.s, floor.s))
})
