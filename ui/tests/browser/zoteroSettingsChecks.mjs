// The Citations tab in headless Chromium, driven with a real pointer and keyboard: the Zotero
// connection test (a user id that is not a number refused unsent, an unknown user, then the right
// pair), the import of a collection as citation notes, and a citation-graph build stopped after
// its first paper. The application is built from its own entry with the fake native and an in-page
// Zotero library behind the relay; the literature service is a scripted server on 127.0.0.1 whose
// origin the page's policy adds to connect-src, as the application's lists the public service.
import { join } from 'node:path'
import { serveAppPage, startJsonService } from './appPage.mjs'

const RIG_USER = '12345'
const RIG_KEY = 'zot-rig-key-0001'

/** Three papers by DOI; each cites the next one. */
function startService() {
  const record = (n) => ({ paperId: `P${n}`, title: `Paper ${n}`, externalIds: { DOI: `10.5555/rig.${n}` }, year: 2020, authors: [] })
  return startJsonService((path) => {
    const byDoi = /^\/graph\/v1\/paper\/DOI:10\.5555\/rig\.(\d)$/.exec(path)
    const list = /^\/graph\/v1\/paper\/P(\d)\/(references|citations)$/.exec(path)
    if (byDoi) return { body: record(Number(byDoi[1])) }
    if (list && list[2] === 'references') return { body: { data: Number(list[1]) < 3 ? [{ citedPaper: record(Number(list[1]) + 1) }] : [] } }
    if (list) return { body: { data: [] } }
    return { status: 404 }
  })
}

async function replaceText(page, selector, text) {
  await page.click(selector)
  await page.keyboard.press('Control+a')
  await page.keyboard.type(text, { delay: 20 })
}

const dotOf = (page) => page.evaluate(() => document.querySelector('.zotero-cloud .connection-status')?.getAttribute('aria-label') ?? null)

async function testConnection(page) {
  await page.click('.test-connection')
  await page.waitForFunction(() => {
    const label = document.querySelector('.zotero-cloud .connection-status')?.getAttribute('aria-label')
    return label === 'Connected' || label === 'Connection failed'
  }, null, { timeout: 5000 }).catch(() => {})
  return dotOf(page)
}

