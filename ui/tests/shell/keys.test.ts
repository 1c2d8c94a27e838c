// Both window key handlers, registered as the page registers them (the canvas's first), against
// one table of presses: which handler acts and how, or nothing; then the same handlers while the
// user is still typing, on a clock of the test's own.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { createAppKeyHandler, RELOAD_FLUSH_TIMEOUT_MS } from '../../src/shell/useAppShortcuts'
import { TYPING_PAUSE_MS, createTypingWatch } from '../../src/canvas/typingWatch'
import { createCanvasKeyHandler } from '../../src/canvas/useKeyboardShortcuts'
import { stepFontScale } from '../../src/canvas/cards/fontScale'

const flush = vi.hoisted(() => ({ calls: [] as number[], gate: Promise.resolve() }))
vi.mock('../../src/stores/flushRegistry', () => ({
  flushPendingSaves: (timeoutMs: number) => {
    flush.calls.push(timeoutMs)
    return flush.gate
  },
}))

type Target = 'body' | 'button' | 'field' | 'editable' | 'panel' | 'workspaceEditor' | 'dialogField'

const log: string[] = []
const selectedNodeIds = ref<string[]>([])
const selectedEdge = ref<string | null>(null)
const fontScale = ref(1)
let removers: (() => void)[] = []
/** The typing watch's clock, in milliseconds. */
let clock = 0

function page(dialog: boolean): void {
  document.body.innerHTML = `
    <button id="button"></button>
    <input id="field" />
    <div id="editable" contenteditable="true"></div>
    <div class="storyline-panel"><button id="panel"></button></div>
    <div class="workspace-editor"><button id="workspaceEditor"></button></div>
    ${dialog ? '<div class="settings-modal"><input id="dialogField" /></div>' : ''}`
}

function install(): void {
  const typing = createTypingWatch(() => clock)
  const canvas = createCanvasKeyHandler({
    typing,
    selectedNodeIds,
    selectedEdge,
    deleteSelectedNodes: () => log.push('canvas:deleteNodes'),
    deleteSelectedEdge: () => log.push('canvas:deleteEdge'),
    selectAllNodes: () => log.push('canvas:selectAll'),
    copySelectedNodes: () => log.push('canvas:copy'),
    pasteNodes: () => log.push('canvas:paste'),
    startEditingAndSearch: (id) => log.push(`canvas:searchIn ${id}`),
    layoutNodes: () => log.push('canvas:layout'),
    fitToContent: () => log.push('canvas:fit'),
    toggleNeighborhoodMode: (id) => log.push(`canvas:neighborhood ${id}`),
    togglePhysics: () => log.push('canvas:physics'),
    fontScale,
    increaseFontScale: () => log.push('canvas:fontUp'),
    decreaseFontScale: () => log.push('canvas:fontDown'),
    refreshFromFiles: () => log.push('canvas:refresh'),
    exportGraphAsYaml: () => log.push('canvas:export'),
    showHelp: () => log.push('canvas:help'),
  })
  const app = createAppKeyHandler({
    onUndo: () => log.push('app:undo'),
    onRedo: () => log.push('app:redo'),
    onSearch: () => log.push('app:search'),
    onSettings: () => log.push('app:settings'),
    onEscape: () => log.push('app:escape'),
    onResetSizes: () => log.push('app:resetSizes'),
    onDelete: () => log.push('app:delete'),
    reload: () => log.push('app:reload'),
    typing,
  })
  const stopWatching = typing.listen(window)
  window.addEventListener('keydown', canvas)
  window.addEventListener('keydown', app)
  removers = [stopWatching, () => window.removeEventListener('keydown', canvas), () => window.removeEventListener('keydown', app)]
}

async function press(key: string, mods: string, target: Target): Promise<KeyboardEvent> {
  const e = new KeyboardEvent('keydown', {
    key,
    bubbles: true,
    cancelable: true,
    ctrlKey: mods.includes('ctrl'),
    metaKey: mods.includes('meta'),
    shiftKey: mods.includes('shift'),
  })
  const el = target === 'body' ? document.body : document.getElementById(target)!
  el.dispatchEvent(e)
  // The reload waits for the pending saves first.
  await new Promise((r) => setTimeout(r, 0))
  return e
}

beforeEach(() => {
  clock = 0
  log.length = 0
  flush.calls.length = 0
  flush.gate = Promise.resolve()
  selectedNodeIds.value = []
  selectedEdge.value = null
  fontScale.value = 1
  install()
})

afterEach(() => {
  for (const remove of removers) remove()
  document.body.innerHTML = ''
  window.getSelection()?.removeAllRanges()
})

