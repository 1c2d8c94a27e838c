// The methods that only read the graph: listings, look-ups and the structure queries. Each reads
// the view's lists once and indexes them in Maps, as they run over whole vaults.

import type { Edge, Node } from '../../bridge/contracts'
import type { McpGraphAdapter } from '../mcpAdapters'
import { computeConnectedComponents, degreeRanking, displayTitle } from './graphQueries'
import {
  invalidParams,
  normalizeColorParam,
  numberParam,
  toBriefNode,
  toMcpEdge,
  toMcpNode,
  toMcpStoryline,
  type McpMethod,
  type McpParams,
} from './mcpProtocol'

// The walk stops here whatever a client asks: three levels already reach most of a dense graph.
const maxNeighborDepth = 3
const topConnectedCount = 10

/** A part of a list; an offset or limit that is negative or not a number takes nothing. */
function page<T>(list: readonly T[], offset: number, limit: number): T[] {
  const start = offset > 0 ? Math.floor(offset) : 0
  return limit > 0 ? list.slice(start, start + Math.floor(limit)) : []
}

/**
 * Looks notes up by id: the view's own list indexed once, then the view's look-up for ids outside
 * it. One `getNode` per id would walk a scoped view's notes each time.
 */
function nodeLookup(view: McpGraphAdapter, nodes: readonly Node[]): (id: string) => Node | undefined {
  const byId = new Map<string, Node>()
  for (const n of nodes) if (!byId.has(n.id)) byId.set(n.id, n)
  return (id) => byId.get(id) ?? view.getNode(id)
}

function ranked(view: McpGraphAdapter, edges: readonly Edge[], limit: number) {
  return degreeRanking(edges)
    .slice(0, limit)
    .map(([id, connections]) => ({ id, title: displayTitle(view.getNode(id)), connections }))
}

const requireNode = (view: McpGraphAdapter, params: McpParams): Node => {
  const node = view.getNode(params.id as string)
  if (!node) throw invalidParams(`Node not found: ${String(params.id)}`)
  return node
}

const requireStoryline = (view: McpGraphAdapter, id: unknown) => {
  const storyline = view.getStoryline(id as string)
  if (!storyline) throw invalidParams(`Storyline not found: ${String(id)}`)
  return storyline
}

/** Notes of the view kept by a test on the sets of edge sources and targets, in the view's order. */
function byEnds(view: McpGraphAdapter, keep: (id: string, sources: Set<string>, targets: Set<string>) => boolean) {
  const sources = new Set<string>()
  const targets = new Set<string>()
  for (const e of view.getFilteredEdges()) {
    sources.add(e.source_node_id)
    targets.add(e.target_node_id)
  }
  return view
    .getFilteredNodes()
    .filter((n) => keep(n.id, sources, targets))
    .map(toBriefNode)
}

