// NOT BUILT YET: the print drawing replaces this with the canvas drawn as one PDF page and offered
// for saving; until then every print reports "not built".

import type { Edge, Node } from '../bridge/contracts'

export interface CanvasPrintOptions {
  getNodes: () => readonly Node[]
  getEdges: () => readonly Edge[]
  reportFailure: (message: string) => void
}

export function useCanvasPrint(options: CanvasPrintOptions): { printToPdf: (nodeIds: readonly string[]) => Promise<void> } {
  return {
    printToPdf: async (_nodeIds) => {
      options.reportFailure('not built')
    },
  }
}
