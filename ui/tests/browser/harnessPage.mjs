// A harness of this folder as a page of its own: bundled with its styles in one sheet, served from
// 127.0.0.1 under the rig's policy, and opened with the policy recorder and the fake native in
// place before it runs. `problems` gathers the page's console errors, warnings and page errors.
import { createServer } from 'node:http'

async function servePage(files, csp) {
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname
    const file = files[path]
    if (!file) {
      res.writeHead(404)
      res.end()
      return
    }
    res.writeHead(200, path.endsWith('.html') ? { 'content-type': file.type, 'content-security-policy': csp } : { 'content-type': file.type })
    res.end(file.body)
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { base: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) }
}

/** `url` is the page's address, without a query; `close` closes the page and its server. */
export async function openHarnessPage({ entry, globalName, name, context, fake, collectViolations, csp, bundleVuePage }) {
  const outputs = await bundleVuePage(entry, globalName, { cssCodeSplit: false })
  const css = outputs.filter((o) => o.type === 'asset' && o.fileName.endsWith('.css')).map((o) => String(o.source)).join('\n')
  const html = `<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,"><link rel="stylesheet" href="/${name}.css"></head><body style="margin:0;font-family:sans-serif"><div id="app"></div><script src="/${name}.js"></script></body></html>`
  const served = await servePage({
    [`/${name}.html`]: { type: 'text/html; charset=utf-8', body: html },
    [`/${name}.js`]: { type: 'text/javascript; charset=utf-8', body: outputs.find((o) => o.type === 'chunk').code },
    [`/${name}.css`]: { type: 'text/css', body: css },
  }, csp)
  const page = await context.newPage()
  await page.setViewportSize({ width: 1000, height: 720 })
  const problems = []
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') problems.push(m.text()) })
  page.on('pageerror', (e) => problems.push(String(e)))
  await page.addInitScript({ content: collectViolations })
  await page.addInitScript({ content: fake })
  return {
    page,
    problems,
    url: `${served.base}/${name}.html`,
    /** Checks that the page met no policy violation and logged no error or warning. */
    async checkClean(check, label) {
      const violations = await page.evaluate(() => window.__cspViolations)
      check(`${label}: no CSP violation, console error or warning`, violations.length === 0 && problems.length === 0,
        [...violations, ...problems].join(' | '))
    },
    async close() {
      await page.close()
      await served.close()
    },
  }
}