export const readMethods: Record<string, McpMethod> = {
  get_graph_summary: (_params, { view }) => {
    const nodes = view.getFilteredNodes()
    const edges = view.getFilteredEdges()
    const types = new Map<string, number>()
    for (const n of nodes) {
      const type = n.node_type || 'note'
      types.set(type, (types.get(type) ?? 0) + 1)
    }
    return {
      node_count: nodes.length,
      edge_count: edges.length,
      // fromEntries, not assignment: a type named "__proto__" stays a plain member.
      node_types: Object.fromEntries(types),
      top_connected: ranked(view, edges, topConnectedCount),
      content_format: 'markdown',
    }
  },

  list_nodes: (params, { view }) => {
    const withContent = params.include_content === true
    const nodes = page(view.getFilteredNodes(), numberParam(params.offset, 0), numberParam(params.limit, 50))
    return nodes.map((n) => toMcpNode(n, withContent))
  },

  get_node: (params, { view }) => toMcpNode(requireNode(view, params), true),

  get_node_neighbors: (params, { view }) => {
    const start = requireNode(view, params)
    const depth = Math.min(numberParam(params.depth, 1), maxNeighborDepth)
    const edges = view.getFilteredEdges()
    // Edge positions by end, in edge order; a self-loop is listed once for its one note.
    const touching = new Map<string, number[]>()
    const touch = (id: string, i: number) => {
      const list = touching.get(id)
      if (list) list.push(i)
      else touching.set(id, [i])
    }
    edges.forEach((e, i) => {
      touch(e.source_node_id, i)
      if (e.target_node_id !== e.source_node_id) touch(e.target_node_id, i)
    })

    const visited = new Set([start.id])
    const collected = new Set<number>()
    let frontier = [start.id]
    for (let level = 0; level < depth && frontier.length > 0; level++) {
      const next: string[] = []
      for (const id of frontier) {
        for (const i of touching.get(id) ?? []) {
          collected.add(i)
          const e = edges[i]!
          const other = e.source_node_id === id ? e.target_node_id : e.source_node_id
          if (visited.has(other)) continue
          visited.add(other)
          next.push(other)
        }
      }
      frontier = next
    }

    const lookup = nodeLookup(view, view.getFilteredNodes())
    const neighbors: Record<string, unknown>[] = []
    for (const id of visited) {
      if (id === start.id) continue
      const node = lookup(id)
      if (node) neighbors.push(toMcpNode(node, true))
    }
    return {
      node: toMcpNode(start, true),
      neighbors,
      edges: edges.filter((_e, i) => collected.has(i)).map(toMcpEdge),
    }
  },

  get_graph_structure: (params, { view }) => {
    const nodes = view.getFilteredNodes()
    const edges = view.getFilteredEdges()
    const degree = new Map<string, number>()
    const touching = new Map<string, Edge[]>()
    const touch = (id: string, e: Edge) => {
      degree.set(id, (degree.get(id) ?? 0) + 1)
      const list = touching.get(id)
      if (list) list.push(e)
      else touching.set(id, [e])
    }
    for (const e of edges) {
      touch(e.source_node_id, e)
      if (e.target_node_id === e.source_node_id) degree.set(e.source_node_id, degree.get(e.source_node_id)! + 1)
      else touch(e.target_node_id, e)
    }

    const lookup = nodeLookup(view, nodes)
    const top = nodes
      .map((node) => ({ node, connections: degree.get(node.id) ?? 0 }))
      .sort((a, b) => b.connections - a.connections)
    const limit = numberParam(params.limit, 50)
    return Object.fromEntries(
      (limit > 0 ? top.slice(0, Math.floor(limit)) : []).map(({ node }) => {
        const titles: string[] = []
        for (const e of touching.get(node.id) ?? []) {
          const title = lookup(e.source_node_id === node.id ? e.target_node_id : e.source_node_id)?.title
          if (title) titles.push(title)
        }
        return [node.id, { title: node.title, connections: titles }]
      }),
    )
  },

  search_nodes: (params, { view }) => {
    const query = params.query
    if (typeof query !== 'string') throw new TypeError('query must be a text')
    const folded = query.toLowerCase()
    return view
      .getFilteredNodes()
      .filter((n) => n.title.toLowerCase().includes(folded) || (n.markdown_content ?? '').toLowerCase().includes(folded))
      .map(toBriefNode)
  },

  get_orphan_nodes: (_params, { view }) => byEnds(view, (id, sources, targets) => !sources.has(id) && !targets.has(id)),

  get_connected_components: (_params, { view }) => computeConnectedComponents(view),

  get_leaf_nodes: (_params, { view }) => byEnds(view, (id, sources, targets) => targets.has(id) && !sources.has(id)),

  get_root_nodes: (_params, { view }) => byEnds(view, (id, sources, targets) => sources.has(id) && !targets.has(id)),

  get_hub_nodes: (params, { view }) => {
    const limit = numberParam(params.limit, topConnectedCount) || topConnectedCount
    return limit > 0 ? ranked(view, view.getFilteredEdges(), Math.floor(limit)) : []
  },

  get_nodes_by_color: (params, { view }) => {
    const wanted = normalizeColorParam(params.color)
    return view
      .getFilteredNodes()
      .filter((n) => (n.color_theme || null) === wanted)
      .map(toBriefNode)
  },

  get_edges: (params, { view }) => {
    const nodeId = params.node_id
    const all = view.getFilteredEdges()
    const edges =
      nodeId === undefined || nodeId === null
        ? all
        : all.filter((e) => e.source_node_id === nodeId || e.target_node_id === nodeId)
    return page(edges, numberParam(params.offset, 0), numberParam(params.limit, 100)).map(toMcpEdge)
  },

  list_storylines: (_params, { view }) => view.getFilteredStorylines().map(toMcpStoryline),

  get_storyline: (params, { view }) => toMcpStoryline(requireStoryline(view, params.id)),

  get_storyline_nodes: async (params, { view }) => {
    const storyline = requireStoryline(view, params.storyline_id)
    const nodes = await view.getStorylineNodes(storyline.id)
    return nodes.map((n, position) => ({ id: n.id, title: n.title, position }))
  },

  get_viewport: (_params, { viewport }) => {
    const { x, y, zoom } = viewport?.getViewport() ?? { x: 0, y: 0, zoom: 1 }
    return { x, y, zoom }
  },
}
