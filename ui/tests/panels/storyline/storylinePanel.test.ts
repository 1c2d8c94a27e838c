// The storyline panel over the real stores and the fake native side: listing, creating, folding,
// renaming, recolouring, deleting and reordering storylines.
import { describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { settle } from '../../stores/storeHarness'
import { mountPanel, pointer, storyline } from './storylinePanelHarness'

const seed = {
  notes: ['A', 'B', 'C', 'D'],
  storylines: [
    [storyline('plot', 'Plot', { description: 'The main line', color: '#ef4444' }), ['A', 'B']],
    [storyline('sub', 'Subplot'), ['C']],
    [storyline('end', 'Ending'), []],
  ] as [ReturnType<typeof storyline>, string[]][],
}

async function type(input: HTMLInputElement, text: string, key?: string) {
  input.value = text
  input.dispatchEvent(new Event('input'))
  if (key) input.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }))
  await nextTick()
}

describe('the list', () => {
  it('lists the current workspace storylines in stored order, counting members the page does not hold', async () => {
    const p = await mountPanel({
      ...seed,
      more: (n) => {
        n.addWorkspace({ id: 'w2', name: 'Other' })
        n.storylines.set('elsewhere', storyline('elsewhere', 'Elsewhere', { workspace_id: 'w2' }))
      },
    })
    // A member whose note this page has not loaded yet: counted, not shown.
    p.native.addNode({ id: 'late', title: 'Late' })
    p.native.memberships.push({ id: 'late-m', storyline_id: 'sub', node_id: 'late', sequence_order: 1 })
    await p.store.loadStorylines()
    await nextTick()
    expect(p.titles()).toEqual(['Plot', 'Subplot', 'Ending'])
    expect([...p.host.querySelectorAll('.section-count')].map((e) => e.textContent)).toEqual(['2', '2', '0'])
    await p.toggle('sub')
    expect([...p.section('sub').querySelectorAll('.node-label')].map((e) => e.textContent)).toEqual(['C'])
  })

  it('with none: a button that opens the form', async () => {
    const p = await mountPanel()
    expect(p.host.querySelector('.empty-text')?.textContent).toBe('No storylines yet')
    await p.click(p.host.querySelector('.create-first')!)
    expect(p.host.querySelector<HTMLInputElement>('.create-input')?.placeholder).toBe('Storyline title...')
    expect(p.host.querySelector('.create-first')).toBeNull()
  })

  it('folds and unfolds with the chevron, loading the members on unfolding only', async () => {
    const p = await mountPanel(seed)
    await p.toggle('plot')
    expect(p.section('plot').querySelectorAll('.node-item')).toHaveLength(2)
    expect(p.native.callsOf('get_storyline_nodes')).toEqual([{ storylineId: 'plot' }])
    expect(p.section('plot').querySelector('.section-chevron')!.getAttribute('data-tooltip')).toBe('Hide items')
    p.native.calls.length = 0
    await p.toggle('plot')
    expect(p.section('plot').querySelector('.section-body')).toBeNull()
    expect(p.native.calls).toEqual([])
  })

  it('a header click opens the reader; the chevron and the actions do not', async () => {
    const p = await mountPanel(seed)
    await p.click(p.section('sub').querySelector('.section-title')!)
    await p.toggle('sub')
    await p.click(p.section('sub').querySelector('.section-swatch')!)
    await p.click(p.host.querySelector('.timelines-button')!)
    expect(p.events).toEqual([['open-reader', 'sub'], ['open-timelines']])
  })

  it('a member click selects the note and zooms the canvas to it', async () => {
    const p = await mountPanel(seed)
    await p.toggle('plot')
    const zoomed: unknown[] = []
    const onZoom = (e: Event) => zoomed.push((e as CustomEvent).detail)
    window.addEventListener('zoom-to-node', onZoom)
    await p.click(p.section('plot').querySelectorAll('.node-item')[1]!)
    window.removeEventListener('zoom-to-node', onZoom)
    expect([p.store.selectedNodeIds, zoomed]).toEqual([['B'], [{ nodeId: 'B' }]])
  })

  it('switching the workspace folds everything and lists only that workspace', async () => {
    const p = await mountPanel({
      ...seed,
      more: (n) => {
        n.addWorkspace({ id: 'w2', name: 'Other' })
        n.storylines.set('w2-line', storyline('w2-line', 'Over there', { workspace_id: 'w2' }))
      },
    })
    await p.toggle('plot')
    await p.store.switchWorkspace('w2')
    await settle(p.native)
    expect(p.titles()).toEqual(['Over there'])
    await p.store.switchWorkspace(null)
    await settle(p.native)
    expect(p.titles()).toEqual(['Plot', 'Subplot', 'Ending'])
    expect(p.host.querySelector('.section-body')).toBeNull()
  })
})

