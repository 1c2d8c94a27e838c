import { describe, expect, it } from 'vitest'
import { isProxy, reactive, toRaw } from 'vue'
import { rememberUnwrapped, unwrappedNodes } from '../../src/stores/unwrapped'
import { useWorkspacesStore } from '../../src/stores/workspaces'
import { startStore } from './storeHarness'

describe('the unwrapped records of a list of notes', () => {
  it("the store's filtered list gives its records in its order, and follows a new list", async () => {
    const { store } = await startStore((n) => {
      n.addWorkspace({ id: 'w1', name: 'W', vault_path: null, sync_enabled: false })
      n.addNode({ title: 'a' })
      n.addNode({ title: 'elsewhere', workspace_id: 'w1' })
      n.addNode({ title: 'b' })
    })
    const records = unwrappedNodes(store.filteredNodes)
    expect(records.map((n) => n.title)).toEqual(['a', 'b'])
    expect(records.some((n) => isProxy(n))).toBe(false)
    expect(records).toEqual(store.filteredNodes.map((n) => toRaw(n)))
    expect(unwrappedNodes(store.filteredNodes)).toBe(records)

    useWorkspacesStore().switchWorkspace('w1')
    expect(unwrappedNodes(store.filteredNodes).map((n) => n.title)).toEqual(['elsewhere'])
  })

  it.each([
    ['a list of proxies nobody recorded', (a: object, b: object) => [reactive(a), reactive(b)]],
    ['a plain list', (a: object, b: object) => [a, b]],
    ['a reactive list', (a: object, b: object) => reactive([a, b])],
  ])('%s is unwrapped item by item', (_name, make) => {
    const a = { id: 'a' }
    const b = { id: 'b' }
    const got = unwrappedNodes(make(a, b))
    expect(got).toHaveLength(2)
    expect(got[0]).toBe(a)
    expect(got[1]).toBe(b)
  })

  it('a recorded list that grew in place is unwrapped afresh', () => {
    const a = { id: 'a' }
    const b = { id: 'b' }
    const list = [reactive(a)]
    rememberUnwrapped(list, [a])
    expect(unwrappedNodes(list)).toEqual([a])
    list.push(reactive(b))
    const got = unwrappedNodes(list)
    expect(got[1]).toBe(b)
  })
})
