import { describe, expect, it } from 'vitest'
import type { Node } from '../../src/bridge/contracts'
import { useFullscreenNode } from '../../src/panels/useFullscreenNode'

const shown = [
  { id: 'a', title: 'Alpha', file_path: null },
  { id: 'b', title: 'Beta', file_path: '/vault/Projects/Beta.md' },
] as Node[]

describe('useFullscreenNode', () => {
  it('opens a note, and closing hides the view and forgets the note', () => {
    const f = useFullscreenNode({ getFilteredNodes: () => shown })
    f.openFullscreenNode('b')
    expect([f.showFullscreenModal.value, f.fullscreenNodeId.value, f.fullscreenNode.value?.title]).toEqual([true, 'b', 'Beta'])
    f.closeFullscreenNode()
    expect([f.showFullscreenModal.value, f.fullscreenNodeId.value, f.fullscreenNode.value]).toEqual([false, null, null])
  })

  it.each([
    ['a title, whatever its case', 'alpha', 'a'],
    ['a path to the file', 'Projects/Beta', 'b'],
    ['an unknown target leaves the shown note', 'Gamma', 'a'],
  ])('a link followed to %s', (_what, target, id) => {
    const f = useFullscreenNode({ getFilteredNodes: () => shown })
    f.openFullscreenNode('a')
    f.handleNavigateToNode(target)
    expect(f.fullscreenNodeId.value).toBe(id)
    expect(f.showFullscreenModal.value).toBe(true)
  })
})