interface Row {
  name: string
  key: string
  mods?: string
  target?: Target
  dialog?: boolean
  selected?: string[]
  edge?: boolean
  acts: string[]
  prevented?: boolean
}

const rows: Row[] = [
  { name: 'Ctrl+E in a dialog field exports', key: 'e', mods: 'ctrl', target: 'dialogField', dialog: true, acts: ['canvas:export'], prevented: true },
  { name: 'Cmd+E in a text field exports', key: 'E', mods: 'meta', target: 'field', acts: ['canvas:export'], prevented: true },
  { name: 'Ctrl+E in editable content exports', key: 'e', mods: 'ctrl', target: 'editable', acts: ['canvas:export'], prevented: true },
  { name: 'Ctrl+Shift+E is not the export', key: 'E', mods: 'ctrl shift', acts: [] },
  { name: 'L on a button of the workspace editor lays out', key: 'l', target: 'workspaceEditor', acts: ['canvas:layout'], prevented: true },
  { name: 'L with the settings dialog open does nothing', key: 'L', dialog: true, acts: [] },
  { name: 'Ctrl+L lays out too', key: 'l', mods: 'ctrl', acts: ['canvas:layout'] },
  { name: 'L in a text field types', key: 'l', target: 'field', acts: [], prevented: false },
  { name: 'L in editable content types', key: 'l', target: 'editable', acts: [], prevented: false },
  { name: 'L in the storyline panel does nothing', key: 'l', target: 'panel', acts: [] },
  { name: 'Delete on the canvas deletes once, through the canvas', key: 'Delete', selected: ['a'], acts: ['canvas:deleteNodes'], prevented: true },
  { name: 'Backspace with only an edge selected deletes the edge', key: 'Backspace', edge: true, acts: ['canvas:deleteEdge'] },
  { name: 'Delete in the storyline panel deletes through the application', key: 'Delete', target: 'panel', selected: ['a'], acts: ['app:delete'], prevented: true },
  { name: 'Backspace with a dialog open deletes through the application', key: 'Backspace', dialog: true, selected: ['a'], acts: ['app:delete'] },
  { name: 'Delete in a text field deletes characters only', key: 'Delete', target: 'field', selected: ['a'], acts: [], prevented: false },
  { name: 'Ctrl+Shift+R refreshes from files only', key: 'R', mods: 'ctrl shift', acts: ['canvas:refresh'], prevented: true },
  { name: 'Cmd+Shift+R does nothing', key: 'R', mods: 'meta shift', acts: [] },
  { name: 'Shift+R resets the sizes', key: 'R', mods: 'shift', acts: ['app:resetSizes'], prevented: true },
  { name: 'Shift+R in a text field types', key: 'R', mods: 'shift', target: 'field', acts: [] },
  { name: 'Ctrl+r reloads after the flush', key: 'r', mods: 'ctrl', acts: ['app:reload'], prevented: true },
  { name: 'Cmd+r reloads from a text field too', key: 'r', mods: 'meta', target: 'field', acts: ['app:reload'] },
  { name: 'Ctrl+k toggles the search from a text field', key: 'k', mods: 'ctrl', target: 'field', acts: ['app:search'], prevented: true },
  { name: 'Ctrl+K (upper case) does nothing', key: 'K', mods: 'ctrl shift', acts: [] },
  { name: 'Cmd+, toggles the settings', key: ',', mods: 'meta', dialog: true, acts: ['app:settings'], prevented: true },
  { name: 'Escape in a text field runs the chain, default kept', key: 'Escape', target: 'field', acts: ['app:escape'], prevented: false },
  { name: 'Ctrl+Z undoes', key: 'z', mods: 'ctrl', acts: ['app:undo'], prevented: true },
  { name: 'Ctrl+Z in a text field is the field\'s', key: 'z', mods: 'ctrl', target: 'field', acts: [], prevented: false },
  { name: 'Cmd+Shift+Z redoes', key: 'Z', mods: 'meta shift', acts: ['app:redo'] },
  { name: 'Ctrl+Y redoes', key: 'y', mods: 'ctrl', acts: ['app:redo'] },
  { name: 'Ctrl+F with one selected searches in it', key: 'f', mods: 'ctrl', selected: ['a'], acts: ['canvas:searchIn a'], prevented: true },
  { name: 'Ctrl+F with two selected does nothing', key: 'f', mods: 'ctrl', selected: ['a', 'b'], acts: [], prevented: false },
  { name: 'F fits', key: 'F', acts: ['canvas:fit'] },
  { name: '? shows the help', key: '?', mods: 'shift', acts: ['canvas:help'], prevented: true },
  { name: '? with a dialog open does nothing', key: '?', mods: 'shift', dialog: true, acts: [] },
  { name: 'P toggles physics', key: 'p', acts: ['canvas:physics'] },
  { name: 'Ctrl+P does nothing', key: 'p', mods: 'ctrl', acts: [] },
  { name: 'N around the first selected note', key: 'n', selected: ['b', 'a'], acts: ['canvas:neighborhood b'] },
  { name: 'N with nothing selected', key: 'N', acts: ['canvas:neighborhood null'] },
  { name: 'Ctrl+A selects all', key: 'a', mods: 'ctrl', acts: ['canvas:selectAll'] },
  { name: 'Ctrl+C copies selected notes', key: 'c', mods: 'ctrl', selected: ['a'], acts: ['canvas:copy'], prevented: true },
  { name: 'Ctrl+C with nothing selected is the page\'s', key: 'c', mods: 'ctrl', acts: [], prevented: false },
  { name: 'Cmd+V pastes', key: 'v', mods: 'meta', acts: ['canvas:paste'] },
  { name: 'Ctrl+= is a font step up', key: '=', mods: 'ctrl', acts: ['canvas:fontUp'], prevented: true },
  { name: 'Cmd++ is a font step up', key: '+', mods: 'meta shift', acts: ['canvas:fontUp'] },
  { name: 'Ctrl+- is a font step down', key: '-', mods: 'ctrl', acts: ['canvas:fontDown'] },
]

