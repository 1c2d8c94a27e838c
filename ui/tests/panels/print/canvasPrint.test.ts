import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Edge, Node } from '../../../src/bridge/contracts'
import { compileToPdf, useCanvasPrint } from '../../../src/panels/print/useCanvasPrint'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../../fakeNative'
import { eventually } from '../../eventually'

let native: FakeNative
let nodes: Node[]
let edges: Edge[]
let failures: string[]
let saved: string[]
let zone: string | undefined

function printer() {
  return useCanvasPrint({
    getNodes: () => nodes,
    getEdges: () => edges,
    reportFailure: (m) => failures.push(m),
    reportSaved: (path) => saved.push(path),
  })
}

const commands = () => native.calls.map((c) => c.cmd)

beforeEach(() => {
  native = installFakeNative()
  nodes = [native.addNode({ title: 'Alpha' }), native.addNode({ title: 'Beta', canvas_x: 400 }), native.addNode({ title: 'Gamma', canvas_y: 300 })]
  edges = [
    native.addEdge({ source_node_id: nodes[0]!.id, target_node_id: nodes[1]!.id, label: 'a-b' }),
    native.addEdge({ source_node_id: nodes[1]!.id, target_node_id: nodes[2]!.id, label: 'b-c' }),
  ]
  failures = []
  saved = []
  native.handle('save_export_file', ({ suggestedName }) => `/exports/${suggestedName}`)
  // Only the clock: the bridge's promises still need real timers.
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date('2026-03-01T23:30:00Z'))
  // Already 2 March here: the name must still carry the UTC day.
  zone = process.env.TZ
  process.env.TZ = 'Pacific/Kiritimati'
})

afterEach(() => {
  if (zone === undefined) delete process.env.TZ
  else process.env.TZ = zone
  vi.useRealTimers()
  uninstallFakeNative()
})

