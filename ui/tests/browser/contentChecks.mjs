// A card of the built application showing a note with front matter, an aliased wikilink, display
// and inline math and a diagram, in the real page under the application's CSP: the alias text, the
// math typeset by the fake native, the diagram drawn as SVG from a file of its own fetched only
// then, and drawn again dark when the toolbar switches the theme.
import { join } from 'node:path'
import { probeNote as note } from './probeNote.mjs'

// Runs after the fake is installed and before the page's scripts: the two notes the card needs.
const seed = `
  window.__kavexFake.addNode({ title: 'Alpha', canvas_x: 600, canvas_y: 100, markdown_content: 'the target' });
  window.__kavexFake.addNode({ title: 'Probe', canvas_x: 100, canvas_y: 300, width: 460, height: 460,
    markdown_content: ${JSON.stringify(note)} });
`

/** What the probe's card shows; null while it has no card. */
const readCard = (page) =>
  page.evaluate(() => {
    const probe = [...window.__kavexFake.nodes.values()].find((n) => n.title === 'Probe')
    const root = document.querySelector(`.node-card[data-node-id="${probe.id}"] .node-content`)
    if (!root) return null
    const link = root.querySelector('a.wikilink')
    return {
      text: root.textContent,
      link: link && [link.className, link.dataset.target, link.textContent],
      pending: root.querySelectorAll('.typst-pending').length,
      math: root.querySelectorAll('.typst-display svg, .typst-inline svg').length,
      diagram: root.querySelector('pre.mermaid svg')?.outerHTML ?? null,
      // The colour the theme gives a diagram box: the SVG's own style sheet decides it.
      fill: (() => {
        const box = root.querySelector('pre.mermaid svg .node rect, pre.mermaid svg .node polygon')
        return box ? getComputedStyle(box).fill : null
      })(),
    }
  })

async function waitFor(read, ok, ms = 15000) {
  const until = Date.now() + ms
  let last = await read()
  while (!ok(last) && Date.now() < until) {
    await new Promise((r) => setTimeout(r, 100))
    last = await read()
  }
  return last
}

export async function checkCardContent({ context, base, fake, check, outDir, collectViolations }) {
  const page = await context.newPage()
  const problems = []
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') problems.push(m.text()) })
  page.on('pageerror', (e) => problems.push(String(e)))
  const fetched = []
  page.on('request', (r) => fetched.push(new URL(r.url()).pathname))
  await page.goto(`${base}/blank.html`)
  await page.evaluate(() => localStorage.clear())
  await page.addInitScript({ content: collectViolations })
  await page.addInitScript({ content: fake })
  await page.addInitScript({ content: seed })
  await page.goto(`${base}/`)
  const pageHead = await (await fetch(`${base}/`)).text()

  const card = await waitFor(() => readCard(page), (c) => c !== null && c.diagram !== null && c.pending === 0)
  check('a card leaves its front matter out and shows the heading', card?.text.startsWith('Probe') && !card.text.includes('tags:'), card?.text)
  check('the card\'s aliased wikilink is a live anchor showing the alias',
    JSON.stringify(card?.link) === JSON.stringify(['wikilink', 'Alpha', 'the first']), JSON.stringify(card?.link))
  check('the card\'s display and inline math are typeset by the native side, none left pending',
    card?.pending === 0 && card.math === 2, JSON.stringify(card))
  check('the card\'s diagram is drawn as SVG', card?.diagram !== null && card?.diagram !== undefined)
  const mathCalls = await page.evaluate(() => window.__kavexFake.calls.filter((c) => c.cmd === 'render_typst_math').map((c) => c.args))
  check('each expression is typeset once, display first', JSON.stringify(mathCalls) ===
    JSON.stringify([{ math: 'a+b', displayMode: true }, { math: 'x', displayMode: false }]), JSON.stringify(mathCalls))
  const diagramFiles = fetched.filter((p) => p.startsWith('/assets/') && p.includes('mermaid'))
  const initialFiles = [...pageHead.matchAll(/(?:src|href)="\.?\/?([^"]+)"/g)].map((m) => m[1])
  check('the diagram library comes as files of its own, none of them loaded by the page itself',
    diagramFiles.length > 0 && initialFiles.length > 0 && initialFiles.every((f) => !f.includes('mermaid')),
    `${fetched.join(', ')} | ${initialFiles.join(', ')}`)
  await page.screenshot({ path: join(outDir, 'canvas-content-light.png') })

  // The toolbar's theme button: light to dark. The diagram shows its source, then dark SVG.
  const light = card?.diagram ?? null
  await page.click('.toolbar-theme')
  const dark = await waitFor(() => readCard(page), (c) => c?.diagram !== null && c?.diagram !== light, 10000)
  const theme = await page.evaluate(() => document.documentElement.getAttribute('data-theme'))
  check('a theme switch draws the card\'s diagram again in the dark theme',
    theme === 'dark' && dark?.diagram !== null && dark?.diagram !== light, `${theme} ${dark?.diagram?.slice(0, 80)}`)
  check('the dark diagram paints its boxes in other colours than the light one',
    card?.fill && dark?.fill && card.fill !== dark.fill, `${card?.fill} then ${dark?.fill}`)
  await page.screenshot({ path: join(outDir, 'canvas-content-dark.png') })

  const violations = await page.evaluate(() => window.__cspViolations)
  check('drawing the card and its diagram causes no CSP violation', violations.length === 0, violations.join('; '))
  check('the content page logs no error or warning', problems.length === 0, problems.join(' | '))
  await page.close()
}
