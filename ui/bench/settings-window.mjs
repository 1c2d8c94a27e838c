// The settings window in the built application (ui/dist, over the fake native with 50 themes), in
// headless Chromium with frames not held to the display's rate. Two figures, each as the ratio of
// medians to a floor measured in the same page and run:
// - open: from the page hook's call to the General tab painted, against awaiting the same two calls
//   through the same fake (the theme list and the version), applying the same theme rules through
//   the style sheet's object model and inserting the General tab's markup (taken once) into an
//   overlay of the same size;
// - appearance: from the tab's click to its 50 tiles painted, against inserting that tab's markup
//   (taken once, with the 50 tiles) into the same overlay.
// `KAVEX_SETTINGS_BENCH_ROUNDS` sets the rounds of each (default 50).
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { benchOrigin, builtApp, bundle, distFile, newTab, statsLine, withChromium } from './chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const rounds = Number(process.env.KAVEX_SETTINGS_BENCH_ROUNDS ?? 50)
const warmup = 5
const dist = builtApp()
const appScript = await bundle(join(here, 'settingsAppEntry.ts'), 'KavexSettingsBenchApp')

await withChromium(async (context) => {
  const { tab, errors } = await newTab(context, (path) => distFile(dist, path), () => {})
  await tab.addInitScript({ content: appScript })
  await tab.goto(`${benchOrigin}/`)
  await tab.waitForFunction(() => typeof window.__KAVEX_OPEN_SETTINGS === 'function', null, { timeout: 60000 })
  await tab.waitForSelector('.node-card', { timeout: 60000 })
  await tab.waitForTimeout(500)
  const result = await tab.evaluate(async ({ rounds, warmup }) => {
    const fake = window.__kavexFake
    const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
    // Every answer of the fake and every render they start are in once the queued task runs.
    const answered = () => new Promise((r) => setTimeout(r, 0))
    const close = async () => {
      document.querySelector('.settings-overlay').click()
      await painted()
    }

    async function openApp() {
      const before = fake.calls.length
      const start = performance.now()
      window.__KAVEX_OPEN_SETTINGS()
      await answered()
      await painted()
      const took = performance.now() - start
      const asked = fake.calls.slice(before).map((c) => c.cmd)
      if (!document.querySelector('.settings-general') || !asked.includes('get_themes') || !asked.includes('plugin:app|version')) {
        throw new Error(`the window did not open as expected: ${asked.join(', ')}`)
      }
      return took
    }

    // What the floor repeats, taken from the application's own window once.
    await openApp()
    const generalMarkup = document.querySelector('.settings-overlay').outerHTML
    const themeRules = [...document.getElementById('kavex-dynamic-theme').sheet.cssRules].map((rule) => ({
      selector: rule.selectorText,
      declarations: [...rule.style].map((property) => [property, rule.style.getPropertyValue(property)]),
    }))
    document.querySelector('.settings-tab[data-tab="appearance"]').click()
    await answered()
    await painted()
    const tiles = document.querySelectorAll('.settings-modal input[type=radio]').length
    const appearanceMarkup = document.querySelector('.settings-content').innerHTML
    await close()

    const floorStyle = document.createElement('style')
    document.head.append(floorStyle)
    const floorHost = document.createElement('div')
    document.body.append(floorHost)
    async function openFloor() {
      const start = performance.now()
      await fake.shell.invoke('get_themes', {})
      await fake.shell.invoke('plugin:app|version', {})
      const sheet = floorStyle.sheet
      while (sheet.cssRules.length > 0) sheet.deleteRule(0)
      for (const { selector, declarations } of themeRules) {
        const rule = sheet.cssRules[sheet.insertRule(`${selector} {}`, sheet.cssRules.length)]
        for (const [property, value] of declarations) rule.style.setProperty(property, value)
      }
      floorHost.innerHTML = generalMarkup
      await answered()
      await painted()
      return performance.now() - start
    }
    const closeFloor = async () => {
      floorHost.replaceChildren()
      await painted()
    }

    const open = { app: [], floor: [] }
    for (let i = 0; i < warmup + rounds; i++) {
      const a = await openApp()
      await close()
      const f = await openFloor()
      await closeFloor()
      if (i >= warmup) {
        open.app.push(a)
        open.floor.push(f)
      }
    }

    const appearance = { app: [], floor: [] }
    for (let i = 0; i < warmup + rounds; i++) {
      await openApp()
      const start = performance.now()
      document.querySelector('.settings-tab[data-tab="appearance"]').click()
      await answered()
      await painted()
      const a = performance.now() - start
      if (document.querySelectorAll('.settings-modal input[type=radio]').length !== tiles) throw new Error('the grid lost tiles')
      await close()
      floorHost.innerHTML = generalMarkup
      await painted()
      const floorStart = performance.now()
      floorHost.querySelector('.settings-content').innerHTML = appearanceMarkup
      await answered()
      await painted()
      const f = performance.now() - floorStart
      await closeFloor()
      if (i >= warmup) {
        appearance.app.push(a)
        appearance.floor.push(f)
      }
    }
    return { open, appearance, tiles }
  }, { rounds, warmup })
  if (errors.length > 0) throw new Error(`the page failed: ${errors.join('; ')}`)

  console.log(`settings window (${rounds} rounds, ${result.tiles} themes in the grid):`)
  for (const [name, label, floorLabel] of [
    ['open', 'open from the page hook to the General tab painted', 'floor (same two calls, same rules, the markup inserted)'],
    ['appearance', 'Appearance tab to its tiles painted', 'floor (the tab\'s markup inserted)'],
  ]) {
    const floor = statsLine(floorLabel, result[name].floor)
    const ours = statsLine(label, result[name].app)
    console.log(floor.text)
    console.log(ours.text)
    console.log(`  ratio median ${(ours.s.median / floor.s.median).toFixed(2)}x, p95 ${(ours.s.p95 / floor.s.p95).toFixed(2)}x`)
  }
})
