// The workspace dialogs in headless Chromium over the fake native, each opened from the toolbar
// with a real pointer and keyboard: New Workspace, Edit Workspace on the default workspace (the
// reset through the web view's confirmation) and on a synced one (Sync Files, the deletion), and
// Import Vault through the folder chooser. Layout as laid out by a real engine; screenshots.
import { join } from 'node:path'

const toastTexts = (page) => page.$$eval('.toast-message', (els) => els.map((e) => e.textContent.trim()))
const waitForToast = (page, text) =>
  page
    .waitForFunction((t) => [...document.querySelectorAll('.toast-message')].some((e) => e.textContent.trim() === t), text, {
      timeout: 5000,
    })
    .then(() => true, () => false)

// The overlay and card as drawn: stacking, tint, size, padding and corners.
function frameLayout(page, dialogClass) {
  return page.evaluate((cls) => {
    const overlay = document.querySelector(`.workspace-dialog-overlay.${cls}`)
    const card = overlay?.querySelector('.workspace-dialog')
    if (!overlay || !card) return null
    const o = getComputedStyle(overlay)
    const c = getComputedStyle(card)
    const r = overlay.getBoundingClientRect()
    return {
      zIndex: o.zIndex,
      background: o.backgroundColor,
      coversWindow: r.left === 0 && r.top === 0 && r.width === innerWidth && r.height === innerHeight,
      width: card.getBoundingClientRect().width,
      padding: c.padding,
      radius: c.borderRadius,
    }
  }, dialogClass)
}

const colours = (page, selector) =>
  page.$eval(selector, (el) => {
    const s = getComputedStyle(el)
    return [s.borderTopColor, s.backgroundColor, s.color]
  })

