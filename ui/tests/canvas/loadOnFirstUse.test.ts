import { describe, expect, it, vi } from 'vitest'
import { createApp, defineComponent, h, nextTick, ref } from 'vue'
import { loadOnFirstUse } from '../../src/canvas/loadOnFirstUse'

// A panel that shows while `open`, counts its own mounts and keeps a draft of its own, as the
// canvas's panels and dialogs do.
let mounts = 0
const Panel = defineComponent({
  props: { open: Boolean, label: { type: String, default: 'none' } },
  emits: ['close'],
  setup(props, { emit, slots }) {
    mounts++
    const draft = ref('')
    return () =>
      props.open
        ? h('div', { class: 'panel' }, [
            h('span', { class: 'label' }, props.label),
            h('input', { class: 'draft', value: draft.value, onInput: (e: Event) => (draft.value = (e.target as HTMLInputElement).value) }),
            h('button', { class: 'close', onClick: () => emit('close', 'by button') }),
            slots.default?.(),
          ])
        : null
  },
})

function host(startOpen: boolean) {
  mounts = 0
  // Shaped as a dynamic import answers: a module with a default export.
  const loader = vi.fn(async () => ({ __esModule: true, default: Panel }))
  const Lazy = loadOnFirstUse(loader, 'open', Boolean)
  const open = ref(startOpen)
  const closed: unknown[] = []
  const root = document.createElement('div')
  createApp({
    setup: () => () =>
      h(Lazy, { open: open.value, label: 'Edge', onClose: (why: unknown) => closed.push(why) }, { default: () => h('em', 'slot text') }),
  }).mount(root)
  return { root, loader, open, closed }
}

const settle = () => new Promise((resolve) => setTimeout(resolve))

describe('loading a component on first use', () => {
  it('fetches nothing while closed, then shows the component with its props, listeners and slots', async () => {
    const { root, loader, open, closed } = host(false)
    await settle()
    expect(loader).not.toHaveBeenCalled()
    expect(root.querySelector('*')).toBeNull()
    open.value = true
    await nextTick()
    expect(loader).toHaveBeenCalledTimes(1)
    await settle()
    expect(root.querySelector('.panel .label')?.textContent).toBe('Edge')
    expect(root.querySelector('.panel em')?.textContent).toBe('slot text')
    root.querySelector<HTMLElement>('.close')!.click()
    expect(closed).toEqual(['by button'])
  })

  it('once fetched it stays mounted: closing and opening again keeps its state and fetches nothing more', async () => {
    const { root, loader, open } = host(false)
    open.value = true
    await settle()
    const draft = root.querySelector<HTMLInputElement>('.draft')!
    draft.value = 'half a label'
    draft.dispatchEvent(new Event('input'))
    open.value = false
    await nextTick()
    expect(root.querySelector('.panel')).toBeNull()
    open.value = true
    await nextTick()
    expect(root.querySelector<HTMLInputElement>('.draft')!.value).toBe('half a label')
    expect(loader).toHaveBeenCalledTimes(1)
    expect(mounts).toBe(1)
  })

  it('a component open from the start is fetched at once', async () => {
    const { root, loader } = host(true)
    expect(loader).toHaveBeenCalledTimes(1)
    await settle()
    expect(root.querySelector('.panel')).not.toBeNull()
  })
})
