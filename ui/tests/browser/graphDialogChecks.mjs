// The document-graph dialog in headless Chromium, hosted as the canvas hosts it over the real
// stores and the fake native: its options as a document offers them, the rules that enable and dim
// them under real clicks, the options it sends, the graph it builds, and "Keep single node" and
// the backdrop. Screenshots of the full offer and of an offer of sections only.
import { join } from 'node:path'
import { openHarnessPage } from './harnessPage.mjs'

// Each option as the page shows it: absent, or checked, disabled and its row's opacity.
const optionsOf = (page) => page.evaluate(() => Object.fromEntries(['sections', 'references', 'verify', 'zotero', 'semantic'].map((o) => {
  const row = document.querySelector(`[data-option="${o}"]`)
  const input = row?.querySelector('input')
  return [o, input ? { checked: input.checked, disabled: input.disabled, opacity: getComputedStyle(row).opacity } : null]
})))

export async function checkGraphDialog({ context, fake, check, outDir, collectViolations, csp, bundleVuePage }) {
  const harness = await openHarnessPage({ entry: 'graphDialogHarness.ts', globalName: 'KavexGraphDialogHarness', name: 'graph-dialog', context, fake, collectViolations, csp, bundleVuePage })
  const { page, problems } = harness
  try {
    const open = async (query) => {
      await page.goto(`${harness.url}${query}`)
      return page.waitForSelector('.pdf-graph-dialog', { timeout: 15000 }).then(() => true, () => false)
    }
    check('the graph dialog opens for a document with sections and references', await open('?scene=full'), problems.join(' | '))

    const layout = await page.evaluate(() => {
      const panel = document.querySelector('.pdf-graph-dialog').getBoundingClientRect()
      const backdrop = document.querySelector('.graph-backdrop').getBoundingClientRect()
      const name = document.querySelector('.graph-filename')
      const x = (s) => document.querySelector(`[data-option="${s}"] input`).getBoundingClientRect().left
      return {
        width: panel.width,
        centred: Math.abs(panel.left + panel.width / 2 - innerWidth / 2) < 1 && Math.abs(panel.top + panel.height / 2 - innerHeight / 2) < 1,
        covers: backdrop.width === innerWidth && backdrop.height === innerHeight,
        heading: document.querySelector('.graph-heading').textContent,
        nameCut: name.scrollWidth > name.clientWidth && getComputedStyle(name).textOverflow === 'ellipsis',
        labels: [...document.querySelectorAll('.graph-label')].map((l) => l.textContent),
        bold: getComputedStyle(document.querySelector('.graph-label')).fontWeight,
        subIndent: x('verify') - x('references'),
        zoteroIndent: x('zotero') - x('references'),
        buttons: [...document.querySelectorAll('.graph-footer button')].map((b) => b.textContent.trim()),
      }
    })
    check('a panel 480 px wide in the middle of a backdrop over the whole window, headed "Expand into a graph"',
      layout.width === 480 && layout.centred && layout.covers && layout.heading === 'Expand into a graph', JSON.stringify(layout))
    check('a long file name is cut with an ellipsis on one line', layout.nameCut, JSON.stringify(layout))
    check('the options in bold with their counts, verify and Zotero indented under the references',
      JSON.stringify(layout.labels) === JSON.stringify(['4 sections as nodes', '2 references as citation nodes', 'Verify against Semantic Scholar',
        'Add references to Zotero', 'Extract claims with the AI']) && Number(layout.bold) >= 600 && layout.subIndent === 24 && layout.zoteroIndent === 24,
      JSON.stringify(layout))
    check('the footer offers "Keep single node" and "Build graph"',
      JSON.stringify(layout.buttons) === JSON.stringify(['Keep single node', 'Build graph']), JSON.stringify(layout.buttons))
    const start = await optionsOf(page)
    check('it starts with sections, references and verify chosen, Zotero and the claims not',
      start.sections.checked && start.references.checked && start.verify.checked && !start.zotero.checked && !start.semantic.checked &&
        Object.values(start).every((o) => !o.disabled && o.opacity === '1'), JSON.stringify(start))
    await page.screenshot({ path: join(outDir, 'graph-dialog.png') })

    // References off: their sub-options dim and lock; sections off as well: nothing to build.
    await page.click('[data-option="zotero"] input')
    await page.click('[data-option="references"] input')
    const noReferences = await optionsOf(page)
    check('without the references, verify and Zotero are dimmed and locked, keeping their ticks',
      noReferences.verify.disabled && noReferences.zotero.disabled && noReferences.verify.opacity === '0.5' && noReferences.zotero.checked,
      JSON.stringify(noReferences))
    await page.click('[data-option="sections"] input')
    const nothing = await optionsOf(page)
    check('without the sections, the claims option is dimmed and locked, and "Build graph" is off',
      nothing.semantic.disabled && nothing.semantic.opacity === '0.5' && (await page.$eval('.graph-build', (b) => b.disabled)),
      JSON.stringify(nothing))
    await page.screenshot({ path: join(outDir, 'graph-dialog-nothing.png') })

    // Sections and the claims back on, references still off: the build sends only what applies.
    await page.click('[data-option="sections"] input')
    await page.click('[data-option="semantic"] input')
    await page.click('.graph-build')
    await page.waitForFunction(() => window.__graphBuilt.value !== null, null, { timeout: 5000 }).catch(() => {})
    const sent = await page.evaluate(() => ({ events: window.__graphEvents, built: window.__graphBuilt.value, open: !!document.querySelector('.pdf-graph-dialog') }))
    check('"Build graph" sends sections and claims without the references\' sub-options and closes the dialog',
      JSON.stringify(sent.events) === JSON.stringify([{ sections: true, references: false, verify: false, zotero: false, semantic: true }]) && !sent.open,
      JSON.stringify(sent))
    check('the build made the three section notes; none is long enough to be sent for claims',
      JSON.stringify(sent.built?.titles) === JSON.stringify(['A Study of Deep Nets', 'Method', 'Results']) && sent.built?.result.semanticSkipped === 0,
      JSON.stringify(sent.built))

    // An offer of three sections only, with neither Zotero nor the assistant available.
    check('an offer of sections only opens the dialog', await open('?scene=sections&services=none&name=notes'))
    const sectionsOnly = await optionsOf(page)
    check('sections only: the references option is locked off, Zotero and the claims are not shown',
      sectionsOnly.sections.checked && !sectionsOnly.sections.disabled && !sectionsOnly.references.checked && sectionsOnly.references.disabled &&
        sectionsOnly.zotero === null && sectionsOnly.semantic === null, JSON.stringify(sectionsOnly))
    await page.screenshot({ path: join(outDir, 'graph-dialog-sections.png') })
    await page.click('.graph-keep')
    const kept = await page.evaluate(() => ({ events: window.__graphEvents, open: !!document.querySelector('.pdf-graph-dialog') }))
    check('"Keep single node" cancels and closes the dialog', JSON.stringify(kept.events) === '["cancel"]' && !kept.open, JSON.stringify(kept))

    await open('?scene=sections&name=notes')
    await page.mouse.click(20, 20)
    const backdrop = await page.evaluate(() => ({ events: window.__graphEvents, open: !!document.querySelector('.pdf-graph-dialog') }))
    check('a click on the backdrop cancels', JSON.stringify(backdrop.events) === '["cancel"]' && !backdrop.open, JSON.stringify(backdrop))
    await harness.checkClean(check, 'graph dialog page')
  } finally {
    await harness.close()
  }
}
