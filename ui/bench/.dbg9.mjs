import { join } from 'node:path'
import { appAndFloor, benchOrigin, builtApp, bundle, serve, withChromium } from './chromium.mjs'
const answer = appAndFloor(builtApp(), 'x', '')
const app = await bundle(join('/work/wt-27b/ui/bench', 'graphsAppEntry.ts'), 'A')
await withChromium(async (context) => {
  const tab = await context.newPage()
  await serve(tab, answer)
  await tab.addInitScript({ content: app })
  await tab.goto(`${benchOrigin}/?notes=5000&recordMs=6000`)
  await tab.waitForTimeout(9000)
  const m = await tab.evaluate(() => window.__benchMarks)
  let prev = null
  for (const f of m.frames) { if (!prev || prev.cards !== f.cards || prev.lodDraws !== f.lodDraws || prev.transform !== f.transform) console.log(Math.round(f.painted - m.notesAnswered), f.cards, f.lodDraws, f.transform); prev = f }
  console.log('frames', m.frames.length)
})
