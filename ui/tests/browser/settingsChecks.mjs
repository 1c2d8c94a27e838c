// The settings window in headless Chromium over the fake native, driven with a real pointer and
// keyboard: opening and closing every way, the tabs, the language relabelling the open window, a
// theme tile restyling the page, and a hostile custom theme that must neither hide the page nor
// reach any address. Layout as laid out by a real engine; a screenshot of each tab.
import { join } from 'node:path'
import { installRelayStandIns } from './aiSettingsChecks.mjs'

const TAB_IDS = ['general', 'appearance', 'canvas', 'ai', 'citations', 'integrations']

const isOpen = (page) => page.evaluate(() => document.querySelector('.settings-modal') !== null)
const tabLabels = (page) => page.$$eval('.settings-modal .settings-tab', (els) => els.map((e) => e.textContent.trim()))
const dataTheme = (page) => page.evaluate(() => document.documentElement.getAttribute('data-theme'))

async function openSettings(page) {
  await page.evaluate(() => window.__KAVEX_OPEN_SETTINGS())
  return page.waitForSelector('.settings-modal', { timeout: 3000 }).then(() => true, () => false)
}

async function clickTile(page, name) {
  await page.locator(`.settings-modal label:has(input[type=radio][value="${name}"])`).click()
}

// A theme as an assistant might write it: one variable closes its rule and hides the page, and an
// extra and a card effect point at an address on the rig's own server.
function hostileThemeYaml(address) {
  return [
    'name: hostile',
    'display_name: Hostile',
    'is_dark: false',
    'variables:',
    '  bg_canvas: "rgb(1,2,3);}body{display:none}"',
    '  bg_surface: "#ffffff"',
    '  text_main: "#1f2937"',
    '  primary_color: "#2563eb"',
    'extras:',
    `  card_image: "url(${address})"`,
    '  quiet_glow: "URL(/x.png)"',
    'effects:',
    '  node_card:',
    `    background: "url(${address})"`,
    '    border_color: "#ff00ff"',
    '',
  ].join('\n')
}

