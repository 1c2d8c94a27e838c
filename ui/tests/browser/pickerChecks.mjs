// The note pickers in a real browser: where the node picker sits against its anchor, how large it
// is and scrolls, real keys in its forms, and the link picker dialog over the window.
import { join } from 'node:path'

export async function checkPickers({ context, base, check, collectViolations, outDir }) {
  async function open(scene) {
    const page = await context.newPage()
    await page.setViewportSize({ width: 1000, height: 800 })
    const problems = []
    page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') problems.push(m.text()) })
    page.on('pageerror', (e) => problems.push(String(e)))
    await page.addInitScript({ content: collectViolations })
    await page.goto(`${base}/picker-harness.html?scene=${scene}`)
    const ready = await page.waitForSelector('body[data-harness-ready="true"] .node-picker', { timeout: 15000 }).then(() => true, () => false)
    check(`picker harness starts (${scene})`, ready, problems.join(' | '))
    const events = () => page.evaluate(() => window.__kavexPickers.events)
    const finish = async () => {
      const violations = await page.evaluate(() => window.__cspViolations)
      check(`picker harness (${scene}): no CSP violation, console error or warning`, violations.length === 0 && problems.length === 0,
        [...violations, ...problems].join(' | '))
      await page.close()
    }
    return { page, ready, events, finish }
  }
  const geometry = (page) => page.evaluate(() => {
    const rect = (el) => el.getBoundingClientRect()
    const anchor = rect(document.querySelector('.anchor'))
    const picker = document.querySelector('.node-picker')
    const box = rect(picker)
    const list = document.querySelector('.node-picker-list')
    const item = getComputedStyle(document.querySelector('.node-picker-item'))
    return {
      width: box.width, height: box.height, gapBelow: box.top - anchor.bottom, gapAbove: anchor.top - box.bottom,
      centreShift: box.left + box.width / 2 - (anchor.left + anchor.width / 2), z: getComputedStyle(picker).zIndex,
      list: [list.clientHeight, list.scrollHeight], item: [item.fontSize, item.paddingTop, item.paddingLeft],
    }
  })

  const below = await open('below')
  if (below.ready) {
    const g = await geometry(below.page)
    await below.page.screenshot({ path: join(outDir, 'node-picker.png') })
    check('the node picker is a 240 px box 6 px below its anchor, centred on it, stacking 200',
      g.width === 240 && Math.abs(g.gapBelow - 6) < 0.5 && Math.abs(g.centreShift) < 0.5 && g.z === '200', JSON.stringify(g))
    check('it is at most 280 px high and its list scrolls beyond 220 px',
      g.height <= 280 && g.list[0] <= 220 && g.list[1] > g.list[0], JSON.stringify(g))
    check('entries are 13 px rows with 10 px by 12 px padding', g.item.join() === '13px,10px,12px', JSON.stringify(g.item))

    await below.page.click('.add-comment-option')
    await below.page.waitForSelector('.node-picker-textarea', { timeout: 2000 }).catch(() => {})
    await below.page.keyboard.type('first')
    await below.page.keyboard.press('Enter')
    await below.page.keyboard.type('second')
    const typed = await below.page.$eval('.node-picker-textarea', (el) => el.value).catch(() => null)
    await below.page.click('.comment-kind[data-kind="question"]')
    await below.page.focus('.node-picker-textarea')
    await below.page.keyboard.press('Control+Enter')
    const raised = await below.events()
    check('in the comment form Enter is a line break and Ctrl+Enter adds the comment with its kind',
      typed === 'first\nsecond' && JSON.stringify(raised) === JSON.stringify([['create-comment', 'first\nsecond', 'question']]),
      `${JSON.stringify(typed)} ${JSON.stringify(raised)}`)
    await below.finish()
  }

  const above = await open('above')
  if (above.ready) {
    const g = await geometry(above.page)
    check('with position "above" the picker sits 6 px above its anchor', Math.abs(g.gapAbove - 6) < 0.5 && Math.abs(g.centreShift) < 0.5, JSON.stringify(g))
    await above.finish()
  }

  const modal = await open('modal')
  if (modal.ready) {
    const page = modal.page
    await page.screenshot({ path: join(outDir, 'link-picker.png') })
    const layout = await page.evaluate(() => {
      const overlay = document.querySelector('.link-picker-overlay')
      const style = getComputedStyle(overlay)
      const r = overlay.getBoundingClientRect()
      return {
        parent: overlay.parentElement === document.body,
        overlay: [style.position, style.zIndex, style.backgroundColor, r.width, r.height].join(),
        picker: document.querySelector('.link-picker-modal .node-picker').getBoundingClientRect().width,
        items: document.querySelectorAll('.node-picker-item').length,
        more: document.querySelector('.node-picker-more')?.textContent.trim(),
        focused: document.activeElement?.classList.contains('search-input'),
      }
    })
    check('the link picker dialog covers the window at 40 % black over everything, a 320 px list in it',
      layout.parent && layout.overlay === 'fixed,10001,rgba(0, 0, 0, 0.4),1000,800' && layout.picker === 320, JSON.stringify(layout))
    check('with 25 candidates it shows 20 and "+5 more nodes", its search focused',
      layout.items === 20 && layout.more === '+5 more nodes' && layout.focused, JSON.stringify(layout))
    await page.keyboard.type('note 1')
    const found = await page.$$eval('.node-picker-title', (els) => els.map((e) => e.textContent))
    check('typing filters the list', found.length === 11 && found.every((t) => t.startsWith('Note 1')), JSON.stringify(found))
    await page.keyboard.press('Escape')
    await page.mouse.click(20, 20)
    await page.click('.node-picker-item')
    const raised = await modal.events()
    check('Escape and a click beside the dialog close it; a click on an entry selects it',
      JSON.stringify(raised) === JSON.stringify([['close'], ['close'], ['select', 'n1']]), JSON.stringify(raised))
    await modal.finish()
  }
}
