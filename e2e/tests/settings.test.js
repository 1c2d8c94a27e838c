// The settings window in the real program: it opens from the menu's page hook, a theme chosen in
// it survives a restart, a hostile custom theme neither hides the page nor makes it fetch, and an
// API key left in the provider settings moves into the secret store at the next start.
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { invoke, ipc, openSession, until } from './harness.js'

// The menu's hooks exist once the start-up has loaded the notes.
async function openSettings(driver) {
  await until(() => driver.executeScript("return typeof window.__KAVEX_OPEN_SETTINGS === 'function'"), Boolean, 'the page hooks')
  await driver.executeScript('window.__KAVEX_OPEN_SETTINGS()')
}

async function chooseTab(driver, id) {
  await driver.findElement({ css: `.settings-modal .settings-tab[data-tab="${id}"]` }).click()
}

/** Clicks the grid tile of the theme named `name`: the label around its radio. */
async function clickThemeTile(driver, name) {
  const tile = await until(
    () => driver.executeScript(`return document.querySelector('.settings-modal input[type=radio][value="${name}"]')?.closest('label') ?? null`),
    (element) => element !== null,
    `the tile of ${name}`,
  )
  await tile.click()
}

const dataTheme = (driver) => driver.executeScript("return document.documentElement.getAttribute('data-theme')")

describe('settings window', () => {
  let session
  let driver
  before(async () => {
    session = await openSession()
    driver = session.driver
  })
  after(async () => session?.close())

  it('opens from the page hook and names the version', async () => {
    await openSettings(driver)
    await until(() => driver.executeScript("return !!document.querySelector('.settings-modal')"), Boolean, 'the window')
    await driver.findElement({ css: '.settings-modal .about-toggle' }).click()
    const line = await until(
      () => driver.executeScript("return document.querySelector('.settings-modal .about-version')?.textContent ?? ''"),
      (text) => text === 'Version 1.6.0',
      'the version line',
    )
    assert.equal(line, 'Version 1.6.0')
    // The margin closes it; a click inside does not.
    await driver.findElement({ css: '.settings-modal .settings-header h2' }).click()
    assert.equal(await driver.executeScript("return !!document.querySelector('.settings-modal')"), true)
    await driver.executeScript("document.querySelector('.settings-overlay').dispatchEvent(new MouseEvent('click', { bubbles: true }))")
    await until(() => driver.executeScript("return !document.querySelector('.settings-modal')"), Boolean, 'closing')
  })
})

describe('settings across a restart', () => {
  let dataHome
  let session
  // A page that fetched anything from a theme would reach this server.
  let server
  let requests = 0
  before(async () => {
    dataHome = mkdtempSync(path.join(tmpdir(), 'kavex-e2e-kept-'))
    server = createServer((req, res) => {
      requests++
      res.end()
    })
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  })
  after(async () => {
    await session?.close()
    server?.close()
    rmSync(dataHome, { recursive: true, force: true })
  })
  // A restart: the program before ends first, also when a test failed half-way.
  async function restart(options = {}) {
    await session?.close()
    session = undefined
    session = await openSession({ ...options, dataHome })
    return session
  }

  it('keeps a theme chosen in the grid', async () => {
    const { driver } = await restart()
    await openSettings(driver)
    await chooseTab(driver, 'appearance')
    await clickThemeTile(driver, 'dark')
    await until(() => dataTheme(driver), (name) => name === 'dark', 'the dark theme')
    const again = await restart()
    assert.equal(await until(() => dataTheme(again.driver), (name) => name === 'dark', 'the theme after a restart'), 'dark')
  })

  it('applies a hostile custom theme without hiding the page or fetching', async () => {
    const address = `http://127.0.0.1:${server.address().port}/theme.png`
    const yaml = [
      'name: hostile',
      'display_name: Hostile',
      'is_dark: false',
      'variables:',
      '  bg_canvas: "rgb(1,2,3);}body{display:none}"',
      '  bg_surface: "#ffffff"',
      '  bg_surface_alt: "#f3f4f6"',
      '  bg_elevated: "#ffffff"',
      '  text_main: "#1f2937"',
      '  text_secondary: "#4b5563"',
      '  text_muted: "#9ca3af"',
      '  border_default: "#e5e7eb"',
      '  border_subtle: "#f3f4f6"',
      '  primary_color: "#2563eb"',
      '  dot_color: "#e5e7eb"',
      '  shadow_sm: rgba(0, 0, 0, 0.04)',
      '  shadow_md: rgba(0, 0, 0, 0.08)',
      'extras:',
      `  card_image: "url(${address})"`,
      'effects:',
      '  node_card:',
      `    background: "url(${address})"`,
      '',
    ].join('\n')
    const { driver } = await restart({
      arrange: (home) =>
        ipc(home, [
          { cmd: 'create_theme', args: { input: { name: 'hostile', display_name: 'Hostile', yaml_content: yaml } } },
          { cmd: 'create_node', args: { input: { title: 'Card under a hostile theme', canvas_x: 100, canvas_y: 100 } } },
        ]),
    })
    await openSettings(driver)
    await chooseTab(driver, 'appearance')
    await clickThemeTile(driver, 'hostile')
    await until(() => dataTheme(driver), (name) => name === 'hostile', 'the hostile theme')
    await driver.executeScript("document.querySelector('.settings-overlay').dispatchEvent(new MouseEvent('click', { bubbles: true }))")
    const page = await driver.executeScript(`
      const sheet = document.getElementById('kavex-dynamic-theme').sheet;
      const rules = [...sheet.cssRules].map((r) => r.cssText);
      const card = document.querySelector('.node-card');
      return {
        bodyShown: getComputedStyle(document.body).display !== 'none',
        appShown: document.getElementById('app').getBoundingClientRect().height > 0,
        rules,
        cardBackground: card ? getComputedStyle(card).backgroundImage : null,
      }`)
    assert.ok(page.bodyShown && page.appShown, JSON.stringify(page))
    assert.ok(page.rules.length > 0, 'the theme is applied')
    assert.ok(!page.rules.some((rule) => /(^|[\s,}])body\b/.test(rule)), page.rules.join('\n'))
    assert.ok(!page.rules.some((rule) => rule.toLowerCase().includes('url(')), page.rules.join('\n'))
    assert.notEqual(page.cardBackground?.includes('url('), true, String(page.cardBackground))
    // The values that could be one declaration still are.
    assert.ok(page.rules[0].includes('--bg-surface: #ffffff'), page.rules[0])
    await driver.sleep(500)
    assert.equal(requests, 0)
  })

  it('moves an API key left in the provider settings into the secret store', async () => {
    const before = await restart()
    await before.driver.executeScript(`localStorage.setItem('kavex_llm_provider_configs',
      JSON.stringify({ openai: { model: 'gpt-e2e', apiKey: 'sk-e2e-moved' }, ollama: { baseUrl: 'http://127.0.0.1:9' } }))`)
    const { driver } = await restart()
    const stored = JSON.parse(await driver.executeScript("return localStorage.getItem('kavex_llm_provider_configs')"))
    assert.deepEqual(stored, { openai: { model: 'gpt-e2e' }, ollama: { baseUrl: 'http://127.0.0.1:9' } })
    assert.deepEqual(await invoke(driver, 'secret_get', { name: 'kavex_llm_api_key_openai' }), { ok: 'sk-e2e-moved' })
  })
})
