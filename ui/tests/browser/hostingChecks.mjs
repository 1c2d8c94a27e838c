// The canvas as host of the assistant and of printing, in headless Chromium over the fake native
// with the application's CSP: the corner button and the inset the overlays take from the open
// panel, following the fold and the enabled setting; printing compiles the page and offers it for
// saving under the day's name (in UTC).
import { join } from 'node:path'

const styleOf = (page, selector, property) =>
  page.evaluate(([s, p]) => {
    const el = document.querySelector(s)
    return el ? getComputedStyle(el).getPropertyValue(p).trim() : null
  }, [selector, property])
const inset = (page) => page.evaluate(() => document.querySelector('.canvas-viewport')?.style.getPropertyValue('--canvas-chat-inset') ?? null)
const exists = (page, selector) => page.evaluate((s) => document.querySelector(s) !== null, selector)
const leftOf = (page, selector) => page.evaluate((s) => {
  const el = document.querySelector(s)
  const viewport = document.querySelector('.canvas-viewport')
  return el && viewport ? Math.round(el.getBoundingClientRect().left - viewport.getBoundingClientRect().left) : null
}, selector)

const today = () => new Date().toISOString().slice(0, 10)

export async function checkHosting({ context, base, fake, check, outDir, collectViolations }) {
  const page = await context.newPage()
  await page.setViewportSize({ width: 1280, height: 760 })
  const problems = []
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()) })
  page.on('pageerror', (e) => problems.push(String(e)))
  await page.goto(`${base}/blank.html`)
  await page.evaluate(() => {
    localStorage.clear()
    // Past the one-time reset of the fold preference, so the panel starts as stored: folded.
    localStorage.setItem('kavex-agent-panel-preference-reset', 'true')
  })
  await page.addInitScript({ content: collectViolations })
  await page.addInitScript({ content: fake })
  await page.goto(`${base}/`)
  const mounted = await page.waitForSelector('.agent-toggle-corner', { timeout: 15000 }).then(() => true, () => false)
  check('the assistant corner button shows with the assistant on and its provider local', mounted, problems.join(' | '))
  if (!mounted) return page.close()

  // ---- folded, open, folded again ----
  check('folded by default: the button says so and the overlays keep their 16 px',
    (await page.getAttribute('.agent-toggle-corner', 'class')).includes('folded') && (await inset(page)) === '0px' &&
      (await leftOf(page, '.canvas-status-bar')) === 16,
    `inset ${await inset(page)}, status bar at ${await leftOf(page, '.canvas-status-bar')}`)
  check('the folded button offers to show the panel',
    (await page.getAttribute('.agent-toggle-corner', 'data-tooltip')) === 'Show the agent panel')
  await page.click('.agent-toggle-corner')
  await page.waitForTimeout(450)
  check('a click opens the panel: inset 380 px, the status bar and the edge filters moved beside it',
    (await inset(page)) === '380px' && (await leftOf(page, '.canvas-status-bar')) === 396 && (await leftOf(page, '.edge-filters')) === 396,
    `inset ${await inset(page)}, status bar at ${await leftOf(page, '.canvas-status-bar')}, filters at ${await leftOf(page, '.edge-filters')}`)
  check('the bar takes the panel width at the left edge',
    (await styleOf(page, '.graph-llm-bar', 'width')) === '380px' && (await leftOf(page, '.graph-llm-bar')) === 0,
    String(await styleOf(page, '.graph-llm-bar', 'width')))
  check('the open panel is kept folded-or-not in local storage',
    (await page.evaluate(() => localStorage.getItem('kavex-agent-panel-collapsed'))) === 'false')
  await page.screenshot({ path: join(outDir, 'hosting-panel-open.png') })

  // ---- the enabled switch ----
  await page.evaluate(() => {
    localStorage.setItem('kavex_llm_enabled', 'false')
    window.dispatchEvent(new CustomEvent('kavex-llm-enabled-change', { detail: false }))
  })
  await page.waitForTimeout(450)
  check('switched off: no corner button, no bar, no smart layout, the overlays back at 16 px',
    !(await exists(page, '.agent-toggle-corner')) && !(await exists(page, '.graph-llm-bar')) &&
      !(await exists(page, '.canvas-controls [data-tooltip^="Smart"]')) &&
      (await inset(page)) === '0px' && (await leftOf(page, '.canvas-status-bar')) === 16,
    `inset ${await inset(page)}, status bar at ${await leftOf(page, '.canvas-status-bar')}`)
  await page.screenshot({ path: join(outDir, 'hosting-assistant-off.png') })
  await page.evaluate(() => {
    localStorage.setItem('kavex_llm_enabled', 'true')
    window.dispatchEvent(new CustomEvent('kavex-llm-enabled-change', { detail: true }))
  })
  await page.waitForTimeout(450)
  check('switched on again: the panel is back as it was left, open',
    (await exists(page, '.agent-toggle-corner')) && (await inset(page)) === '380px')

  // ---- printing ----
  await page.evaluate(() => {
    window.__kavexFake.saveDialogAnswer = '/home/user/canvas.pdf'
    window.__kavexFake.calls.length = 0
  })
  await page.click('.canvas-controls [data-tooltip^="Print"]')
  await page.waitForTimeout(1500)
  const calls = await page.evaluate(() => window.__kavexFake.calls.filter((c) => c.cmd === 'compile_typst_pdf' || c.cmd === 'save_export_file'))
  const toasts = await page.evaluate(() => [...document.querySelectorAll('.notification-toast')].map((t) => t.textContent.trim()))
  const save = calls[1]?.args ?? {}
  check('print compiles the page, then offers it for saving as "kavex-canvas-{date}.pdf" with the extension "pdf"',
    calls.length === 2 && calls[0].cmd === 'compile_typst_pdf' && calls[1].cmd === 'save_export_file' &&
      save.suggestedName === `kavex-canvas-${today()}.pdf` && save.extension === 'pdf' && !toasts.some((t) => t.includes('Could not print')),
    JSON.stringify(calls.map((c) => [c.cmd, c.cmd === 'save_export_file' ? { ...c.args, data: c.args.data?.length } : 'source']).concat(toasts)))
  await page.screenshot({ path: join(outDir, 'hosting-print.png') })

  const violations = await page.evaluate(() => window.__cspViolations ?? [])
  check('the hosting checks saw no page error and no CSP violation', problems.length === 0 && violations.length === 0,
    [...problems, ...violations.map(String)].join(' | '))
  await page.close()
}