export async function checkWorkspaceDialogs({ openScene, check, outDir }) {
  // ---- New Workspace, from the default workspace ----
  {
    const { page, consoleErrors } = await openScene(null)
    await page.setViewportSize({ width: 1280, height: 800 })
    await page.waitForSelector('.node-card', { timeout: 10000 })
    await page.click('.toolbar-new-workspace')
    await page.waitForSelector('.new-workspace-dialog', { timeout: 3000 })
    const layout = await frameLayout(page, 'new-workspace-dialog')
    check(
      'the dialogs lie on a black 50 % overlay at 50000 over the whole window, 420 px wide, 20/24 px padding, 12 px corners',
      layout?.zIndex === '50000' && layout.background === 'rgba(0, 0, 0, 0.5)' && layout.coversWindow &&
        layout.width === 420 && layout.padding === '20px 24px' && layout.radius === '12px',
      JSON.stringify(layout),
    )
    check('Create waits for a name', await page.$eval('.create-btn', (b) => b.disabled))
    await page.click('.new-workspace-name')
    await page.keyboard.type('Field notes')
    await page.screenshot({ path: join(outDir, 'workspace-new.png') })
    await page.keyboard.press('Enter')
    const closed = await page.waitForSelector('.new-workspace-dialog', { state: 'detached', timeout: 3000 }).then(() => true, () => false)
    const made = await page.evaluate(() => [...window.__kavexFake.workspaces.values()].map((w) => w.name))
    check('Enter creates the workspace and closes the dialog', closed && made.includes('Field notes'), JSON.stringify(made))
    check(
      'the new workspace is current and the other notes stay held',
      await page.evaluate(() => document.querySelectorAll('.node-card').length === 0 &&
        !window.__kavexFake.calls.some((c) => c.cmd === 'delete_node')),
    )

    // ---- Edit Workspace on the default workspace, after switching back ----
    const { page: page2, consoleErrors: errors2 } = await openScene(null)
    await page2.setViewportSize({ width: 1280, height: 800 })
    await page2.waitForSelector('.node-card', { timeout: 10000 })
    await page2.click('.toolbar-edit-workspace')
    await page2.waitForSelector('.workspace-editor', { timeout: 3000 })
    check(
      'the default workspace editor: disabled name, no vault section, both OKF sections, the reset and no deletion',
      await page2.evaluate(() =>
        document.querySelector('.workspace-name-field')?.disabled === true &&
        !document.querySelector('.vault-section') &&
        !!document.querySelector('.okf-export-section') &&
        !!document.querySelector('.okf-backfill-section') &&
        !document.querySelector('.delete-workspace-btn') &&
        document.querySelector('.reset-default-btn')?.textContent.trim() === 'Reset to starter content'),
    )
    const reset = await colours(page2, '.reset-default-btn')
    check('the reset wears the warning colours', JSON.stringify(reset) === JSON.stringify(['rgb(252, 211, 77)', 'rgb(254, 252, 232)', 'rgb(161, 98, 7)']), JSON.stringify(reset))
    await page2.screenshot({ path: join(outDir, 'workspace-editor-default.png') })

    await page2.evaluate(() => { window.__kavexFake.exportFolder = () => null })
    await page2.click('.okf-export-btn')
    await page2.waitForTimeout(200)
    check('a cancelled OKF folder choice shows nothing', (await toastTexts(page2)).length === 0, JSON.stringify(await toastTexts(page2)))

    let asked = null
    page2.once('dialog', (d) => {
      asked = d.message()
      void d.accept()
    })
    await page2.click('.reset-default-btn')
    check('the reset asks through the web view\'s confirmation',
      asked === 'This will delete all nodes in the default workspace and restore the starter content. Are you sure?', String(asked))
    check('and then restores the starter content', await waitForToast(page2, 'Default workspace reset to starter content'))
    check('the editor closes after the reset', (await page2.$('.workspace-editor')) === null)
    check('no console errors around New and Edit Workspace', consoleErrors.length + errors2.length === 0, [...consoleErrors, ...errors2].join(' | '))
    await page.close()
    await page2.close()
  }

  // ---- Edit Workspace on a synced workspace: Sync Files, then the deletion ----
  {
    const { page, consoleErrors } = await openScene('synced')
    await page.setViewportSize({ width: 1280, height: 800 })
    await page.waitForFunction(() => typeof window.__KAVEX_OPEN_SETTINGS === 'function', null, { timeout: 10000 })
    await page.evaluate(() => {
      const fake = window.__kavexFake
      fake.files.set('/vault/Field.md', 'a vault file, so that the vault folder exists')
    })
    await page.click('.toolbar-edit-workspace')
    await page.waitForSelector('.workspace-editor .vault-section', { timeout: 3000 })
    check('the editor shows the stored vault and its sync flag',
      await page.evaluate(() => document.querySelector('.vault-path')?.textContent === '/vault' &&
        document.querySelector('.sync-enabled')?.checked === true))
    await page.screenshot({ path: join(outDir, 'workspace-editor-synced.png') })
    await page.click('.sync-files-btn')
    // The scene's missing-file sync answers nothing new, so the vault is in step.
    check('Sync Files in a vault in step says so', await waitForToast(page, 'All files are already synced'), JSON.stringify(await toastTexts(page)))

    await page.click('.delete-workspace-btn')
    await page.waitForSelector('.delete-workspace-confirm', { timeout: 3000 })
    const width = await page.$eval('.delete-workspace-confirm .workspace-dialog', (el) => el.getBoundingClientRect().width)
    check('the deletion confirmation is at most 400 px wide', width === 400, String(width))
    await page.click('.keep-files')
    check('unchecking the keep box shows the warning',
      (await page.textContent('.keep-files-warning'))?.trim() === 'Warning: This will permanently delete original files from disk')
    const danger = await colours(page, '.confirm-delete-btn')
    check('Delete wears the danger colours', JSON.stringify(danger) === JSON.stringify(['rgb(254, 202, 202)', 'rgb(254, 242, 242)', 'rgb(220, 38, 38)']), JSON.stringify(danger))
    await page.screenshot({ path: join(outDir, 'workspace-delete-confirm.png') })
    await page.click('.confirm-delete-btn')
    check('the deletion is announced once done', await waitForToast(page, 'Deleted workspace "Synced"'))
    check('and both dialogs are closed, the workspace gone',
      await page.evaluate(() => !document.querySelector('.workspace-dialog-overlay') && !window.__kavexFake.workspaces.has('ws-synced') &&
        JSON.stringify(window.__kavexFake.calls.find((c) => c.cmd === 'delete_workspace')?.args) === '{"id":"ws-synced","deleteFiles":true}'))
    check('no console errors in the editor of a synced workspace', consoleErrors.length === 0, consoleErrors.join(' | '))
    await page.close()
  }

  // ---- Import Vault through the chooser ----
  {
    const { page, consoleErrors } = await openScene(null)
    await page.setViewportSize({ width: 1280, height: 800 })
    await page.waitForSelector('.node-card', { timeout: 10000 })
    await page.evaluate(() => {
      const fake = window.__kavexFake
      fake.files.set('/notes/One.md', 'one links [[Two]]')
      fake.files.set('/notes/Two.md', 'two')
      fake.openDialog = () => '/notes'
    })
    await page.click('.toolbar-import-vault')
    await page.waitForSelector('.import-vault-dialog', { timeout: 3000 })
    check('the import dialog carries its title', (await page.textContent('.import-vault-dialog .workspace-dialog-title'))?.trim() === 'Import Vault')
    await page.click('.browse-btn')
    await page.waitForFunction(() => document.querySelector('.import-path')?.value === '/notes', null, { timeout: 3000 })
    check('Browse asks the chooser for one folder with its title', await page.evaluate(() =>
      JSON.stringify(window.__kavexFake.calls.find((c) => c.cmd === 'plugin:dialog|open')?.args) ===
        '{"options":{"directory":true,"multiple":false,"title":"Select Vault Folder"}}'))
    check('Import stays disabled without a name for the new workspace', await page.$eval('.import-btn', (b) => b.disabled))
    await page.click('.import-name')
    await page.keyboard.type('Imported notes')
    await page.screenshot({ path: join(outDir, 'workspace-import.png') })
    await page.click('.import-btn')
    check('the import is announced with its count', await waitForToast(page, 'Imported 2 nodes'), JSON.stringify(await toastTexts(page)))
    check('the imported notes show in their new workspace', await page.waitForFunction(
      () => document.querySelectorAll('.node-card').length === 2, null, { timeout: 3000 }).then(() => true, () => false))
    await page.click('.toolbar-import-vault')
    await page.waitForSelector('.import-vault-dialog', { timeout: 3000 })
    check('the fields start over after an import', await page.evaluate(() =>
      document.querySelector('.import-path').value === '' && document.querySelector('.import-name').value === '' &&
      document.querySelector('.target-new').checked))
    await page.mouse.click(10, 790)
    check('a click outside the card closes the dialog', await page.waitForSelector('.import-vault-dialog', { state: 'detached', timeout: 2000 }).then(() => true, () => false))
    // A new workspace has no vault folder, and only a workspace's vault is watched: the refused
    // watch is the one warning the import gives.
    const unexpected = consoleErrors.filter((e) => !e.startsWith('[Store] Not watching /notes: Access denied'))
    check('no console errors around the import but the refused watch', unexpected.length === 0 && consoleErrors.length === 1,
      consoleErrors.join(' | '))
    await page.close()
  }
}
