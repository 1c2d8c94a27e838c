// The page both theme benchmarks restyle: 2,000 cards drawn from the theme variables, served from
// the bench origin, with the benchmark's page-side script added once it has loaded.
import { openBundlePage } from './chromium.mjs'

const cards = Array.from({ length: 2000 }, (_, i) =>
  `<div class="node-card${i % 50 === 0 ? ' selected' : ''}"><div class="title">Note ${i}</div><p>Some text of note ${i}</p></div>`,
).join('')
const page = `<!doctype html><html><head><style>
:root { --bg-canvas: #fff; --bg-surface: #fff; --text-main: #111; --border-default: #ddd; --shadow-md: rgba(0,0,0,.1); }
body { margin: 0; background: var(--bg-canvas); font-size: calc(14px * var(--font-scale, 1)); }
.node-card { display: inline-block; width: 180px; height: 90px; margin: 4px; background: var(--bg-surface);
  color: var(--text-main); border: 1px solid var(--border-default); box-shadow: 0 2px 6px var(--shadow-md); }
</style></head><body>${cards}</body></html>`

/** The context's tab on the cards page with `script` in it; fails on any page error so far. */
export async function openThemedCards(context, script) {
  const { tab, errors } = await openBundlePage(context, page, script)
  if (errors.length > 0) throw new Error(errors.join('; '))
  return tab
}
