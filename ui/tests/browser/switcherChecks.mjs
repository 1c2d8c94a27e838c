// The toolbar's workspace switcher in the real application under a real keyboard and pointer:
// typing a filter without accents, the arrow keys and Enter switch the workspace, the canvas then
// shows that workspace's notes, and the choice is remembered in local storage.
import { join } from 'node:path'

// Runs after the fake is installed (init scripts run in the order they were added).
const seedWorkspaces = `(() => {
  const fake = window.__kavexFake
  fake.addWorkspace({ id: 'ws-etudes', name: 'Études régionales', created_at: 1 })
  fake.addWorkspace({ id: 'ws-etude', name: 'Etude interne', created_at: 2 })
  fake.addWorkspace({ id: 'ws-other', name: 'Garden', created_at: 3 })
  fake.addNode({ title: 'Carte des régions', canvas_x: 120, canvas_y: 120, markdown_content: 'Nord', workspace_id: 'ws-etudes' })
  fake.addNode({ title: 'Enquête', canvas_x: 420, canvas_y: 120, markdown_content: 'Sud', workspace_id: 'ws-etudes' })
  fake.addNode({ title: 'Internal memo', canvas_x: 120, canvas_y: 120, markdown_content: '', workspace_id: 'ws-etude' })
})()`

export async function checkSwitcher({ openScene, check, outDir }) {
  const { page, consoleErrors } = await openScene(null)
  await page.addInitScript({ content: seedWorkspaces })
  await page.reload()
  await page.waitForSelector('.app-container', { timeout: 15000 })
  await page.waitForSelector('.node-card', { timeout: 10000 })

  const trigger = page.locator('.workspace-switcher-trigger')
  check('the switcher shows "Default" while no workspace is current',
    (await trigger.textContent())?.trim() === 'Default'
    && await trigger.getAttribute('aria-haspopup') === 'listbox' && await trigger.getAttribute('aria-expanded') === 'false')
  await trigger.click()
  const focused = await page.waitForFunction(() => document.activeElement?.classList.contains('workspace-switcher-filter'),
    null, { timeout: 2000 }).then(() => true, () => false)
  check('a click opens the switcher with its filter focused', focused)
  const layout = await page.evaluate(() => {
    const panel = document.querySelector('.workspace-switcher-panel')
    const backdrop = document.querySelector('.workspace-switcher-backdrop')
    const t = document.querySelector('.workspace-switcher-trigger').getBoundingClientRect()
    const p = panel.getBoundingClientRect()
    const rem = parseFloat(getComputedStyle(document.documentElement).fontSize)
    const st = getComputedStyle(panel)
    const counts = Object.fromEntries([...document.querySelectorAll('.workspace-row')].map((r) =>
      [r.querySelector('.workspace-row-name').textContent, r.querySelector('.workspace-row-count').textContent]))
    const count = document.querySelector('.workspace-row-count').getBoundingClientRect()
    const row = document.querySelector('.workspace-row').getBoundingClientRect()
    return {
      below: p.top >= t.bottom && Math.abs(p.left - t.left) < 1,
      width: Math.round(p.width) === Math.round(20 * rem),
      stacking: st.zIndex === '91' && getComputedStyle(backdrop).zIndex === '90',
      onTop: document.elementFromPoint(p.left + p.width / 2, p.bottom - 5)?.closest('.workspace-switcher-panel') === panel,
      countRight: Math.abs(count.right - (row.right - 12)) < 1.5,
      counts,
    }
  })
  check('the panel lies below the trigger, 20 rem wide, over the toolbar and canvas, counts at the right',
    layout.below && layout.width && layout.stacking && layout.onTop && layout.countRight
    && layout.counts['Études régionales'] === '2' && layout.counts['Etude interne'] === '1' && layout.counts.Garden === '0',
    JSON.stringify(layout))

  await page.keyboard.type('etude')
  const filtered = await page.evaluate(() =>
    [...document.querySelectorAll('.workspace-row .workspace-row-name')].map((el) => el.textContent))
  check('typing a filter without accents keeps both accented and plain names',
    JSON.stringify(filtered) === JSON.stringify(['Etude interne', 'Études régionales']), JSON.stringify(filtered))
  await page.screenshot({ path: join(outDir, 'workspace-switcher.png') })

  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowDown')
  check('the arrows move the highlight and stop at the last row', await page.evaluate(() =>
    document.querySelector('.workspace-row.highlighted .workspace-row-name')?.textContent === 'Études régionales'))
  await page.keyboard.press('Enter')
  const switched = await page.waitForFunction(() => {
    const titles = [...document.querySelectorAll('.node-card')].map((c) => c.textContent)
    return document.querySelector('.workspace-switcher-panel') === null
      && document.querySelector('.workspace-switcher-trigger').textContent.trim() === 'Études régionales'
      && titles.some((t) => t.includes('Carte des régions')) && titles.some((t) => t.includes('Enquête'))
      && !titles.some((t) => t.includes('Internal memo') || t.includes('Getting started'))
  }, null, { timeout: 5000 }).then(() => true, () => false)
  check('Enter switches to the highlighted workspace and the canvas shows its notes', switched)
  check('the choice is remembered first in "kavex-workspace-recents"', await page.evaluate(() =>
    JSON.parse(localStorage.getItem('kavex-workspace-recents') ?? 'null')?.[0] === 'ws-etudes'
    && localStorage.getItem('kavex-current-workspace') === 'ws-etudes'))
  await page.screenshot({ path: join(outDir, 'workspace-switched.png') })

  await trigger.click()
  await page.waitForSelector('.workspace-switcher-panel', { timeout: 2000 })
  const reopened = await page.evaluate(() => ({
    first: document.querySelector('.workspace-row .workspace-row-name')?.textContent,
    current: document.querySelector('.workspace-row.current .workspace-row-name')?.textContent,
    query: document.querySelector('.workspace-switcher-filter').value,
  }))
  check('reopened, the last used workspace is first, marked current, with an empty filter',
    reopened.first === 'Études régionales' && reopened.current === 'Études régionales' && reopened.query === '', JSON.stringify(reopened))
  await page.mouse.click(5, 600)
  check('a click beside the panel closes it', await page.evaluate(() => document.querySelector('.workspace-switcher-panel') === null))
  check('the switcher logs no error', consoleErrors.length === 0, consoleErrors.join(' | '))
  // Later pages of the rig share this origin's storage: they must not start in these workspaces.
  await page.evaluate(() => localStorage.clear())
  await page.close()
}
