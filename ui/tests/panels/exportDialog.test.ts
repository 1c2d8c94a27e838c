import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import type { Edge, Node } from '../../src/bridge/contracts'
import ExportDialog from '../../src/panels/ExportDialog.vue'
import { buildTypstDocument } from '../../src/panels/export/typstDocument'
import { i18n } from '../../src/i18n'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../fakeNative'
import { eventually } from '../eventually'

let native: FakeNative
let nodes: Node[]
let edges: Edge[]
let app: App | null = null
let closes = 0
let zone: string | undefined

const dialog = () => document.querySelector<HTMLElement>('.export-dialog')
const el = <T extends HTMLElement>(selector: string) => document.querySelector<T>(selector)!
const confirm = () => el<HTMLButtonElement>('.export-confirm')
const errorBox = () => document.querySelector('.export-error')?.textContent ?? null
const commands = () => native.calls.map((c) => c.cmd)

/** A whole press, as the pointer gives it: the backdrop closes only on one that starts and ends on it. */
async function press(target: HTMLElement): Promise<void> {
  target.dispatchEvent(new Event('pointerdown', { bubbles: true }))
  target.dispatchEvent(new Event('pointerup', { bubbles: true }))
  target.click()
  await nextTick()
}

async function type(selector: string, value: string): Promise<void> {
  const input = el<HTMLInputElement>(selector)
  input.value = value
  input.dispatchEvent(new Event('input'))
  await nextTick()
}

async function choosePaper(value: string): Promise<void> {
  const select = el<HTMLSelectElement>('.export-paper')
  select.value = value
  select.dispatchEvent(new Event('change'))
  await nextTick()
}

function mountDialog(
  props: { nodes?: Node[]; edges?: Edge[]; preserveOrder?: boolean; defaultTitle?: string } = {},
  host = document.body.appendChild(document.createElement('div')),
) {
  app = createApp(ExportDialog, { nodes, edges, ...props, onClose: () => closes++ }).use(i18n)
  app.mount(host)
  return nextTick()
}

/** Presses Export and waits until the dialog is no longer busy. */
async function exportOnce(): Promise<void> {
  await press(confirm())
  await eventually(() => expect(confirm().textContent?.trim()).toBe('Export'))
}

beforeEach(() => {
  native = installFakeNative()
  // Out of canvas order: the document sorts Beta (band 0) before Alpha (band 1) unless told not to.
  nodes = [
    native.addNode({ title: 'Alpha', canvas_x: 50, canvas_y: 250, markdown_content: 'First **idea**' }),
    native.addNode({ title: 'Beta', canvas_x: 100, canvas_y: 150, markdown_content: 'Ça va → bien' }),
    native.addNode({ title: 'Gamma', canvas_x: 500, canvas_y: 10, markdown_content: '' }),
  ]
  edges = [native.addEdge({ source_node_id: nodes[0]!.id, target_node_id: nodes[1]!.id, link_type: 'supports' })]
  native.saveDialogAnswer = '/home/me/out.file'
  closes = 0
  // Only the clock: the bridge's promises still need real timers.
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date('2026-03-01T23:30:00Z'))
  // Already 2 March here: names and the document must still carry the UTC day.
  zone = process.env.TZ
  process.env.TZ = 'Pacific/Kiritimati'
})

afterEach(() => {
  app?.unmount()
  app = null
  document.body.replaceChildren()
  if (zone === undefined) delete process.env.TZ
  else process.env.TZ = zone
  vi.useRealTimers()
  uninstallFakeNative()
})

