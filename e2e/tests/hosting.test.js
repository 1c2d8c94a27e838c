// The canvas as host of the assistant and of printing in the real window: the corner button and
// the inset the canvas gives its overlays follow the fold of the panel and the enabled setting,
// and printing without the Typst compiler ends in one error notification. The compiler runs on
// the node found on PATH, so the program is started with a PATH that holds the driver alone.
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync, symlinkSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { spawnSync } from 'node:child_process'
import { after, before, describe, it } from 'node:test'
import { invoke, ipc, openSession, until } from './harness.js'

const driverPath = spawnSync('sh', ['-c', 'command -v WebKitWebDriver']).stdout.toString().trim()

describe('the canvas hosting the assistant and printing', { skip: !process.env.DISPLAY }, () => {
  let session
  let bin
  before(async () => {
    bin = mkdtempSync(path.join(tmpdir(), 'kavex-e2e-bin-'))
    symlinkSync(driverPath, path.join(bin, 'WebKitWebDriver'))
    session = await openSession({
      env: { PATH: bin },
      arrange(dataHome) {
        ipc(dataHome, [{ cmd: 'create_node', args: { input: { title: 'To print', canvas_x: 0, canvas_y: 0, markdown_content: 'page' } } }])
      },
    })
  })
  after(async () => {
    await session?.close()
    if (bin) rmSync(bin, { recursive: true, force: true })
  })

  const script = (text, ...args) => session.driver.executeScript(text, ...args)
  const state = () =>
    script(`
      const corner = document.querySelector('.agent-toggle-corner');
      const viewport = document.querySelector('.canvas-viewport');
      const bar = document.querySelector('.canvas-status-bar');
      return {
        corner: corner === null ? null : corner.classList.contains('folded') ? 'folded' : 'open',
        tooltip: corner?.getAttribute('data-tooltip') ?? null,
        inset: viewport?.style.getPropertyValue('--canvas-chat-inset') ?? null,
        statusLeft: bar && viewport ? Math.round(bar.getBoundingClientRect().left - viewport.getBoundingClientRect().left) : null,
      };`)
  const settled = (expected) =>
    until(state, (now) => Object.entries(expected).every(([k, v]) => now[k] === v), `the state ${JSON.stringify(expected)}`)
  const setEnabled = (on) =>
    script(
      `localStorage.setItem('kavex_llm_enabled', String(arguments[0]));
       window.dispatchEvent(new CustomEvent('kavex-llm-enabled-change', { detail: arguments[0] }));`,
      on,
    )

  it('shows the corner button folded at first, and the overlays keep their place', async () => {
    const now = await settled({ corner: 'folded', inset: '0px' })
    assert.equal(now.tooltip, 'Show the agent panel')
    assert.equal(now.statusLeft, 16)
  })

  it('a click on the corner button opens the panel: the inset is its width and the status bar moves beside it', async () => {
    await session.driver.findElement({ css: '.agent-toggle-corner' }).click()
    const now = await settled({ corner: 'open', inset: '380px', statusLeft: 396 })
    assert.equal(now.tooltip, 'Fold the agent panel away')
    assert.equal(await script(`return localStorage.getItem('kavex-agent-panel-collapsed')`), 'false')
  })

  it('switching the assistant off hides the button and takes the inset away; on again brings both back', async () => {
    await setEnabled(false)
    await settled({ corner: null, inset: '0px', statusLeft: 16 })
    await setEnabled(true)
    await settled({ corner: 'open', inset: '380px' })
  })

  it('printing without the Typst compiler shows "Could not print the canvas: …" as an error', async () => {
    // The compiler really is out of reach in this session.
    const direct = await invoke(session.driver, 'compile_typst_pdf', { source: '= T' })
    assert.ok(direct.err, JSON.stringify(direct))
    await session.driver.findElement({ css: '.canvas-controls [data-tooltip^="Print"]' }).click()
    const toast = await until(
      () =>
        script(`
          const el = [...document.querySelectorAll('.notification-toast')].find((t) => t.textContent.includes('Could not print the canvas: '));
          return el ? { text: el.textContent.trim(), error: el.classList.contains('notification-error') } : null;`),
      (found) => found !== null,
      'the print failure notification',
    )
    assert.ok(toast.error, JSON.stringify(toast))
    assert.match(toast.text, /Could not print the canvas: PDF compilation failed: \S/)
  })
})