describe('printToPdf', () => {
  it('compiles the drawing of all notes, then saves the PDF under the UTC date', async () => {
    await printer().printToPdf([])
    expect(commands()).toEqual(['compile_typst_pdf', 'save_export_file'])
    const [compile] = native.callsOf('compile_typst_pdf')
    expect(compile!.source).toMatch(/^#set page\(width: 680pt, height: 500pt,/)
    for (const text of ['"Alpha"', '"Beta"', '"Gamma"', '"a-b"', '"b-c"']) expect(compile!.source).toContain(text)
    expect(native.callsOf('save_export_file')).toEqual([
      { data: [37, 80, 68, 70], suggestedName: 'kavex-canvas-2026-03-01.pdf', extension: 'pdf' },
    ])
    expect(failures).toEqual([])
    // The user is told where the page went.
    expect(saved).toEqual(['/exports/kavex-canvas-2026-03-01.pdf'])
  })

  it('prints only the listed notes, in the store order, with the links among them', async () => {
    await printer().printToPdf([nodes[2]!.id, nodes[1]!.id, 'not-a-node'])
    const source = native.callsOf('compile_typst_pdf')[0]!.source as string
    expect(source).not.toContain('"Alpha"')
    expect(source).not.toContain('"a-b"')
    expect(source.indexOf('"Beta"')).toBeLessThan(source.indexOf('"Gamma"'))
    expect(source).toContain('"b-c"')
  })

  it('ends quietly when the save dialog is cancelled', async () => {
    native.handle('save_export_file', () => null)
    await expect(printer().printToPdf([])).resolves.toBeUndefined()
    expect(commands()).toEqual(['compile_typst_pdf', 'save_export_file'])
    expect(failures).toEqual([])
    expect(saved).toEqual([])
  })

  it.each([
    { what: 'no notes at all', ids: [] as string[], keep: false },
    { what: 'ids that name no note', ids: ['gone'], keep: true },
  ])('reports that there is nothing to print for $what, without a native call', async ({ ids, keep }) => {
    if (!keep) nodes = []
    await printer().printToPdf(ids)
    expect(failures).toEqual(['There are no nodes to print'])
    expect(commands()).toEqual([])
  })

  it('reports a compilation failure with the diagnostics and saves nothing', async () => {
    native.handle('compile_typst_pdf', () => {
      throw 'unknown variable: x; expected pattern'
    })
    await expect(printer().printToPdf([])).resolves.toBeUndefined()
    expect(failures).toEqual(['PDF compilation failed: unknown variable: x; expected pattern'])
    expect(commands()).toEqual(['compile_typst_pdf'])
  })

  it('reports the native text of a failed save', async () => {
    native.handle('save_export_file', () => {
      throw 'Folder does not exist: /gone'
    })
    await printer().printToPdf([])
    expect(failures).toEqual(['Folder does not exist: /gone'])
    expect(saved).toEqual([])
  })

  it('never rejects, even when the report itself fails', async () => {
    nodes = []
    const print = useCanvasPrint({
      getNodes: () => nodes,
      getEdges: () => edges,
      reportFailure: () => {
        throw new Error('toast gone')
      },
      reportSaved: () => {},
    })
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    await expect(print.printToPdf([])).resolves.toBeUndefined()
    expect(logged).toHaveBeenCalledOnce()
    logged.mockRestore()
  })
})

describe('one print at a time', () => {
  /** Holds every call of the command until the test lets them answer. */
  function hold(cmd: 'compile_typst_pdf' | 'save_export_file', answer: () => unknown) {
    const waiting: (() => void)[] = []
    const held = () => new Promise((resolve) => void waiting.push(() => resolve(answer())))
    native.handle(cmd, held as never)
    return { waiting, open: () => waiting.splice(0).forEach((go) => go()) }
  }

  it.each([
    { stage: 'compiling', cmd: 'compile_typst_pdf' as const, answer: (): unknown => [37, 80, 68, 70] },
    { stage: 'in the save dialog', cmd: 'save_export_file' as const, answer: (): unknown => '/exports/page.pdf' },
  ])('a second press while the first is $stage starts nothing; the next press after it does', async ({ cmd, answer }) => {
    const gate = hold(cmd, answer)
    const print = printer()
    const first = print.printToPdf([])
    await eventually(() => expect(gate.waiting).toHaveLength(1))
    let secondDone = false
    const second = print.printToPdf([nodes[0]!.id]).then(() => (secondDone = true))
    // The second press is over at once, with the first still waiting.
    await new Promise((r) => setTimeout(r, 0))
    expect(secondDone).toBe(true)
    expect(gate.waiting).toHaveLength(1)
    gate.open()
    await Promise.all([first, second])
    expect(commands()).toEqual(['compile_typst_pdf', 'save_export_file'])
    expect(native.callsOf('compile_typst_pdf')[0]!.source).toContain('"Gamma"')
    expect(failures).toEqual([])

    native.handle(cmd, answer as never)
    await print.printToPdf([])
    expect(commands()).toEqual(['compile_typst_pdf', 'save_export_file', 'compile_typst_pdf', 'save_export_file'])
  })

  it.each([
    { what: 'nothing to print', fail: () => (nodes = []) },
    { what: 'a compile failure', fail: () => native.handle('compile_typst_pdf', () => Promise.reject('bad source')) },
    { what: 'a save failure', fail: () => native.handle('save_export_file', () => Promise.reject('disk full')) },
  ])('a print that ends in $what lets the next press print', async ({ fail }) => {
    const kept = nodes
    fail()
    const print = printer()
    await print.printToPdf([])
    expect(failures).toHaveLength(1)
    nodes = kept
    native.handle('compile_typst_pdf', () => [37, 80, 68, 70])
    native.handle('save_export_file', ({ suggestedName }) => `/exports/${suggestedName}`)
    await print.printToPdf([])
    expect(failures).toHaveLength(1)
    expect(saved).toEqual(['/exports/kavex-canvas-2026-03-01.pdf'])
  })
})

describe('compileToPdf', () => {
  it('answers the engine bytes', async () => {
    await expect(compileToPdf('= Title')).resolves.toEqual(new Uint8Array([37, 80, 68, 70]))
    expect(native.callsOf('compile_typst_pdf')).toEqual([{ source: '= Title' }])
  })
})
