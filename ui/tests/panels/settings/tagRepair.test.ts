import { describe, expect, it } from 'vitest'
import type { Edge, Node } from '../../../src/bridge/contracts'
import {
  applyTagRepair,
  planTagRepair,
  type TagRepairActions,
  type TagRepairPlan,
} from '../../../src/panels/settings/tagRepair'

function node(id: string, fields: Partial<Node> = {}): Node {
  return {
    id, title: id, file_path: null, markdown_content: null, node_type: 'note', canvas_x: 0, canvas_y: 0,
    width: 200, height: 120, z_index: 0, color_theme: null, is_collapsed: false, tags: null,
    workspace_id: null, checksum: null, created_at: 0, updated_at: 0, deleted_at: null, ...fields,
  }
}
const tag = (id: string, title: string, workspace_id: string | null = null) =>
  node(id, { title, node_type: 'tag', workspace_id })
const note = (id: string, workspace_id: string | null = null) => node(id, { workspace_id })
function edge(id: string, source: string, target: string, link_type = 'tagged'): Edge {
  return {
    id, source_node_id: source, target_node_id: target, label: null, link_type, weight: 1, color: null,
    storyline_id: null, created_at: 0, directed: true,
  }
}

const none: TagRepairPlan = { merges: [], renames: [], unusedIds: [] }

describe('planTagRepair', () => {
  it.each<{ name: string; nodes: Node[]; edges: Edge[]; current: string | null | undefined; plan: TagRepairPlan }>([
    {
      name: 'nothing to do when every tag node is unique, prefixed and used',
      nodes: [note('n'), tag('a', '#a'), tag('b', '#b', 'w2')],
      edges: [edge('e1', 'n', 'a')],
      current: null,
      plan: none,
    },
    {
      name: '#AI and ai of one workspace are one group, the first kept; ai of another workspace stays apart',
      nodes: [note('n', 'w1'), tag('upper', '#AI', 'w1'), tag('lower', 'ai', 'w1'), tag('other', 'ai', 'w2')],
      edges: [edge('e1', 'n', 'lower')],
      current: 'w1',
      plan: {
        merges: [{ keepId: 'upper', dropIds: ['lower'], repointEdges: [{ id: 'e1', sourceNodeId: 'n' }], deleteEdgeIds: [] }],
        renames: [{ id: 'other', title: '#ai' }],
        unusedIds: [],
      },
    },
    {
      name: 'a note tagged with both duplicates keeps its edge to the kept node; the other is deleted',
      nodes: [note('n'), tag('keep', '#x'), tag('dup', '#X')],
      edges: [edge('e1', 'n', 'keep'), edge('e2', 'n', 'dup')],
      current: null,
      plan: {
        merges: [{ keepId: 'keep', dropIds: ['dup'], repointEdges: [], deleteEdgeIds: ['e2'] }],
        renames: [],
        unusedIds: [],
      },
    },
    {
      name: 'a note tagged with two dropped nodes gets one repointed edge, the second is deleted',
      nodes: [note('n'), tag('keep', '#x'), tag('dup1', '#X'), tag('dup2', 'x')],
      edges: [edge('e1', 'n', 'dup2'), edge('e2', 'n', 'dup1')],
      current: null,
      plan: {
        merges: [
          { keepId: 'keep', dropIds: ['dup1', 'dup2'], repointEdges: [{ id: 'e1', sourceNodeId: 'n' }], deleteEdgeIds: ['e2'] },
        ],
        renames: [],
        unusedIds: [],
      },
    },
    {
      name: 'a kept node whose only uses came through its duplicate is kept, the uses repointed',
      nodes: [note('n1'), note('n2'), tag('keep', '#ml'), tag('dup', '#ML')],
      edges: [edge('e1', 'n1', 'dup'), edge('e2', 'n2', 'dup'), edge('e3', 'n1', 'dup', 'related')],
      current: null,
      plan: {
        merges: [
          {
            keepId: 'keep',
            dropIds: ['dup'],
            repointEdges: [{ id: 'e1', sourceNodeId: 'n1' }, { id: 'e2', sourceNodeId: 'n2' }],
            deleteEdgeIds: [],
          },
        ],
        renames: [],
        unusedIds: [],
      },
    },
    {
      name: 'an unused duplicate pair: the dropped one is neither renamed nor listed unused, the kept one is unused',
      nodes: [tag('keep', '#z'), tag('dup', 'z')],
      edges: [],
      current: null,
      plan: { merges: [{ keepId: 'keep', dropIds: ['dup'], repointEdges: [], deleteEdgeIds: [] }], renames: [], unusedIds: ['keep'] },
    },
    {
      name: 'ml with no uses in another workspace is renamed #ml, not deleted',
      nodes: [tag('ml', 'ml', 'w2')],
      edges: [],
      current: 'w1',
      plan: { merges: [], renames: [{ id: 'ml', title: '#ml' }], unusedIds: [] },
    },
    {
      name: 'a use from a note that is not loaded does not count',
      nodes: [tag('t', '#t')],
      edges: [edge('e1', 'gone', 't')],
      current: null,
      plan: { merges: [], renames: [], unusedIds: ['t'] },
    },
    {
      name: 'groups follow the store order of their first member',
      nodes: [tag('b1', '#b'), tag('a1', '#a'), tag('b2', 'B'), tag('a2', 'A'), note('n')],
      edges: [edge('e1', 'n', 'a1'), edge('e2', 'n', 'b1')],
      current: null,
      plan: {
        merges: [
          { keepId: 'b1', dropIds: ['b2'], repointEdges: [], deleteEdgeIds: [] },
          { keepId: 'a1', dropIds: ['a2'], repointEdges: [], deleteEdgeIds: [] },
        ],
        renames: [],
        unusedIds: [],
      },
    },
  ])('$name', ({ nodes, edges, current, plan }) => {
    expect(planTagRepair(nodes, edges, current)).toEqual(plan)
  })

  // Unused tag nodes of the default workspace under each spelling of it, and of a named one.
  const spread = [
    tag('null', '#a', null),
    tag('default', '#b', 'default'),
    tag('empty', '#c', ''),
    tag('absent', '#d'),
    tag('named', '#e', 'w1'),
  ]
  delete (spread[3] as Partial<Node>).workspace_id

  it.each<[string | null | undefined, string[]]>([
    [null, ['null', 'default', 'empty', 'absent']],
    [undefined, ['null', 'default', 'empty', 'absent']],
    ['default', ['null', 'default', 'empty', 'absent']],
    ['w1', ['named']],
    ['w2', []],
  ])('with the current workspace %s only its own unused tag nodes are listed', (current, unused) => {
    expect(planTagRepair(spread, [], current).unusedIds).toEqual(unused)
  })
})

