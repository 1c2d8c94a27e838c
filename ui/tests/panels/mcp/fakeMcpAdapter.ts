// An in-memory graph behind the MCP adapter's shape, for the dispatcher's tables. It answers as the
// stores do where a method's result depends on it (the store's edge creation returns the existing
// edge, the raw command refuses a duplicate) and records every changing call in order.

import type { CreateEdgeInput, CreateNodeInput, Edge, Node, Storyline } from '../../../src/bridge/contracts'
import type { McpGraphAdapter } from '../../../src/panels/mcpAdapters'

export interface FakeCall {
  op: string
  args: unknown[]
}

export interface FakeGraph {
  adapter: McpGraphAdapter
  nodes: Node[]
  edges: Edge[]
  storylines: Storyline[]
  members: Map<string, string[]>
  workspaces: { id: string; name: string }[]
  /** The workspace open in the interface: null for the default one. */
  current: string | null
  calls: FakeCall[]
  /** Operation name -> the text its next calls reject with. */
  failing: Map<string, string>
  /** What `offlineRefusal` answers: a text while the notes are offline, else null. */
  offline: string | null
  addNode(fields?: Partial<Node>): Node
  addEdge(source: string, target: string, fields?: Partial<Edge>): Edge
  addStoryline(fields?: Partial<Storyline>, members?: string[]): Storyline
  callsOf(op: string): unknown[][]
}

export const duplicateEdgeText = 'UNIQUE constraint failed: edges.source_node_id, edges.target_node_id, edges.link_type'

