// Structure queries over a graph as some caller sees it (the MCP view, the assistant's canvas).
// They walk each list once into Maps: they run on whole vaults of thousands of notes.

import type { Edge, Node } from '../../bridge/contracts'

type EdgeEnds = Pick<Edge, 'source_node_id' | 'target_node_id'>

/** What a structure query reads: the listed notes, the edges among them, and any note by id. */
export interface GraphAccessor {
  getFilteredNodes(): readonly Pick<Node, 'id' | 'title'>[]
  getFilteredEdges(): readonly EdgeEnds[]
  getNode(id: string): Pick<Node, 'title'> | undefined
}

export interface BriefNode {
  id: string
  title: string
}

export type GraphComponent = { size: number; nodes: BriefNode[] } | { size: number; sample_nodes: BriefNode[] }

export interface ConnectedComponents {
  component_count: number
  components: GraphComponent[]
}

const unknownTitle = 'Unknown'
// A component this large is shown by a sample; a client asks for the rest note by note.
const maxListedMembers = 10
const sampleSize = 5

/**
 * Ids by how many edge ends they are, highest first. A self-loop counts twice; ties keep the order
 * in which the walk over the edges first met the ids.
 */
export function degreeRanking(edges: readonly EdgeEnds[]): [id: string, connections: number][] {
  const degree = new Map<string, number>()
  for (const e of edges) {
    degree.set(e.source_node_id, (degree.get(e.source_node_id) ?? 0) + 1)
    degree.set(e.target_node_id, (degree.get(e.target_node_id) ?? 0) + 1)
  }
  // Array sort is stable: equal counts stay in first-met order.
  return [...degree].sort((a, b) => b[1] - a[1])
}

/** A note's title for a client: "Unknown" when the note is not held or has no title. */
export const displayTitle = (node: Pick<Node, 'title'> | undefined): string => node?.title || unknownTitle

/**
 * The graph's connected components, edges taken both ways, largest first (ties in discovery
 * order). Members are listed in breadth-first order from the first listed note of each component;
 * an edge end that is not a listed note is still reached, as a member without neighbours of its own.
 */
export function computeConnectedComponents(accessor: GraphAccessor): ConnectedComponents {
  const nodes = accessor.getFilteredNodes()
  const listed = new Map<string, { title: string; next: string[] }>()
  for (const n of nodes) if (!listed.has(n.id)) listed.set(n.id, { title: n.title, next: [] })
  for (const e of accessor.getFilteredEdges()) {
    listed.get(e.source_node_id)?.next.push(e.target_node_id)
    listed.get(e.target_node_id)?.next.push(e.source_node_id)
  }

  const visited = new Set<string>()
  const found: string[][] = []
  for (const n of nodes) {
    if (visited.has(n.id)) continue
    visited.add(n.id)
    // The member list is the queue too: ids leave it in the order they joined.
    const members = [n.id]
    for (let head = 0; head < members.length; head++) {
      const next = listed.get(members[head]!)?.next
      if (!next) continue
      for (const id of next) {
        if (visited.has(id)) continue
        visited.add(id)
        members.push(id)
      }
    }
    found.push(members)
  }
  found.sort((a, b) => b.length - a.length)

  const brief = (id: string): BriefNode => {
    const entry = listed.get(id)
    return { id, title: entry ? entry.title || unknownTitle : displayTitle(accessor.getNode(id)) }
  }
  const components = found.map((members): GraphComponent =>
    members.length <= maxListedMembers
      ? { size: members.length, nodes: members.map(brief) }
      : { size: members.length, sample_nodes: members.slice(0, sampleSize).map(brief) },
  )
  return { component_count: components.length, components }
}