function recorder(failAt?: string) {
  const calls: string[] = []
  const step = (name: string) => async (...args: string[]) => {
    const call = `${name}(${args.join(', ')})`
    calls.push(call)
    if (call === failAt) throw new Error(`refused: ${call}`)
  }
  const actions: TagRepairActions = {
    createTaggedEdge: step('createTaggedEdge'),
    deleteEdge: step('deleteEdge'),
    deleteNode: step('deleteNode'),
    renameNode: step('renameNode'),
  }
  return { calls, actions }
}

const plan: TagRepairPlan = {
  merges: [
    {
      keepId: 'k1',
      dropIds: ['d1', 'd2'],
      repointEdges: [{ id: 'e1', sourceNodeId: 'n1' }, { id: 'e2', sourceNodeId: 'n2' }],
      deleteEdgeIds: ['e3'],
    },
    { keepId: 'k2', dropIds: ['d3'], repointEdges: [], deleteEdgeIds: ['e4'] },
  ],
  renames: [{ id: 'r1', title: '#r1' }],
  unusedIds: ['u1', 'u2'],
}

describe('applyTagRepair', () => {
  it('runs every step in order, one after another, and counts each kind', async () => {
    const { calls, actions } = recorder()
    const counts = await applyTagRepair(plan, actions)
    expect(calls).toEqual([
      'createTaggedEdge(n1, k1)',
      'deleteEdge(e1)',
      'createTaggedEdge(n2, k1)',
      'deleteEdge(e2)',
      'deleteEdge(e3)',
      'deleteNode(d1)',
      'deleteNode(d2)',
      'deleteEdge(e4)',
      'deleteNode(d3)',
      'renameNode(r1, #r1)',
      'deleteNode(u1)',
      'deleteNode(u2)',
    ])
    expect(counts).toEqual({ merged: 3, edgesRepointed: 2, edgesDeleted: 2, renamed: 1, removedUnused: 2 })
  })

  it('waits for each call before the next starts', async () => {
    let running = 0
    let overlapped = false
    const slow = async () => {
      running++
      if (running > 1) overlapped = true
      await new Promise((r) => setTimeout(r, 0))
      running--
    }
    await applyTagRepair(plan, { createTaggedEdge: slow, deleteEdge: slow, deleteNode: slow, renameNode: slow })
    expect(overlapped).toBe(false)
  })

  it.each([
    ['the new edge of a repoint', 'createTaggedEdge(n2, k1)'],
    ['the old edge of a repoint', 'deleteEdge(e1)'],
    ['a dropped node', 'deleteNode(d3)'],
    ['a rename', 'renameNode(r1, #r1)'],
  ])('a failing step (%s) stops the run there and rejects', async (_name, failAt) => {
    const full = recorder()
    await applyTagRepair(plan, full.actions)
    const { calls, actions } = recorder(failAt)
    await expect(applyTagRepair(plan, actions)).rejects.toThrow(`refused: ${failAt}`)
    // Everything before the failing call was done, nothing after it.
    expect(calls).toEqual(full.calls.slice(0, full.calls.indexOf(failAt) + 1))
  })
})
