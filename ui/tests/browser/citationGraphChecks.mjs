// "Fetch Both" from the canvas context menu in headless Chromium: the application over the fake
// native, its shared literature client pointed at a scripted service on 127.0.0.1 that refuses the
// first references request with 429. The page's policy is the rig's with the fake's origin added
// to connect-src, as the application's lists the public service. The overlay shows the paper, the
// three-second wait and the back-off countdown; the run ends with the new papers and its notices.
import { join } from 'node:path'
import { serveAppPage, startJsonService } from './appPage.mjs'

const DOI = '10.48550/arXiv.1706.03762'

const listed = (ids, member) => ({ data: ids.map((id) => ({ [member]: { paperId: id, title: `Paper ${id}`, authors: [{ name: 'A. Author' }], year: 2019, externalIds: {} } })) })

/** The scripted service: the paper, a 429 then its references, and its citing papers. */
function startService() {
  let referenceTurns = 0
  return startJsonService((path) => {
    if (path === `/graph/v1/paper/DOI:${DOI}`) {
      return { body: { paperId: 'P0', title: 'Attention Is All You Need', externalIds: { DOI }, year: 2017, venue: 'NeurIPS', authors: [] } }
    }
    if (path === '/graph/v1/paper/P0/references') {
      return referenceTurns++ === 0 ? { status: 429 } : { body: listed(['R1', 'R2'], 'citedPaper') }
    }
    if (path === '/graph/v1/paper/P0/citations') return { body: listed(['C1', 'C2'], 'citingPaper') }
    return { status: 404 }
  })
}

export async function checkCitationGraph({ context, check, outDir, collectViolations, csp }) {
  const service = await startService()
  const site = await serveAppPage({ name: 'citations', setup: '/tests/browser/citationSetup.ts', csp, origin: service.origin })
  const page = await context.newPage()
  await page.setViewportSize({ width: 1280, height: 800 })
  const problems = []
  // The browser reports the refused request itself, and the client warns of its back-off.
  const expected = (text) => /status of 429/.test(text) || text.startsWith('[SemanticScholar] Rate limited (429)')
  page.on('console', (m) => { if ((m.type() === 'error' || m.type() === 'warning') && !expected(m.text())) problems.push(m.text()) })
  page.on('pageerror', (e) => problems.push(String(e)))
  try {
    await page.addInitScript({ content: collectViolations })
    // Notices leave after a few seconds; every one shown is kept here.
    await page.addInitScript(() => {
      window.__toastsSeen = []
      const seen = new WeakSet()
      new MutationObserver(() => {
        for (const toast of document.querySelectorAll('.notification-toast')) {
          if (seen.has(toast)) continue
          seen.add(toast)
          window.__toastsSeen.push(toast.textContent.trim())
        }
      }).observe(document, { childList: true, subtree: true })
    })
    await page.goto(`${site.url}?ss=${encodeURIComponent(service.origin)}`)
    const card = await page.waitForSelector('.node-card', { timeout: 15000 }).then((el) => el, () => null)
    check('the citation page shows the paper note', card !== null, problems.join(' | '))
    if (!card) return

    const box = await card.boundingBox()
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: 'right' })
    const entry = await page.waitForSelector('.context-menu [data-entry="fetch-both"]', { timeout: 3000 }).then((el) => el, () => null)
    check('the context menu of a paper note offers "Fetch Both"', entry !== null && (await entry.textContent()).trim() === 'Fetch Both')
    if (!entry) return
    await entry.click()

    const overlayText = () => page.evaluate(() => document.querySelector('.citation-fetch-progress')?.innerText ?? null)
    const waitLine = () => page.evaluate(() => document.querySelector('.citation-progress-wait')?.textContent?.trim() ?? null)
    const nextSlot = await page.waitForFunction(() => /^Next request in [1-3]s$/.test(document.querySelector('.citation-progress-wait')?.textContent?.trim() ?? ''),
      null, { timeout: 8000 }).then(() => true, () => false)
    const firstText = await overlayText()
    check('the overlay names the paper and counts down to the next request',
      nextSlot && firstText?.includes('Fetching Citations') && firstText.includes('Attention Is All You Need') && firstText.includes('Cancel'),
      String(firstText))
    await page.screenshot({ path: join(outDir, 'citation-progress-next-request.png') })

    const backoff = await page.waitForFunction(() => /^Rate limited, retrying in \d+s$/.test(document.querySelector('.citation-progress-wait')?.textContent?.trim() ?? ''),
      null, { timeout: 10000 }).then(() => true, () => false)
    const seconds = async () => Number((await waitLine())?.match(/(\d+)s$/)?.[1] ?? NaN)
    const before = await seconds()
    await page.screenshot({ path: join(outDir, 'citation-progress-backoff.png') })
    await page.waitForFunction((n) => {
      const m = document.querySelector('.citation-progress-wait')?.textContent?.match(/retrying in (\d+)s/)
      return m !== null && m !== undefined && Number(m[1]) < n
    }, before, { timeout: 5000 }).catch(() => {})
    const after = await seconds()
    check('a refusal shows the back-off countdown, counting down from at most 10 s', backoff && before <= 10 && after < before, `${before} then ${after}`)

    const done = await page.waitForSelector('.citation-fetch-progress', { state: 'detached', timeout: 40000 }).then(() => true, () => false)
    const toasts = await page.evaluate(() => window.__toastsSeen)
    const want = ['Fetching citations & references for 1 paper(s) (1 pending)', 'Building cross-references...', 'Created 4 paper(s) and 4 edge(s)']
    check('the run ends with its notices', done && want.every((w) => toasts.some((t) => t.includes(w))), JSON.stringify(toasts))
    const made = await page.evaluate(() => {
      const fake = window.__kavexFake
      const nodes = [...fake.nodes.values()]
      const title = (id) => nodes.find((n) => n.id === id)?.title
      return {
        papers: nodes.filter((n) => n.node_type === 'citation').map((n) => n.title).sort(),
        links: [...fake.edges.values()].filter((e) => e.link_type === 'cites').map((e) => `${title(e.source_node_id)} -> ${title(e.target_node_id)}`).sort(),
      }
    })
    const source = 'Attention Is All You Need'
    check('the references and the citing papers are on the canvas, linked by "cites"',
      JSON.stringify(made.papers) === JSON.stringify([source, 'Paper C1', 'Paper C2', 'Paper R1', 'Paper R2']) &&
        JSON.stringify(made.links) === JSON.stringify([`${source} -> Paper R1`, `${source} -> Paper R2`, `Paper C1 -> ${source}`, `Paper C2 -> ${source}`]),
      JSON.stringify(made))
    check('the service was asked in order, the refused list again after its wait',
      JSON.stringify(service.asked) === JSON.stringify([`/graph/v1/paper/DOI:${DOI}`, '/graph/v1/paper/P0/references', '/graph/v1/paper/P0/references', '/graph/v1/paper/P0/citations']),
      JSON.stringify(service.asked))
    await page.screenshot({ path: join(outDir, 'citation-fetch-done.png') })

    const violations = await page.evaluate(() => window.__cspViolations ?? [])
    check('the citation fetch ran without a page error or a CSP violation', problems.length === 0 && violations.length === 0,
      [...problems, ...violations].join(' | '))
  } finally {
    await page.close()
    await site.close()
    await service.close()
  }
}