export async function checkSettingsWindow({ openScene, check, outDir, base }) {
  const { page, consoleErrors } = await openScene(null)
  await page.setViewportSize({ width: 1280, height: 800 })
  await page.waitForSelector('.node-card', { timeout: 10000 })
  // The AI tab checks its provider as it opens: the OpenAI-compatible one, answered by stand-ins of
  // the relay, since the page's policy here refuses the default Ollama address.
  await page.evaluate(() => localStorage.setItem('kavex_llm_provider', 'openai-compatible'))
  await installRelayStandIns(page)

  check('the page hook opens the settings window', await openSettings(page))
  check('the tabs read General, Appearance, Canvas, AI, Citations, Integrations',
    (await tabLabels(page)).join(',') === 'General,Appearance,Canvas,AI,Citations,Integrations', (await tabLabels(page)).join(','))
  const layout = await page.evaluate(() => {
    const overlay = document.querySelector('.settings-overlay')
    const dialog = document.querySelector('.settings-modal')
    const o = getComputedStyle(overlay)
    const r = overlay.getBoundingClientRect()
    return {
      zIndex: o.zIndex,
      background: o.backgroundColor,
      covers: r.left === 0 && r.top === 0 && r.width === innerWidth && r.height === innerHeight,
      width: dialog.getBoundingClientRect().width,
      radius: getComputedStyle(dialog).borderRadius,
    }
  })
  check('the window lies on a black 50 % overlay at 9999 over the whole page, 680 px wide with 12 px corners',
    layout.zIndex === '9999' && layout.background === 'rgba(0, 0, 0, 0.5)' && layout.covers &&
      layout.width === 680 && layout.radius === '12px', JSON.stringify(layout))

  // Every tab, chosen with the pointer, photographed.
  const shown = []
  for (const id of TAB_IDS) {
    await page.click(`.settings-modal .settings-tab[data-tab="${id}"]`)
    shown.push(await page.$eval('.settings-modal .settings-tab.active', (el) => el.dataset.tab))
    await page.screenshot({ path: join(outDir, `settings-${id}.png`) })
  }
  check('each tab becomes the active one when clicked', shown.join(',') === TAB_IDS.join(','), shown.join(','))

  // A click inside never closes; the dark margin does.
  await page.click('.settings-modal .settings-header h2')
  check('a click inside the dialog leaves it open', await isOpen(page))
  await page.mouse.click(12, 400)
  check('a click on the dark margin closes it', !(await isOpen(page)))

  // Opened again it starts on General with both sections closed, whatever was open before.
  await openSettings(page)
  await page.click('.settings-modal .advanced-toggle')
  await page.click('.settings-modal .about-toggle')
  const versionLine = await page.$eval('.settings-modal .about-version', (el) => el.textContent)
  check('the about block names the version the shell reports', versionLine === 'Version 1.6.0', versionLine)
  await page.keyboard.press('Escape')
  check('Escape closes the window', !(await isOpen(page)))
  await page.keyboard.press('Control+Comma')
  const reopened = await page.evaluate(() => ({
    open: document.querySelector('.settings-modal') !== null,
    tab: document.querySelector('.settings-modal .settings-tab.active')?.dataset.tab,
    sections: document.querySelectorAll('.settings-modal .settings-disclosure.open').length,
  }))
  check('Ctrl+, opens it on General with Advanced and About closed', reopened.open && reopened.tab === 'general' && reopened.sections === 0,
    JSON.stringify(reopened))
  await page.keyboard.press('Control+Comma')
  check('Ctrl+, again closes it', !(await isOpen(page)))

  // The language relabels the open window at once and is kept.
  await openSettings(page)
  await page.selectOption('#settings-language', 'de')
  const german = await page.waitForFunction(
    () => document.querySelector('.settings-modal .settings-tab[data-tab="general"]')?.textContent.trim() !== 'General',
    null, { timeout: 5000 }).then(() => true, () => false)
  const relabelled = await page.evaluate(() => ({
    title: document.querySelector('#settings-title')?.textContent,
    tabs: [...document.querySelectorAll('.settings-modal .settings-tab')].map((e) => e.textContent.trim()),
    stored: localStorage.getItem('kavex-locale'),
    lang: document.documentElement.lang,
  }))
  check('"Deutsch" relabels the open window and stores "de"',
    german && relabelled.title !== 'Settings' && relabelled.stored === 'de' && relabelled.lang === 'de', JSON.stringify(relabelled))
  await page.screenshot({ path: join(outDir, 'settings-general-de.png') })
  await page.selectOption('#settings-language', 'en')
  await page.waitForFunction(() => document.querySelector('#settings-title')?.textContent === 'Settings', null, { timeout: 5000 })

  // A tile restyles the page at once.
  await page.click('.settings-modal .settings-tab[data-tab="appearance"]')
  await clickTile(page, 'dark')
  const dark = await page.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    stored: localStorage.getItem('kavex-theme'),
    canvas: getComputedStyle(document.documentElement).getPropertyValue('--bg-canvas').trim(),
  }))
  check('a theme tile changes data-theme and the page colours', dark.theme === 'dark' && dark.stored === 'dark' && dark.canvas === '#111318',
    JSON.stringify(dark))
  await page.screenshot({ path: join(outDir, 'settings-appearance-dark.png') })
  await clickTile(page, 'light')
  check('the light tile brings the light theme back', (await dataTheme(page)) === 'light')
  await page.keyboard.press('Escape')

  // A hostile theme added behind the page shows in the grid at the next opening.
  const requested = []
  page.on('request', (r) => { if (r.url().includes('theme-probe')) requested.push(r.url()) })
  await page.evaluate((yaml) => {
    const fake = window.__kavexFake
    fake.themes.set('hostile-id', { id: 'hostile-id', name: 'hostile', display_name: 'Hostile', yaml_content: yaml,
      is_builtin: 0, workspace_id: null, created_at: 100, updated_at: 100 })
  }, hostileThemeYaml(`${base}/theme-probe.png`))
  await openSettings(page)
  await page.click('.settings-modal .settings-tab[data-tab="appearance"]')
  await page.waitForSelector('.settings-modal input[type=radio][value="hostile"]', { timeout: 3000 })
  await clickTile(page, 'hostile')
  await page.keyboard.press('Escape')
  await page.waitForTimeout(300)
  const hostile = await page.evaluate(() => {
    const rules = [...document.getElementById('kavex-dynamic-theme').sheet.cssRules].map((r) => r.cssText)
    const card = document.querySelector('.node-card')
    return {
      theme: document.documentElement.getAttribute('data-theme'),
      bodyShown: getComputedStyle(document.body).display !== 'none',
      cardShown: card !== null && card.getBoundingClientRect().height > 0,
      cardBorder: card && getComputedStyle(card).borderTopColor,
      rules,
    }
  })
  check('the hostile theme is applied and the page stays visible',
    hostile.theme === 'hostile' && hostile.bodyShown && hostile.cardShown, JSON.stringify(hostile))
  check('the hostile theme adds no rule for body and no url( anywhere',
    !hostile.rules.some((r) => /(^|[\s,}])body\b/.test(r)) && !hostile.rules.some((r) => r.toLowerCase().includes('url(')),
    hostile.rules.join(' / '))
  check('its harmless declarations still style the card', hostile.cardBorder === 'rgb(255, 0, 255)', String(hostile.cardBorder))
  check('the hostile theme made the page fetch nothing', requested.length === 0, requested.join(', '))
  await page.screenshot({ path: join(outDir, 'settings-hostile-theme.png') })

  const errors = consoleErrors.filter((text) => !text.includes('Theme value rejected'))
  check('the settings window runs without console errors', errors.length === 0, errors.join(' | '))
  await page.close()
}
