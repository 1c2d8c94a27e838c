// Who is linked to whom, either way round: the walks over the graph (connected notes, the
// neighbourhood, the radial rings) all start from this table.

import type { Edge } from '../bridge/contracts'

type Link = Pick<Edge, 'source_node_id' | 'target_node_id'>

/** Each note's neighbours over the links `keep` accepts (all by default), in the links' order. */
export function undirectedNeighbours(edges: readonly Link[], keep?: (link: Link) => boolean): Map<string, string[]> {
  const neighbours = new Map<string, string[]>()
  const add = (a: string, b: string) => {
    const list = neighbours.get(a)
    if (list) list.push(b)
    else neighbours.set(a, [b])
  }
  for (const e of edges) {
    if (keep && !keep(e)) continue
    add(e.source_node_id, e.target_node_id)
    add(e.target_node_id, e.source_node_id)
  }
  return neighbours
}
