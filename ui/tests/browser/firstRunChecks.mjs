// The first start and the help in headless Chromium over the fake native, with a real pointer and
// keyboard: the first-run card and its language buttons, the starter content and the gesture coach
// it leads to, the coach following an edge gesture in full screen, the shortcut sheet's search,
// and a corner button's tooltip kept inside the window. Screenshots of the card, the coach and the
// sheet.
import { join } from 'node:path'

const visible = (page, selector) => page.waitForSelector(selector, { timeout: 5000 }).then(() => true, () => false)

export async function checkFirstRun({ openScene, check, outDir }) {
  // ---- the first start, on an empty database ----
  {
    const { page, consoleErrors } = await openScene('empty', { firstRun: true })
    await page.setViewportSize({ width: 1280, height: 800 })
    check('a first start shows the first-run card', await visible(page, '.onboarding-modal'))
    const card = await page.evaluate(() => {
      const modal = document.querySelector('.onboarding-modal')
      return {
        role: modal?.getAttribute('role'),
        labelled: modal?.getAttribute('aria-labelledby'),
        zIndex: modal && getComputedStyle(modal).zIndex,
        title: document.getElementById('onboarding-title')?.textContent,
        languages: [...document.querySelectorAll('.onboarding-language')].map((b) => b.textContent.trim()),
      }
    })
    check('the card is a dialog at 10001, titled "Choose Your Language", with five languages',
      card.role === 'dialog' && card.labelled === 'onboarding-title' && card.zIndex === '10001' &&
        card.title === 'Choose Your Language' && card.languages.join(',') === 'English,Deutsch,Francais,Espanol,Italiano',
      JSON.stringify(card))
    await page.screenshot({ path: join(outDir, 'first-run-card.png') })

    await page.click('.onboarding-language:has-text("Deutsch")')
    const german = await page.waitForFunction(() => document.getElementById('onboarding-title')?.textContent !== 'Choose Your Language',
      null, { timeout: 5000 }).then(() => true, () => false)
    check('"Deutsch" relabels the card at once and sets the root language',
      german && (await page.evaluate(() => document.documentElement.lang)) === 'de')
    await page.screenshot({ path: join(outDir, 'first-run-card-de.png') })

    await page.click('.onboarding-skip')
    const filled = await page.waitForFunction(() => document.querySelectorAll('.node-card').length >= 17, null, { timeout: 10000 })
      .then(() => true, () => false)
    const after = await page.evaluate(() => ({
      cards: document.querySelectorAll('.node-card').length,
      titles: [...document.querySelectorAll('.node-card')].map((c) => c.getAttribute('data-node-id') && c.textContent),
      locale: localStorage.getItem('kavex-locale'),
      done: localStorage.getItem('kavex-onboarding-complete'),
      modal: document.querySelector('.onboarding-modal') !== null,
      coach: document.querySelector('.gesture-coach')?.textContent ?? '',
    }))
    check('Skip fills the canvas with the German starter cards and stores the choice',
      filled && !after.modal && after.locale === 'de' && after.done === 'true' &&
        after.titles.some((t) => t?.includes('Erste Schritte mit Kavex')), JSON.stringify({ ...after, titles: after.titles.length }))
    check('the gesture coach shows its first lesson, "1 / 2"', after.coach.includes('1 / 2'), after.coach)
    await page.screenshot({ path: join(outDir, 'first-run-coach.png') })

    // In full screen a pointer pushed against the right edge teaches the first lesson.
    await page.evaluate(() => {
      window.__kavexFake.fullscreen = true
      window.dispatchEvent(new Event('resize'))
    })
    await page.waitForTimeout(300)
    await page.mouse.move(1200, 400)
    await page.mouse.move(1279, 400, { steps: 4 })
    const advanced = await page.waitForFunction(() => document.querySelector('.gesture-coach')?.textContent.includes('2 / 2'),
      null, { timeout: 5000 }).then(() => true, () => false)
    check('in full screen the right edge advances the coach to "2 / 2"', advanced,
      await page.evaluate(() => document.querySelector('.gesture-coach')?.textContent ?? 'no coach'))
    check('the first start runs without console errors', consoleErrors.length === 0, consoleErrors.join(' | '))
    await page.close()
  }

  // ---- the shortcut sheet and a corner tooltip, for a returning user ----
  {
    const { page, consoleErrors } = await openScene(null)
    await page.setViewportSize({ width: 1280, height: 800 })
    await page.waitForSelector('.node-card', { timeout: 10000 })
    await page.mouse.click(900, 600)
    await page.waitForTimeout(1100)
    await page.keyboard.press('?')
    check('"?" opens the shortcut sheet with its field focused', await visible(page, '.shortcuts-backdrop') &&
      (await page.evaluate(() => document.activeElement?.classList.contains('shortcuts-search'))))
    await page.keyboard.type('click')
    const found = await page.evaluate(() => ({
      headings: [...document.querySelectorAll('.shortcuts-category')].map((h) => h.textContent.trim()),
      rows: [...document.querySelectorAll('.shortcuts-row')].map((r) => r.querySelector('.shortcuts-description').textContent.trim()),
    }))
    check('typing "click" shows the four click rows under two headings',
      found.headings.join(',') === 'Selection,Editing' && found.rows.length === 4, JSON.stringify(found))
    await page.screenshot({ path: join(outDir, 'shortcut-sheet.png') })
    await page.keyboard.type('?')
    const typed = await page.evaluate(() => ({
      open: document.querySelector('.shortcuts-backdrop') !== null,
      value: document.querySelector('.shortcuts-search')?.value,
    }))
    check('"?" typed after text goes into the field and the sheet stays', typed.open && typed.value === 'click?', JSON.stringify(typed))
    await page.keyboard.press('Escape')
    check('Escape closes the sheet', await page.evaluate(() => document.querySelector('.shortcuts-backdrop') === null))

    // The leftmost edge filter sits in the bottom-left corner and its tooltip is wider than the
    // distance to the left edge: the box is shifted right to 6 px from the edge and clears the button.
    const corner = await page.evaluate(() => {
      const r = document.querySelector('.edge-filters .filter-toggle')?.getBoundingClientRect()
      return r ? { x: r.left + r.width / 2, y: r.top + r.height / 2, top: r.top, bottom: r.bottom } : null
    })
    if (corner) {
      await page.mouse.move(corner.x, corner.y)
      const placed = await page.waitForFunction(() => {
        const el = document.querySelector('.tooltip-layer')
        return el && getComputedStyle(el).display !== 'none' && el.style.top !== '0px' && el.textContent.trim() !== ''
      }, null, { timeout: 3000 }).then(() => true, () => false)
      const box = await page.evaluate(() => {
        const r = document.querySelector('.tooltip-layer').getBoundingClientRect()
        return { left: r.left, top: r.top, bottom: r.bottom, text: document.querySelector('.tooltip-layer').textContent.trim() }
      })
      const clears = box.bottom <= corner.top || box.top >= corner.bottom
      check('the bottom-left edge filter shows "Manual edges" beside it, inside the window, 6 px from the left edge',
        placed && box.text === 'Manual edges' && clears && box.bottom <= 800 - 6 && Math.abs(box.left - 6) < 0.5,
        JSON.stringify({ box, corner }))
    } else {
      check('a bottom-left button with a tooltip exists', false)
    }
    check('the help runs without console errors', consoleErrors.length === 0, consoleErrors.join(' | '))
    await page.close()
  }
}
