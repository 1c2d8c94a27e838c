// The MCP bridge's interface in headless Chromium over the fake native, with a real pointer: the
// switch in the Integrations tab starts and stops the bridge and remembers the choice only once the
// change took; a connection request shows the approval dialog, whose texts are checked, and a click
// beside the dialog rejects the connection. Screenshots of the tab and of the dialog.
import { join } from 'node:path'

const stored = (page) => page.evaluate(() => localStorage.getItem('kavex-mcp-enabled'))
const decisions = (page) => page.evaluate(() => window.__kavexFake.callsOf('approve_mcp_connection'))

export async function checkMcp({ openScene, check, outDir }) {
  const { page, consoleErrors, mounted } = await openScene(null)
  check('the MCP page mounts', mounted)
  if (!mounted) return
  try {
    await page.setViewportSize({ width: 1280, height: 860 })
    await page.waitForFunction(() => typeof window.__KAVEX_OPEN_SETTINGS === 'function', null, { timeout: 10000 })
    // The bridge as the native side answers it: a start gives the first port, a stop frees it.
    await page.evaluate(() => {
      const fake = window.__kavexFake
      let running = false
      fake.handle('start_mcp_server', () => {
        if (running) throw 'Server already running'
        running = true
        return 9742
      })
      fake.handle('stop_mcp_server', () => {
        if (!running) throw 'Server not running'
        running = false
        return null
      })
      fake.handle('get_mcp_status', () => ({ running, port: running ? 9742 : null, pending_connections: 0 }))
      fake.handle('approve_mcp_connection', () => null)
      fake.mcpTrustedClients = 1
    })
    await page.evaluate(() => window.__KAVEX_OPEN_SETTINGS())
    await page.waitForSelector('.settings-modal', { timeout: 3000 })
    await page.click('.settings-modal .settings-tab[data-tab="integrations"]')
    await page.waitForSelector('.mcp-settings .mcp-enable', { timeout: 3000 })
    check('the switch is off and the setting unset at first', (await stored(page)) === null &&
      !(await page.isChecked('.mcp-settings .mcp-enable')))

    await page.click('.mcp-settings .mcp-enable')
    await page.waitForSelector('.mcp-settings .mcp-config', { timeout: 3000 })
    const shown = await page.evaluate(() => ({
      port: document.querySelector('.mcp-port')?.textContent?.replace(/\s+/g, ' ').trim(),
      config: document.querySelector('.mcp-config')?.textContent,
      trusted: document.querySelector('.mcp-trusted-count')?.textContent?.trim(),
      forget: document.querySelector('.mcp-forget') !== null,
    }))
    check('switching on stores "true" under "kavex-mcp-enabled"', (await stored(page)) === 'true')
    check('the running bridge shows its port and the eight-line configuration',
      shown.port === 'Port: 9742' && shown.config?.split('\n').length === 8 && shown.config.includes('"args": ["kavex-mcp-server"]'),
      JSON.stringify(shown))
    check('one trusted client shows "Forget all"', shown.trusted === 'Trusted clients: 1' && shown.forget, JSON.stringify(shown))
    const configBox = await page.$eval('.mcp-config', (el) => {
      const r = el.getBoundingClientRect()
      return { width: r.width, scroll: el.scrollWidth, client: el.clientWidth }
    })
    check('the configuration fits its box without a scroll bar', configBox.scroll <= configBox.client, JSON.stringify(configBox))
    await page.screenshot({ path: join(outDir, 'mcp-settings.png') })

    await page.click('.mcp-settings .mcp-enable')
    await page.waitForFunction(() => document.querySelector('.mcp-settings .mcp-config') === null, null, { timeout: 3000 })
    check('switching off stores "false"', (await stored(page)) === 'false')
    await page.keyboard.press('Escape')
    await page.waitForFunction(() => document.querySelector('.settings-modal') === null, null, { timeout: 3000 })

    await page.evaluate(() =>
      window.__kavexFake.emit('mcp-connection-request', { connection_id: '4f2a9c1e-77aa-4bcd-9e21-0123456789ab', peer_addr: '127.0.0.1:50123' }))
    await page.waitForSelector('.mcp-approval-modal', { timeout: 3000 })
    const dialog = await page.evaluate(() => {
      const q = (s) => document.querySelector(s)?.textContent?.replace(/\s+/g, ' ').trim()
      return {
        title: q('#mcp-approval-title'),
        id: q('.mcp-approval-id'),
        warning: q('.mcp-approval-warning'),
        buttons: [...document.querySelectorAll('.mcp-approval-footer button')].map((b) => b.textContent.trim()),
      }
    })
    check('the dialog names the request, the cut id and the warning',
      dialog.title === 'MCP Connection Request' && dialog.id === 'Connection ID: 4f2a9c1e...' &&
        dialog.warning?.startsWith('Only approve connections from tools you trust.') &&
        JSON.stringify(dialog.buttons) === JSON.stringify(['Reject', 'Approve']),
      JSON.stringify(dialog))
    const box = await page.$eval('.mcp-approval-modal', (el) => {
      const r = el.getBoundingClientRect()
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }
    })
    check('the dialog lies inside the window', box.left >= 0 && box.top >= 0 && box.right <= 1280 && box.bottom <= 860, JSON.stringify(box))
    await page.waitForTimeout(800)
    await page.screenshot({ path: join(outDir, 'mcp-approval.png') })

    await page.mouse.click(40, 40)
    await page.waitForFunction(() => document.querySelector('.mcp-approval-modal') === null, null, { timeout: 3000 }).catch(() => {})
    const made = await decisions(page)
    check('a click beside the dialog rejects the connection and closes it',
      JSON.stringify(made) === JSON.stringify([{ connectionId: '4f2a9c1e-77aa-4bcd-9e21-0123456789ab', approved: false }]) &&
        (await page.$('.mcp-approval-modal')) === null,
      JSON.stringify(made))
    check('the MCP checks run without a console error', consoleErrors.length === 0, consoleErrors.join(' | '))
  } finally {
    await page.close()
  }
}