describe('creating', () => {
  it('creates with the title alone, then hides the form and unfolds the new storyline', async () => {
    const p = await mountPanel(seed)
    await p.click(p.host.querySelector('.new-storyline-button')!)
    const input = p.host.querySelector<HTMLInputElement>('.create-input')!
    await type(input, '   ')
    expect(p.host.querySelector<HTMLButtonElement>('.create-submit')!.disabled).toBe(true)
    await type(input, '  Act two ', 'Enter')
    await settle(p.native)
    expect(p.native.callsOf('create_storyline')).toEqual([{ input: { title: 'Act two', description: null, color: null } }])
    expect(p.toasts).toEqual([['success', 'Created storyline: Act two']])
    expect(p.host.querySelector('.create-form')).toBeNull()
    expect(p.titles()).toEqual(['Plot', 'Subplot', 'Ending', 'Act two'])
    const created = [...p.host.querySelectorAll<HTMLElement>('.storyline-section')].at(-1)!
    expect(created.querySelector('.section-body')).not.toBeNull()
    expect(p.native.callsOf('get_storyline_nodes')).toEqual([{ storylineId: created.dataset.storylineId }])
  })

  it('Escape hides the form and keeps the typed title for next time', async () => {
    const p = await mountPanel(seed)
    await p.click(p.host.querySelector('.new-storyline-button')!)
    await type(p.host.querySelector<HTMLInputElement>('.create-input')!, 'Draft', 'Escape')
    expect(p.host.querySelector('.create-form')).toBeNull()
    await p.click(p.host.querySelector('.new-storyline-button')!)
    expect(p.host.querySelector<HTMLInputElement>('.create-input')!.value).toBe('Draft')
    expect(p.native.callsOf('create_storyline')).toEqual([])
  })

  it('a failure keeps the form open with the title', async () => {
    const p = await mountPanel(seed)
    p.native.handle('create_storyline', () => {
      throw 'Database error: disk I/O error'
    })
    await p.click(p.host.querySelector('.new-storyline-button')!)
    await type(p.host.querySelector<HTMLInputElement>('.create-input')!, 'Act two', 'Enter')
    await settle(p.native)
    expect(p.toasts).toEqual([['error', 'Failed to create storyline: Database error: disk I/O error']])
    expect(p.host.querySelector<HTMLInputElement>('.create-input')!.value).toBe('Act two')
    expect(console.error).toHaveBeenCalledWith('Failed to create storyline:', 'Database error: disk I/O error')
  })
})

describe('renaming', () => {
  async function rename(p: Awaited<ReturnType<typeof mountPanel>>, id: string, text: string, key: string) {
    await p.click(p.section(id).querySelector('.section-rename')!)
    const input = p.section(id).querySelector<HTMLInputElement>('.section-title-input')!
    expect(input.value).toBe(p.store.storylines.find((s) => s.id === id)!.title)
    await type(input, text, key)
    await settle(p.native)
  }

  it('changes only the title, keeping description and colour', async () => {
    const p = await mountPanel(seed)
    await rename(p, 'plot', ' Main plot ', 'Enter')
    expect(p.native.callsOf('update_storyline')).toEqual([
      { id: 'plot', title: 'Main plot', description: 'The main line', color: '#ef4444' },
    ])
    expect(p.native.storylines.get('plot')).toMatchObject({ title: 'Main plot', description: 'The main line', color: '#ef4444' })
    expect(p.titles()[0]).toBe('Main plot')
  })

  it.each([
    ['Escape leaves without saving', 'New name', 'Escape'],
    ['an empty title is not saved', '  ', 'Enter'],
  ])('%s', async (_name, text, key) => {
    const p = await mountPanel(seed)
    await rename(p, 'sub', text, key)
    expect(p.native.callsOf('update_storyline')).toEqual([])
    expect(p.native.storylines.get('sub')!.title).toBe('Subplot')
  })

  it('a failure leaves the field open', async () => {
    const p = await mountPanel(seed)
    p.native.handle('update_storyline', () => {
      throw 'Database error: database is locked'
    })
    await rename(p, 'sub', 'Side story', 'Enter')
    expect(p.section('sub').querySelector('.section-title-input')).not.toBeNull()
    expect(console.error).toHaveBeenCalledWith('Failed to update storyline:', 'Database error: database is locked')
  })
})

