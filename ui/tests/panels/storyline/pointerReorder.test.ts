// The pointer reorder on two small lists in the page; the element under the pointer is whatever
// the test says it is, since the page here lays nothing out.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { usePointerReorder } from '../../../src/panels/storyline/usePointerReorder'

let under: Element | null = null

beforeEach(() => {
  document.body.innerHTML = `
    <div class="list" id="first"><div class="item">a0</div><div class="item">a1</div><div class="item">a2</div></div>
    <div class="list" id="second"><div class="item">b0</div><div class="item">b1<button>x</button></div><div class="item">b2</div></div>`
  under = null
  document.elementsFromPoint = (() => (under ? [under.firstChild instanceof Element ? under.firstChild : under, under] : [])) as never
})

afterEach(() => {
  document.body.innerHTML = ''
  document.body.className = ''
})

const item = (list: 'first' | 'second', i: number) => document.querySelectorAll(`#${list} .item`)[i] as HTMLElement

function setup(list: 'first' | 'second' = 'first') {
  const onReorder = vi.fn()
  const reorder = usePointerReorder({ itemSelector: '.item', containerSelector: '.list', onReorder })
  document.querySelectorAll<HTMLElement>(`#${list} .item`).forEach((el, i) =>
    el.addEventListener('pointerdown', (e) => reorder.onPointerDown(e as PointerEvent, i)),
  )
  const clicks: string[] = []
  document.body.addEventListener('click', (e) => clicks.push((e.target as HTMLElement).textContent ?? ''))
  const press = (el: Element, init: PointerEventInit = {}) =>
    el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, button: 0, clientY: 100, ...init }))
  const moveTo = (target: Element | null, y: number) => {
    under = target
    document.dispatchEvent(new PointerEvent('pointermove', { clientX: 10, clientY: y }))
  }
  const release = (on: Element = document.body) => {
    document.dispatchEvent(new PointerEvent('pointerup', { clientY: 0 }))
    on.dispatchEvent(new MouseEvent('click', { bubbles: true }))
  }
  return { reorder, onReorder, press, moveTo, release, clicks }
}

describe('a press and a drag', () => {
  it.each([0, 3, 5, -5])('a press that moves %i px is a click, not a drag', (dy) => {
    const { reorder, onReorder, press, moveTo, release, clicks } = setup()
    press(item('first', 0))
    expect(reorder.draggingIndex.value).toBe(0)
    moveTo(item('first', 2), 100 + dy)
    expect(document.body.classList.contains('storyline-dragging')).toBe(false)
    expect(reorder.dragOverIndex.value).toBeNull()
    release(item('first', 0))
    expect(onReorder).not.toHaveBeenCalled()
    expect(clicks).toEqual(['a0'])
  })

  it('a move beyond 5 px starts the drag; releasing over another item reorders and eats the click', () => {
    const { reorder, onReorder, press, moveTo, release, clicks } = setup()
    press(item('first', 0))
    moveTo(item('first', 2), 106)
    expect(document.body.classList.contains('storyline-dragging')).toBe(true)
    expect(reorder.dragOverIndex.value).toBe(2)
    release(item('first', 2))
    expect(onReorder).toHaveBeenCalledExactlyOnceWith(0, 2)
    expect(document.body.classList.contains('storyline-dragging')).toBe(false)
    expect([reorder.draggingIndex.value, reorder.dragOverIndex.value]).toEqual([null, null])
    expect(clicks).toEqual([])
  })

  it('passing over the dragged item, over nothing, or over another list keeps the last target', () => {
    const { reorder, onReorder, press, moveTo, release } = setup()
    press(item('first', 0))
    moveTo(item('first', 2), 140)
    moveTo(item('first', 0), 100)
    expect(reorder.dragOverIndex.value).toBe(2)
    moveTo(null, 300)
    moveTo(item('second', 1), 320)
    expect(reorder.dragOverIndex.value).toBe(2)
    release()
    expect(onReorder).toHaveBeenCalledExactlyOnceWith(0, 2)
  })

  it('counts only the items of the dragged item\'s own list', () => {
    const { reorder, onReorder, press, moveTo, release } = setup('second')
    press(item('second', 2), { clientY: 200 })
    moveTo(item('first', 1), 100)
    expect(reorder.dragOverIndex.value).toBeNull()
    moveTo(item('second', 0), 180)
    expect(reorder.dragOverIndex.value).toBe(0)
    moveTo(item('first', 2), 120)
    expect(reorder.dragOverIndex.value).toBe(0)
    release()
    expect(onReorder).toHaveBeenCalledExactlyOnceWith(2, 0)
  })

  it('a drag that ends over no other item reorders nothing', () => {
    const { onReorder, press, moveTo, release } = setup()
    press(item('first', 1))
    moveTo(item('first', 1), 130)
    moveTo(null, 400)
    release()
    expect(onReorder).not.toHaveBeenCalled()
  })
})

describe('what starts no drag and what ends one', () => {
  it.each<[string, (s: ReturnType<typeof setup>) => void]>([
    ['a secondary button', (s) => s.press(item('second', 0), { button: 2 })],
    ['a press on a control inside the item', (s) => s.press(item('second', 1).querySelector('button')!)],
  ])('%s starts nothing', (_name, start) => {
    const s = setup('second')
    start(s)
    expect(s.reorder.draggingIndex.value).toBeNull()
    s.moveTo(item('second', 2), 200)
    expect(document.body.classList.contains('storyline-dragging')).toBe(false)
    s.release()
    expect(s.onReorder).not.toHaveBeenCalled()
  })

  it('a cancelled pointer only cleans up, and later moves do nothing', () => {
    const { reorder, onReorder, press, moveTo } = setup()
    press(item('first', 0))
    moveTo(item('first', 2), 120)
    document.dispatchEvent(new PointerEvent('pointercancel'))
    expect(document.body.classList.contains('storyline-dragging')).toBe(false)
    expect([reorder.draggingIndex.value, reorder.dragOverIndex.value]).toEqual([null, null])
    moveTo(item('first', 1), 160)
    document.dispatchEvent(new PointerEvent('pointerup'))
    expect(reorder.dragOverIndex.value).toBeNull()
    expect(onReorder).not.toHaveBeenCalled()
  })
})