export function fakeGraph(): FakeGraph {
  let counter = 0
  const next = (prefix: string) => `${prefix}${++counter}`

  const g: FakeGraph = {
    nodes: [],
    edges: [],
    storylines: [],
    members: new Map(),
    workspaces: [],
    current: null,
    calls: [],
    failing: new Map(),
    offline: null,
    adapter: undefined as unknown as McpGraphAdapter,
    addNode(fields = {}) {
      const id = fields.id ?? next('n')
      const node: Node = {
        id,
        title: `Note ${id}`,
        file_path: null,
        markdown_content: null,
        node_type: 'note',
        canvas_x: 0,
        canvas_y: 0,
        width: 200,
        height: 100,
        z_index: 0,
        color_theme: null,
        is_collapsed: false,
        tags: null,
        workspace_id: null,
        checksum: null,
        created_at: 1000,
        updated_at: 1000,
        deleted_at: null,
        ...fields,
      }
      g.nodes.push(node)
      return node
    },
    addEdge(source, target, fields = {}) {
      const edge: Edge = {
        id: fields.id ?? next('e'),
        source_node_id: source,
        target_node_id: target,
        label: null,
        link_type: 'related',
        weight: 1,
        color: null,
        storyline_id: null,
        created_at: 1000,
        directed: true,
        ...fields,
      }
      g.edges.push(edge)
      return edge
    },
    addStoryline(fields = {}, members = []) {
      const storyline: Storyline = {
        id: fields.id ?? next('s'),
        title: 'Storyline',
        description: null,
        color: null,
        workspace_id: null,
        created_at: 1000,
        updated_at: 1000,
        ...fields,
      }
      g.storylines.push(storyline)
      g.members.set(storyline.id, [...members])
      return storyline
    },
    callsOf(op) {
      return g.calls.filter((c) => c.op === op).map((c) => c.args)
    },
  }

  // Records the call, then fails when the test asked for it.
  const record = (op: string, args: unknown[]) => {
    g.calls.push({ op, args })
    const failure = g.failing.get(op)
    if (failure !== undefined) throw failure
  }
  const nodeOf = (id: string) => g.nodes.find((n) => n.id === id)
  const workspaceOf = (n: Node) => n.workspace_id ?? null
  const filtered = () => g.nodes.filter((n) => workspaceOf(n) === g.current && !n.deleted_at)
  const endsIn = (ids: Set<string>) => (e: Edge) => ids.has(e.source_node_id) && ids.has(e.target_node_id)

  function insertEdge(input: CreateEdgeInput): Edge {
    return g.addEdge(input.source_node_id, input.target_node_id, {
      label: input.label ?? null,
      link_type: input.link_type ?? 'related',
      color: input.color ?? null,
      directed: input.directed ?? true,
      storyline_id: input.storyline_id ?? null,
    })
  }
  const sameEdge = (input: CreateEdgeInput) => (e: Edge) =>
    e.source_node_id === input.source_node_id &&
    e.target_node_id === input.target_node_id &&
    e.link_type === (input.link_type ?? 'related')
  const removeEdge = (id: string) => {
    g.edges = g.edges.filter((e) => e.id !== id)
  }

  const adapter: McpGraphAdapter = {
    offlineRefusal: () => g.offline,
    refreshNodeTexts: async (ids: readonly string[]) => {
      record('refreshNodeTexts', [ids])
    },
    reloadEdgesIfOpen: async (workspaceId: string | null) => {
      record('reloadEdgesIfOpen', [workspaceId])
    },
    getFilteredNodes: filtered,
    getFilteredEdges: () => g.edges.filter(endsIn(new Set(filtered().map((n) => n.id)))),
    getNode: (id: string) => nodeOf(id),
    getAllNodes: () => g.nodes,
    getWorkspaces: () => [
      { id: 'default', name: 'Default', current: g.current === null },
      ...g.workspaces.map((w) => ({ id: w.id, name: w.name, current: w.id === g.current })),
    ],
    loadWorkspaceEdges: async (workspaceId: string | null) => {
      record('loadWorkspaceEdges', [workspaceId])
      const ids = new Set(g.nodes.filter((n) => workspaceOf(n) === workspaceId && !n.deleted_at).map((n) => n.id))
      return g.edges.filter(endsIn(ids))
    },
    createEdgeRaw: async (input: CreateEdgeInput) => {
      record('createEdgeRaw', [input])
      if (g.edges.some(sameEdge(input))) throw duplicateEdgeText
      return insertEdge(input)
    },
    deleteEdgeRaw: async (id: string) => {
      record('deleteEdgeRaw', [id])
      removeEdge(id)
    },
    createNode: async (input: CreateNodeInput) => {
      record('createNode', [input])
      const given = input.workspace_id
      const workspace = given === undefined ? g.current : given === 'default' ? null : given
      const text = (input.markdown_content ?? '').trim()
      return g.addNode({
        title: input.title.trim(),
        markdown_content: text === '' ? null : text,
        canvas_x: input.canvas_x,
        canvas_y: input.canvas_y,
        node_type: input.node_type ?? 'note',
        tags: input.tags ? JSON.stringify(input.tags) : null,
        workspace_id: workspace,
      })
    },
    updateNodeContent: async (id: string, content: string) => {
      record('updateNodeContent', [id, content])
      const node = nodeOf(id)
      if (node) node.markdown_content = content
    },
    updateNodeTags: async (id: string, tags: string[]) => {
      record('updateNodeTags', [id, tags])
      const node = nodeOf(id)
      if (node) node.tags = JSON.stringify(tags)
    },
    updateNodeTitle: async (id: string, title: string) => {
      record('updateNodeTitle', [id, title])
      const node = nodeOf(id)
      if (node) node.title = title.trim()
    },
    updateNodePosition: async (id: string, x: number, y: number) => {
      record('updateNodePosition', [id, x, y])
      const node = nodeOf(id)
      if (node) Object.assign(node, { canvas_x: x, canvas_y: y })
    },
    updateNodeSize: async (id: string, width: number, height: number) => {
      record('updateNodeSize', [id, width, height])
      const node = nodeOf(id)
      if (node) Object.assign(node, { width, height })
    },
    updateNodeColor: async (id: string, color: string | null) => {
      record('updateNodeColor', [id, color])
      const node = nodeOf(id)
      if (node) node.color_theme = color
    },
    deleteNode: async (id: string) => {
      record('deleteNode', [id])
      g.nodes = g.nodes.filter((n) => n.id !== id)
      g.edges = g.edges.filter((e) => e.source_node_id !== id && e.target_node_id !== id)
    },
    createEdge: async (input: CreateEdgeInput) => {
      record('createEdge', [input])
      if (input.source_node_id === input.target_node_id) throw new Error('Cannot create self-referencing edge')
      return g.edges.find(sameEdge(input)) ?? insertEdge(input)
    },
    deleteEdge: async (id: string) => {
      record('deleteEdge', [id])
      removeEdge(id)
    },
    updateEdgeDirected: async (id: string, directed: boolean) => {
      record('updateEdgeDirected', [id, directed])
      const edge = g.edges.find((e) => e.id === id)
      if (edge) edge.directed = directed
    },
    updateEdgeLabel: async (id: string, label: string) => {
      record('updateEdgeLabel', [id, label])
      const edge = g.edges.find((e) => e.id === id)
      if (edge) edge.label = label === '' ? null : label
    },
    updateEdgeColor: async (id: string, color: string | null) => {
      record('updateEdgeColor', [id, color])
      const edge = g.edges.find((e) => e.id === id)
      if (edge) edge.color = color
    },
    getAllStorylines: () => g.storylines,
    getFilteredStorylines: () => g.storylines.filter((s) => (s.workspace_id ?? null) === g.current),
    getStoryline: (id: string) => g.storylines.find((s) => s.id === id && (s.workspace_id ?? null) === g.current),
    getStorylineNodes: async (id: string) => {
      record('getStorylineNodes', [id])
      return (g.members.get(id) ?? []).map(nodeOf).filter((n): n is Node => n !== undefined)
    },
    createStoryline: async (title: string, description?: string | null, color?: string | null, workspaceId?: string | null) => {
      record('createStoryline', [title, description, color, workspaceId])
      return g.addStoryline({
        title,
        description: description ?? null,
        color: color ?? null,
        workspace_id: workspaceId === undefined ? g.current : workspaceId,
      })
    },
    updateStoryline: async (id: string, title: string, description: string | null, color: string | null) => {
      record('updateStoryline', [id, title, description, color])
      const s = g.storylines.find((x) => x.id === id)
      if (s) Object.assign(s, { title, description, color })
    },
    deleteStoryline: async (id: string) => {
      record('deleteStoryline', [id])
      g.storylines = g.storylines.filter((s) => s.id !== id)
    },
    addNodeToStoryline: async (id: string, nodeId: string, position?: number) => {
      record('addNodeToStoryline', [id, nodeId, position])
      const list = g.members.get(id) ?? []
      list.splice(position ?? list.length, 0, nodeId)
      g.members.set(id, list)
    },
    removeNodeFromStoryline: async (id: string, nodeId: string) => {
      record('removeNodeFromStoryline', [id, nodeId])
      g.members.set(id, (g.members.get(id) ?? []).filter((m) => m !== nodeId))
    },
    reorderStorylineNodes: async (id: string, nodeIds: readonly string[]) => {
      record('reorderStorylineNodes', [id, nodeIds])
      g.members.set(id, [...nodeIds])
    },
  }
  g.adapter = adapter
  return g
}