describe('recolouring', () => {
  it('the swatch follows the picker; the committed colour goes to the storyline and to every edge of it', async () => {
    const p = await mountPanel(seed)
    await p.toggle('plot') // repairs the storyline's edge A to B
    p.native.calls.length = 0
    const picker = p.section('plot').querySelector<HTMLInputElement>('.section-colour-input')!
    const swatch = p.section('plot').querySelector<HTMLElement>('.section-swatch')!
    expect(picker.value).toBe('#ef4444')
    picker.value = '#22c55e'
    picker.dispatchEvent(new Event('input'))
    await nextTick()
    expect(swatch.style.background).toBe('rgb(34, 197, 94)')
    expect(p.native.calls).toEqual([])
    picker.dispatchEvent(new Event('change'))
    await settle(p.native)
    expect(p.native.calls.map((c) => c.cmd)).toEqual(['update_storyline', 'update_edge_color'])
    expect(p.native.callsOf('update_storyline')).toEqual([
      { id: 'plot', title: 'Plot', description: 'The main line', color: '#22c55e' },
    ])
    expect(p.store.edges.filter((e) => e.storyline_id === 'plot').map((e) => e.color)).toEqual(['#22c55e'])
  })

  it('a storyline without colour shows the grey swatch', async () => {
    const p = await mountPanel(seed)
    expect(p.section('sub').querySelector<HTMLInputElement>('.section-colour-input')!.value).toBe('#94a3b8')
  })
})

describe('deleting', () => {
  it.each([
    ['confirmed: deleted, with a notice', true],
    ['declined: kept', false],
  ])('%s', async (_name, answer) => {
    const p = await mountPanel(seed)
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(answer)
    await p.click(p.section('sub').querySelector('.section-delete')!)
    expect(confirm).toHaveBeenCalledWith('Delete this storyline? The nodes will not be deleted.')
    expect(p.native.callsOf('delete_storyline')).toEqual(answer ? [{ id: 'sub' }] : [])
    expect(p.titles()).toEqual(answer ? ['Plot', 'Ending'] : ['Plot', 'Subplot', 'Ending'])
    expect(p.toasts).toEqual(answer ? [['info', 'Deleted storyline']] : [])
    // The notes stay.
    expect(p.native.nodes.has('C')).toBe(true)
  })

  it('a failure keeps the storyline', async () => {
    const p = await mountPanel(seed)
    vi.spyOn(window, 'confirm').mockReturnValue(true)
    p.native.handle('delete_storyline', () => {
      throw 'Database error: database is locked'
    })
    await p.click(p.section('sub').querySelector('.section-delete')!)
    expect(p.titles()).toEqual(['Plot', 'Subplot', 'Ending'])
    expect(p.toasts).toEqual([])
    expect(console.error).toHaveBeenCalledWith('Failed to delete storyline:', 'Database error: database is locked')
  })
})

describe('reordering by pointer', () => {
  // The element under the pointer, as the page would report it.
  function under(el: Element | null) {
    document.elementsFromPoint = (() => (el ? [el] : [])) as never
  }

  async function drag(p: Awaited<ReturnType<typeof mountPanel>>, from: Element, onto: Element) {
    from.dispatchEvent(pointer('pointerdown', 10, 100))
    under(onto)
    document.dispatchEvent(pointer('pointermove', 10, 140))
    await nextTick()
    document.dispatchEvent(pointer('pointerup', 10, 140))
    await settle(p.native)
  }

  it.each<[string, string, string, string[]]>([
    ['the first onto the third lands in front of it', 'plot', 'end', ['sub', 'plot', 'end']],
    ['the third onto the first', 'end', 'plot', ['end', 'plot', 'sub']],
  ])('%s', async (_name, from, onto, order) => {
    const p = await mountPanel(seed)
    await drag(p, p.section(from).querySelector('.section-title')!, p.section(onto).querySelector('.section-title')!)
    expect(p.titles()).toEqual(order.map((id) => p.store.storylines.find((s) => s.id === id)!.title))
    expect(p.native.callsOf('reorder_storylines')).toEqual([{ ids: order }])
  })

  it('a press on an unfolded member row moves members, never the storyline', async () => {
    const p = await mountPanel(seed)
    await p.toggle('plot')
    p.native.calls.length = 0
    const [a, b] = p.section('plot').querySelectorAll('.node-item')
    const c = p.section('sub')
    await drag(p, b!, a!)
    expect(p.members('plot')).toEqual(['B', 'A'])
    expect(p.undoSteps).toEqual([['plot', ['A', 'B']]])
    // Not even over another storyline's header.
    await drag(p, p.section('plot').querySelector('.node-item')!, c.querySelector('.section-title')!)
    expect(p.native.callsOf('reorder_storylines')).toEqual([])
    expect(p.titles()).toEqual(['Plot', 'Subplot', 'Ending'])
  })
})