describe('ExportDialog', () => {
  it('is a modal dialog headed "Export document" with the node count and PDF chosen first', async () => {
    await mountDialog({ defaultTitle: 'Storyline A' })
    expect(dialog()!.getAttribute('role')).toBe('dialog')
    expect(dialog()!.getAttribute('aria-modal')).toBe('true')
    expect(el('.export-heading').textContent).toBe('Export document')
    expect(el('.export-count').textContent).toBe('3 nodes')
    const formats = () =>
      [...document.querySelectorAll<HTMLElement>('.export-format')].map((b) => [b.dataset.format, b.classList.contains('chosen'), b.textContent?.trim()])
    expect(formats()).toEqual([
      ['pdf', true, 'PDFA finished document to send'],
      ['typst', false, 'Typst sourceA file to keep editing outside Kavex'],
    ])
    await press(el('.export-format[data-format="typst"]'))
    expect(formats().map(([f, chosen]) => [f, chosen])).toEqual([['pdf', false], ['typst', true]])
    expect(el<HTMLInputElement>('.export-title').value).toBe('Storyline A')
    expect(el<HTMLInputElement>('.export-title').placeholder).toBe('Untitled')
    expect(el<HTMLInputElement>('.export-author').value).toBe('')
    expect([...el<HTMLSelectElement>('.export-paper').options].map((o) => [o.value, o.text])).toEqual([
      ['a4', 'A4'], ['us-letter', 'US Letter'], ['a5', 'A5'],
    ])
    expect(el<HTMLSelectElement>('.export-paper').value).toBe('a4')
    expect(el<HTMLInputElement>('.export-connections').checked).toBe(true)
    expect(el('.export-check').textContent?.trim()).toBe('Append the connections between exported nodes')
    expect(errorBox()).toBeNull()
  })

  // The same document both ways; only a PDF goes through the engine, and the bytes reach the save
  // dialog as they came.
  it.each([
    { format: 'pdf', cmds: ['compile_typst_pdf', 'save_export_file'], name: 'my-notes-2026-03-01.pdf', extension: 'pdf' },
    { format: 'typst', cmds: ['save_export_file'], name: 'my-notes-2026-03-01.typ', extension: 'typ' },
  ])('as $format: $cmds, saved as $name', async ({ format, cmds, name, extension }) => {
    await mountDialog({ defaultTitle: 'My Notes' })
    await press(el(`.export-format[data-format="${format}"]`))
    await exportOnce()
    expect(commands()).toEqual(cmds)
    const expected = buildTypstDocument(nodes, edges, {
      title: 'My Notes',
      date: '2026-03-01',
      paperSize: 'a4',
      includeConnections: true,
      preserveOrder: false,
    })
    const [save] = native.callsOf('save_export_file')
    expect(save).toMatchObject({ suggestedName: name, extension })
    if (format === 'pdf') {
      expect(native.callsOf('compile_typst_pdf')).toEqual([{ source: expected }])
      expect(save!.data).toEqual([37, 80, 68, 70])
    } else {
      expect(new TextDecoder().decode(Uint8Array.from(save!.data as number[]))).toBe(expected)
    }
    expect(native.savedExports.get('/home/me/out.file')).toEqual(Uint8Array.from(save!.data as number[]))
    expect(closes).toBe(1)
  })

  // What the fields put into the document and the proposed name.
  it.each<{ what: string; props?: { preserveOrder?: boolean }; fill: () => Promise<void>; name: string; has: string[]; lacks: string[] }>([
    {
      what: 'an empty title: the fallback name, an "Untitled" document',
      fill: () => type('.export-title', ''),
      name: 'kavex-export-2026-03-01.pdf',
      has: ['[Untitled]', '#text(size: 10pt, style: "italic")[2026-03-01]'],
      lacks: ['#v(0.5em)'],
    },
    {
      what: 'an author, a paper size and the title as typed',
      fill: async () => {
        await type('.export-title', 'Ideas & Notes (part 2)')
        await type('.export-author', 'Ada Lovelace')
        await choosePaper('us-letter')
      },
      name: 'ideas-notes-part-2-2026-03-01.pdf',
      has: ['[Ideas & Notes (part 2)]', '  #v(0.5em)\n  #text(size: 12pt)[Ada Lovelace]', 'paper: "us-letter",', '= Connections'],
      lacks: ['paper: "a4"'],
    },
    {
      what: 'connections unticked',
      fill: async () => {
        await type('.export-title', 'Plain')
        el<HTMLInputElement>('.export-connections').click()
        await nextTick()
      },
      name: 'plain-2026-03-01.pdf',
      has: ['== Beta'],
      lacks: ['= Connections'],
    },
  ])('$what', async ({ fill, name, has, lacks }) => {
    await mountDialog({ defaultTitle: 'Storyline A' })
    await fill()
    await exportOnce()
    const source = native.callsOf('compile_typst_pdf')[0]!.source as string
    expect(native.callsOf('save_export_file')[0]!.suggestedName).toBe(name)
    for (const text of has) expect(source).toContain(text)
    for (const text of lacks) expect(source).not.toContain(text)
  })

  it.each([
    { preserveOrder: false, order: ['Beta', 'Gamma', 'Alpha'] },
    { preserveOrder: true, order: ['Alpha', 'Beta', 'Gamma'] },
  ])('with preserveOrder $preserveOrder the sections run $order', async ({ preserveOrder, order }) => {
    await mountDialog({ preserveOrder })
    await exportOnce()
    const source = native.callsOf('compile_typst_pdf')[0]!.source as string
    const sections = [...source.matchAll(/^== (\w+)$/gm)].map((m) => m[1]).filter((t) => order.includes(t!))
    expect(sections).toEqual(order)
  })

  it('shows "Exporting..." while busy, and a second press starts nothing', async () => {
    let finish: (bytes: number[]) => void = () => {}
    native.handle('compile_typst_pdf', () => new Promise<number[]>((resolve) => (finish = resolve)))
    await mountDialog()
    await press(confirm())
    await eventually(() => expect(commands()).toEqual(['compile_typst_pdf']))
    expect(confirm().textContent?.trim()).toBe('Exporting...')
    expect(confirm().disabled).toBe(true)
    await press(confirm())
    // Even a press the disabled button would not deliver, sent to its handler directly.
    confirm().disabled = false
    await press(confirm())
    await new Promise((r) => setTimeout(r, 20))
    expect(commands()).toEqual(['compile_typst_pdf'])
    finish([37, 80, 68, 70])
    await eventually(() => expect(closes).toBe(1))
    expect(commands()).toEqual(['compile_typst_pdf', 'save_export_file'])
  })

  it('closed while the compile runs, it opens no save dialog afterwards', async () => {
    let finish: (bytes: number[]) => void = () => {}
    native.handle('compile_typst_pdf', () => new Promise<number[]>((resolve) => (finish = resolve)))
    // As the canvas does: the dialog goes away on "close".
    const host = document.body.appendChild(document.createElement('div'))
    const hosted = createApp(ExportDialog, { nodes, edges, onClose: () => hosted.unmount() }).use(i18n)
    hosted.mount(host)
    await nextTick()
    await press(confirm())
    await eventually(() => expect(commands()).toEqual(['compile_typst_pdf']))
    await press(el('.export-cancel'))
    expect(dialog()).toBeNull()
    finish([37, 80, 68, 70])
    await new Promise((r) => setTimeout(r, 20))
    expect(commands()).toEqual(['compile_typst_pdf'])
  })

  it('stays open and quiet when the save dialog is cancelled', async () => {
    native.saveDialogAnswer = null
    await mountDialog()
    await exportOnce()
    expect(commands()).toEqual(['compile_typst_pdf', 'save_export_file'])
    expect(closes).toBe(0)
    expect(dialog()).not.toBeNull()
    expect(errorBox()).toBeNull()
    expect(confirm().disabled).toBe(false)
    expect(native.savedExports.size).toBe(0)
  })

  it.each([
    {
      what: 'a compile failure',
      fail: (n: FakeNative) => n.handle('compile_typst_pdf', () => { throw 'unknown variable: x; expected pattern' }),
      shown: 'PDF compilation failed: unknown variable: x; expected pattern',
      cmds: ['compile_typst_pdf'],
    },
    {
      what: 'a save failure',
      fail: (n: FakeNative) => n.handle('save_export_file', () => { throw 'Failed to save /ro/x.pdf: Permission denied (os error 13)' }),
      shown: 'Failed to save /ro/x.pdf: Permission denied (os error 13)',
      cmds: ['compile_typst_pdf', 'save_export_file'],
    },
  ])('shows $what in the error box and stays open; the next press clears it', async ({ fail, shown, cmds }) => {
    fail(native)
    await mountDialog()
    await exportOnce()
    expect(commands()).toEqual(cmds)
    expect(errorBox()).toBe(shown)
    expect(closes).toBe(0)
    expect(confirm().disabled).toBe(false)

    let finish: (bytes: number[]) => void = () => {}
    native.handle('compile_typst_pdf', () => new Promise<number[]>((resolve) => (finish = resolve)))
    await press(confirm())
    expect(errorBox()).toBeNull()
    finish([37, 80, 68, 70])
    await eventually(() => expect(confirm().disabled).toBe(false))
  })

  it('with no nodes the Export button is disabled and nothing is called', async () => {
    await mountDialog({ nodes: [], edges: [] })
    expect(el('.export-count').textContent).toBe('0 nodes')
    expect(confirm().disabled).toBe(true)
    confirm().disabled = false
    await press(confirm())
    await new Promise((r) => setTimeout(r, 20))
    expect(commands()).toEqual([])
  })

  it.each([
    { what: 'the backdrop', target: '.export-backdrop', closes: 1 },
    { what: 'Cancel', target: '.export-cancel', closes: 1 },
    { what: 'the panel', target: '.export-dialog', closes: 0 },
    { what: 'a field', target: '.export-title', closes: 0 },
    { what: 'a format button', target: '.export-format[data-format="typst"]', closes: 0 },
  ])('a press on $what closes: $closes', async ({ target, closes: expected }) => {
    await mountDialog()
    await press(el(target))
    expect(closes).toBe(expected)
    expect(commands()).toEqual([])
  })

  it('a press that starts in a field and ends on the backdrop does not close', async () => {
    await mountDialog()
    el('.export-title').dispatchEvent(new Event('pointerdown', { bubbles: true }))
    el('.export-backdrop').dispatchEvent(new Event('pointerup', { bubbles: true }))
    el('.export-backdrop').click()
    await nextTick()
    expect(closes).toBe(0)
  })

  // The canvas hosts the dialog: a press reaching it would pan the view and clear the selection,
  // a double click would add a note.
  it.each(['pointerdown', 'wheel', 'dblclick', 'contextmenu'])('a %s in the dialog stays out of the canvas behind it', async (type) => {
    const canvas = document.body.appendChild(document.createElement('div'))
    const reached: string[] = []
    canvas.addEventListener(type, () => reached.push(type))
    await mountDialog({}, canvas.appendChild(document.createElement('div')))
    for (const target of ['.export-backdrop', '.export-dialog', '.export-title']) el(target).dispatchEvent(new Event(type, { bubbles: true }))
    expect(reached).toEqual([])
  })
})