describe('the key table', () => {
  it.each(rows.map((r) => [r.name, r] as const))('%s', async (_, row) => {
    page(row.dialog ?? false)
    selectedNodeIds.value = row.selected ?? []
    selectedEdge.value = row.edge ? 'edge-1' : null
    const e = await press(row.key, row.mods ?? '', row.target ?? 'body')
    expect(log).toEqual(row.acts)
    if (row.prevented !== undefined) expect(e.defaultPrevented).toBe(row.prevented)
  })

  it('lets the page copy selected text rather than the notes', async () => {
    page(false)
    document.body.insertAdjacentHTML('beforeend', '<p id="text">Some rendered words</p>')
    window.getSelection()!.selectAllChildren(document.getElementById('text')!)
    selectedNodeIds.value = ['a']
    const e = await press('c', 'ctrl', 'body')
    expect(log).toEqual([])
    expect(e.defaultPrevented).toBe(false)
  })

  it('sets the font scale to 1 on Ctrl+0, stored and on the root element', async () => {
    page(false)
    fontScale.value = 1.3
    await press('0', 'ctrl', 'body')
    expect(fontScale.value).toBe(1)
    expect(localStorage.getItem('kavex-font-scale')).toBe('1')
    expect(document.documentElement.style.getPropertyValue('--font-scale')).toBe('1')
  })
})

// Each step a press (or an input without one) at a time on the watch's clock; the log after the
// last step is what the handlers did for it.
interface Step {
  at: number
  key?: string
  mods?: string
  target?: Target | 'quietField'
  /** An input event without a key press, as a paste or an input method gives. */
  input?: true
}

const enterInField: Step = { at: 0, key: 'Enter', target: 'field' }
const typingRows: { name: string; steps: Step[]; selected?: string[]; dialog?: boolean; acts: string[] }[] = [
  { name: 'N right after Enter in a field', steps: [enterInField, { at: 200, key: 'n' }], acts: [] },
  { name: 'L right after Escape in a field', steps: [{ at: 0, key: 'Escape', target: 'field' }, { at: 300, key: 'l' }], acts: [] },
  { name: 'F, P and ? right after a field', steps: [enterInField, { at: 100, key: 'f' }, { at: 200, key: 'p' }, { at: 300, key: '?', mods: 'shift' }], acts: [] },
  { name: 'Shift+R right after a field', steps: [enterInField, { at: 100, key: 'R', mods: 'shift' }], acts: [] },
  { name: 'Enter on a button right after a field is still the button\'s', steps: [enterInField, { at: 100, key: 'Enter', target: 'button' }], acts: [] },
  { name: 'Backspace right after a field deletes nothing', selected: ['a'], steps: [enterInField, { at: 900, key: 'Backspace' }], acts: [] },
  { name: 'Delete in a panel right after a field deletes nothing', selected: ['a'], steps: [enterInField, { at: 100, key: 'Delete', target: 'panel' }], acts: [] },
  { name: 'a key the field kept to itself starts the typing too', steps: [{ at: 0, key: 'x', target: 'quietField' }, { at: 500, key: 'n' }], acts: [] },
  { name: 'an input without a key press starts the typing', steps: [{ at: 0, input: true }, { at: 500, key: 'n' }], acts: [] },
  { name: 'letters that go on flowing stay text', steps: [enterInField, { at: 800, key: 'o' }, { at: 1600, key: 't' }, { at: 2400, key: 'n' }], acts: [] },
  { name: 'N after the pause runs', steps: [enterInField, { at: TYPING_PAUSE_MS, key: 'n' }], acts: ['canvas:neighborhood null'] },
  { name: 'a key after the pause runs however much was typed before', steps: [enterInField, { at: 800, key: 'o' }, { at: 1800, key: 'L' }], acts: ['canvas:layout'] },
  { name: 'a modifier key does not carry the typing on', steps: [enterInField, { at: 800, key: 'Shift', mods: 'shift' }, { at: 1200, key: 'l' }], acts: ['canvas:layout'] },
  { name: 'keys on the page do not start a typing of their own', steps: [{ at: 0, key: 'x' }, { at: 100, key: 'n' }], acts: ['canvas:neighborhood null'] },
  { name: 'Ctrl+A still selects all', steps: [enterInField, { at: 100, key: 'a', mods: 'ctrl' }], acts: ['canvas:selectAll'] },
  { name: 'Ctrl+Z still undoes', steps: [enterInField, { at: 100, key: 'z', mods: 'ctrl' }], acts: ['app:undo'] },
  { name: 'Escape still clears', steps: [enterInField, { at: 100, key: 'Escape' }], acts: ['app:escape'] },
]

