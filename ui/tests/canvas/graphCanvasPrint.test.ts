// Printing from the canvas through the fake native: the drawing is compiled, then offered for
// saving under the day's name (in UTC); a failure anywhere is one error notification.
import { describe, expect, it } from 'vitest'
import { nextTick, provide } from 'vue'
import { settle } from '../stores/storeHarness'
import { loadCanvasStore, mountCanvasHost, useCanvasHarness } from './canvasHarness'
import { eventually } from '../eventually'

useCanvasHarness()

function today(): string {
  return new Date().toISOString().slice(0, 10)
}

async function printOneNote(prepare?: (native: Awaited<ReturnType<typeof loadCanvasStore>>['native']) => void, presses = 1) {
  const { native } = await loadCanvasStore((n) => void n.addNode({ title: 'Printed', canvas_x: 0, canvas_y: 0 }))
  prepare?.(native)
  const toasts: [string, string | undefined][] = []
  const { host } = await mountCanvasHost({
    provides: () => provide('showToast', (message: string, kind?: string) => void toasts.push([message, kind])),
  })
  await nextTick()
  const button = host.querySelector<HTMLElement>('.canvas-controls [data-tooltip^="Print"]')!
  for (let i = 0; i < presses; i++) button.click()
  // The print drawing is fetched on the first print; the compile starts once it is in.
  await eventually(() => expect(native.callsOf('compile_typst_pdf')).not.toHaveLength(0))
  await settle(native)
  const printed = native.calls.map((c) => c.cmd).filter((cmd) => cmd === 'compile_typst_pdf' || cmd === 'save_export_file')
  return { native, toasts, printed }
}

describe('printing the canvas', () => {
  it('compiles the page, then offers it for saving as "kavex-canvas-{date}.pdf" with the extension "pdf"', async () => {
    const { native, toasts, printed } = await printOneNote((n) => {
      n.saveDialogAnswer = '/home/user/page.pdf'
    })
    expect(printed).toEqual(['compile_typst_pdf', 'save_export_file'])
    const [save] = native.callsOf('save_export_file')
    expect(save).toMatchObject({ suggestedName: `kavex-canvas-${today()}.pdf`, extension: 'pdf' })
    // What was compiled is what was saved.
    expect([...native.savedExports.get('/home/user/page.pdf')!]).toEqual([37, 80, 68, 70])
    expect(toasts).toEqual([['Saved /home/user/page.pdf', 'success']])
  })

  it('two quick presses print once: one compile, one save dialog, one notice', async () => {
    const { toasts, printed } = await printOneNote((n) => {
      n.saveDialogAnswer = '/home/user/page.pdf'
    }, 2)
    expect(printed).toEqual(['compile_typst_pdf', 'save_export_file'])
    expect(toasts).toEqual([['Saved /home/user/page.pdf', 'success']])
  })

  it('a compile failure is one error notification with its text, and nothing is offered for saving', async () => {
    const { toasts, printed } = await printOneNote((n) => {
      n.handle('compile_typst_pdf', () => {
        throw 'Typst compiler not found'
      })
    })
    expect(printed).toEqual(['compile_typst_pdf'])
    expect(toasts).toEqual([['Could not print the canvas: PDF compilation failed: Typst compiler not found', 'error']])
  })
})