export async function checkZoteroSettings({ context, check, outDir, collectViolations, csp }) {
  const service = await startService()
  const site = await serveAppPage({ name: 'zotero', setup: '/tests/browser/zoteroSetup.ts', csp, origin: service.origin })
  const page = await context.newPage()
  await page.setViewportSize({ width: 1280, height: 900 })
  const problems = []
  const consoleTexts = []
  page.on('console', (m) => {
    consoleTexts.push(m.text())
    if (m.type() === 'error' || m.type() === 'warning') problems.push(m.text())
  })
  page.on('pageerror', (e) => problems.push(String(e)))
  try {
    await page.addInitScript({ content: collectViolations })
    await page.goto(`${site.url}?ss=${encodeURIComponent(service.origin)}`)
    const ready = await page.waitForSelector('.node-card', { timeout: 15000 }).then(() => true, () => false)
    check('the Citations page shows its paper notes', ready, problems.join(' | '))
    if (!ready) return
    await page.evaluate(() => window.__KAVEX_OPEN_SETTINGS())
    await page.waitForSelector('.settings-modal', { timeout: 3000 })
    await page.click('.settings-modal .settings-tab[data-tab="citations"]')
    const shown = await page.waitForSelector('#zotero-user-id', { timeout: 3000 }).then(() => true, () => false)
    check('the Citations tab shows the citation settings', shown)
    if (!shown) return
    const headings = await page.evaluate(() => [...document.querySelectorAll('.zotero-settings h3')].map((h) => h.textContent.trim()))
    check('without credentials the tab shows the citation graph and the Zotero cloud only',
      JSON.stringify(headings) === JSON.stringify(['Citation Graph', 'Zotero Cloud']), JSON.stringify(headings))

    // The connection test: an id that is not a number goes nowhere, an unknown one fails, the
    // right pair connects and lists the collections.
    await replaceText(page, '#zotero-user-id', 'abc')
    await replaceText(page, '#zotero-api-key', RIG_KEY)
    const refused = await testConnection(page)
    const sentForLetters = await page.evaluate(() => window.__zoteroRelay.length)
    check('a user id with letters fails the test without a request', refused === 'Connection failed' && sentForLetters === 0,
      `${refused}, ${sentForLetters} requests`)
    await replaceText(page, '#zotero-user-id', '999')
    check('typing in the user id clears the status dot', (await dotOf(page)) === null)
    const unknown = await testConnection(page)
    check('a user the service does not know fails the test and lists nothing',
      unknown === 'Connection failed' && (await page.$('.cloud-library')) === null, String(unknown))
    await replaceText(page, '#zotero-user-id', RIG_USER)
    const connected = await testConnection(page)
    const listed = await page.waitForFunction(() => document.querySelectorAll('.cloud-collections .collection-name').length === 3, null,
      { timeout: 5000 }).then(() => true, () => false)
    const probe = await page.evaluate(() => window.__zoteroRelay.find((c) => c.url.endsWith('/collections?limit=1')))
    check('the right pair connects, with the key as the probe\'s only header',
      connected === 'Connected' && probe?.key === 'accepted' && probe.headers.join() === 'Zotero-API-Key', JSON.stringify({ connected, probe }))
    const library = await page.waitForFunction(() => document.querySelectorAll('.library-collections .collection-name').length === 2, null,
      { timeout: 5000 }).then(() => true, () => false)
    const names = await page.evaluate(() => ({
      cloud: [...document.querySelectorAll('.cloud-collections .collection-name')].map((e) => e.textContent.trim()),
      library: [...document.querySelectorAll('.library-collections li')].map((li) => li.innerText.replace(/\s+/g, ' ').trim()),
      heads: [...document.querySelectorAll('.zotero-settings h3')].map((h) => h.textContent.trim()),
    }))
    check('the collections are listed in both sections, the library section with its top-level ones',
      listed && library && names.cloud.join() === 'Reading,Archive,Later' && names.library.join('|') === 'Reading 0 items Import|Archive 0 items Import' &&
        names.heads.join('|') === 'Collections (3)|Citation Graph|Zotero Cloud|Collections (3)', JSON.stringify(names))
    const keyKept = await page.evaluate((key) => ({
      local: Object.keys(localStorage).filter((k) => localStorage.getItem(k).includes(key)),
      secret: [...new Set(window.__kavexFake.callsOf('secret_set').filter((c) => c.value === key).map((c) => c.name))],
      user: localStorage.getItem('kavex_zotero_user_id'),
    }), RIG_KEY)
    check('the key is kept in the secret store only, the user id in local storage',
      keyKept.local.length === 0 && keyKept.secret.join() === 'kavex_zotero_api_key' && keyKept.user === RIG_USER, JSON.stringify(keyKept))
    await page.mouse.move(1270, 890)
    await page.screenshot({ path: join(outDir, 'settings-citations-connected.png') })

    // An empty collection says so; a full one becomes three citation notes.
    await page.click('.cloud-collections li[data-key="ARC1"] .collection-import')
    const empty = await page.waitForFunction(() => document.querySelector('.cloud-error')?.textContent.trim() === 'No items in collection', null,
      { timeout: 5000 }).then(() => true, () => false)
    check('an empty collection shows "No items in collection"', empty)
    // The notes are made quickly: every progress line shown is kept as it appears.
    await page.evaluate(() => {
      window.__progressSeen = []
      new MutationObserver(() => {
        const line = document.querySelector('.cloud-progress')?.textContent.trim()
        const button = document.querySelector('.cloud-import-all')?.textContent.trim()
        if (line && window.__progressSeen.at(-1)?.line !== line) window.__progressSeen.push({ line, button })
      }).observe(document.querySelector('.zotero-cloud'), { childList: true, subtree: true, characterData: true })
    })
    await page.click('.cloud-collections li[data-key="RDG1"] .collection-import')
    await page.waitForFunction(() => window.__kavexFake.callsOf('update_node_positions').length > 0, null, { timeout: 10000 }).catch(() => {})
    const progress = await page.evaluate(() => window.__progressSeen.map((p) => p.line))
    check('the import shows each item in turn', JSON.stringify(progress) === JSON.stringify(['Importing Zotero Paper A', 'Importing Zotero Paper B', 'Importing Zotero Paper C']),
      JSON.stringify(progress))
    await page.waitForFunction(() => !document.querySelector('.cloud-collections li[data-key="RDG1"] .collection-import').disabled, null,
      { timeout: 10000 }).catch(() => {})
    const imported = await page.evaluate(() => [...window.__kavexFake.nodes.values()]
      .filter((n) => n.title.startsWith('Zotero Paper'))
      .map((n) => ({ title: n.title, type: n.node_type, size: `${n.width}x${n.height}`, text: n.markdown_content })))
    check('the collection\'s items became citation notes with their metadata',
      imported.length === 3 && imported.every((n) => n.type === 'citation' && n.size === '300x200' && n.text.includes('**Authors:** Ada ') &&
        n.text.includes('journal: "Rig Journal"')) && (await page.$('.cloud-error')) === null,
      JSON.stringify(imported.map((n) => [n.title, n.type, n.size])))
    const layoutRan = await page.evaluate(() => window.__kavexFake.callsOf('update_node_positions').length)
    check('the imported notes are laid out together', layoutRan > 0, String(layoutRan))

    // The build: three papers, stopped while the first is looked up.
    await page.click('.build-graph')
    const first = await page.waitForFunction(() => (document.querySelector('.build-phase')?.textContent ?? '').includes('(1 of 3)'), null,
      { timeout: 8000 }).then(() => page.textContent('.build-phase'), () => null)
    check('the build shows its phase, position and paper', /^(Fetching citations|Creating edges)\.\.\. \(1 of 3\) - Paper 1$/.test(first?.trim() ?? ''),
      String(first))
    await page.click('.stop-build')
    const stopping = await page.evaluate(() => ({
      text: document.querySelector('.stop-build')?.textContent.trim(),
      disabled: document.querySelector('.stop-build')?.disabled,
      build: document.querySelector('.build-graph')?.textContent.trim(),
    }))
    check('Stop reads "Stopping after this paper..." and is disabled while the build finishes its paper',
      stopping.text === 'Stopping after this paper...' && stopping.disabled === true && stopping.build === 'Building...', JSON.stringify(stopping))
    await page.screenshot({ path: join(outDir, 'settings-citations-stopping.png') })
    const ended = await page.waitForSelector('.build-result', { timeout: 20000 }).then(() => true, () => false)
    const result = await page.evaluate(() => [...document.querySelectorAll('.build-result p')].map((p) => p.textContent.trim()))
    check('the stopped build says where it stopped, then its counts',
      ended && JSON.stringify(result) === JSON.stringify(['Stopped after 1 of 3 papers.', 'Created 1 edges and 0 stub nodes']), JSON.stringify(result))
    check('the stopped build asked nothing about the next paper', !service.asked.some((p) => p.includes('rig.2') || p.includes('P2/')),
      JSON.stringify(service.asked))
    await page.screenshot({ path: join(outDir, 'settings-citations-stopped.png') })

    const violations = await page.evaluate(() => window.__cspViolations ?? [])
    check('the Citations tab ran without a page error, a console warning or a CSP violation', problems.length === 0 && violations.length === 0,
      [...problems, ...violations].join(' | '))
    check('no console line carries the Zotero key', !consoleTexts.some((t) => t.includes(RIG_KEY)))
  } finally {
    await page.close()
    await site.close()
    await service.close()
  }
}