describe('while the user is typing', () => {
  it.each(typingRows.map((r) => [r.name, r] as const))('%s', async (_, row) => {
    page(row.dialog ?? false)
    document.body.insertAdjacentHTML('beforeend', '<textarea id="quietField"></textarea>')
    // Like the inline editor, it keeps its keys from the window's bubbling handlers.
    document.getElementById('quietField')!.addEventListener('keydown', (e) => e.stopPropagation())
    selectedNodeIds.value = row.selected ?? []
    let last: KeyboardEvent | null = null
    for (const step of row.steps) {
      clock = step.at
      log.length = 0
      if (step.input) document.getElementById('field')!.dispatchEvent(new Event('input', { bubbles: true }))
      else last = await press(step.key!, step.mods ?? '', (step.target ?? 'body') as Target)
    }
    expect(log).toEqual(row.acts)
    // Only the commands wait: the key keeps its own meaning, as Enter on a focused button.
    if (row.acts.length === 0) expect(last?.defaultPrevented).toBe(false)
  })

  it('waits for both handlers to stop watching before the watch stops', async () => {
    const typing = createTypingWatch(() => clock)
    const stopOne = typing.listen(window)
    const stopTwo = typing.listen(window)
    stopOne()
    stopOne()
    page(false)
    document.getElementById('field')!.dispatchEvent(new Event('input', { bubbles: true }))
    const e = new KeyboardEvent('keydown', { key: 'n', bubbles: true })
    document.body.dispatchEvent(e)
    expect(typing.holds(e)).toBe(true)
    stopTwo()
    clock = 5000
    document.getElementById('field')!.dispatchEvent(new Event('input', { bubbles: true }))
    const later = new KeyboardEvent('keydown', { key: 'n', bubbles: true })
    document.body.dispatchEvent(later)
    expect(typing.holds(later)).toBe(false)
  })
})

describe('the reload', () => {
  it('waits for the pending saves, at most the flush timeout, and runs once', async () => {
    page(false)
    let release!: () => void
    flush.gate = new Promise<void>((r) => (release = r))
    await press('r', 'ctrl', 'body')
    await press('r', 'ctrl', 'body')
    expect(flush.calls).toEqual([RELOAD_FLUSH_TIMEOUT_MS])
    expect(RELOAD_FLUSH_TIMEOUT_MS).toBe(2000)
    expect(log).toEqual([])
    release()
    await new Promise((r) => setTimeout(r, 0))
    expect(log).toEqual(['app:reload'])
  })

  it('still reloads when the flush fails', async () => {
    page(false)
    flush.gate = Promise.reject(new Error('disk gone'))
    flush.gate.catch(() => {})
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    await press('r', 'ctrl', 'body')
    await new Promise((r) => setTimeout(r, 0))
    expect(log).toEqual(['app:reload'])
  })
})

describe('stepFontScale', () => {
  it('goes from 1 to 1.5 in five steps and stays there', () => {
    const seen: number[] = []
    let s = 1
    for (let i = 0; i < 6; i++) seen.push((s = stepFontScale(s, 1)))
    expect(seen).toEqual([1.1, 1.2, 1.3, 1.4, 1.5, 1.5])
  })

  it('stops at 0.7 and keeps one decimal', () => {
    let s = 1
    for (let i = 0; i < 5; i++) s = stepFontScale(s, -1)
    expect(s).toBe(0.7)
    expect(stepFontScale(0.7 + 0.1 + 0.1, 1)).toBe(1)
  })
})
