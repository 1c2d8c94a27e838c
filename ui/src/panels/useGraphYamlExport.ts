// NOT BUILT YET: the documents-out work (the export dialog, canvas print, YAML graph export to the
// clipboard) replaces this; until then the export copies nothing.

import type { MaybeRefOrGetter } from 'vue'
import type { Node } from '../bridge/contracts'

/** What the export reads of a drawn edge line. */
export interface GraphYamlEdgeLine {
  id: string
  source_node_id: string
  target_node_id: string
  style: string
  path: string
}

export interface GraphYamlExportOptions {
  getSelectedNodeIds: () => readonly string[]
  displayNodes: MaybeRefOrGetter<readonly Node[]>
  edgeLines: MaybeRefOrGetter<readonly GraphYamlEdgeLine[]>
  neighborhoodMode: MaybeRefOrGetter<boolean>
  showToast?: (message: string, type: 'info' | 'success' | 'warning' | 'error') => void
}

export function useGraphYamlExport(options: GraphYamlExportOptions) {
  void options
  /** Copies the shown graph, or its selected part, to the clipboard as YAML. */
  async function exportGraphAsYaml(): Promise<void> {}
  return { exportGraphAsYaml }
}
