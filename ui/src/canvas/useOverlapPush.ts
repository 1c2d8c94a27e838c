// NOT BUILT YET: pushing overlapping cards away replaces this; until then no card is moved for the
// neighbours of the selection.

import type { Node } from '../bridge/contracts'

export interface OverlapPushOptions {
  getNode: (id: string) => Node | undefined
  getFilteredNodes: () => readonly Node[]
  updateNodePosition: (id: string, x: number, y: number) => unknown
}

export function useOverlapPush(_options: OverlapPushOptions) {
  function pushOverlappingNodesAwayExcept(_nodeId: string, _keptIds: ReadonlySet<string>): void {}
  return { pushOverlappingNodesAwayExcept }
}
