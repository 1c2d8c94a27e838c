// The canvas's side of adding notes to Zotero: the context menu's "Add to Zotero", the document
// graph's Zotero option and the canvas's exposed add all come here. It keeps what is not a citation
// note out, runs the add and tells the outcome in one notice. Its texts are the same English in
// every language.

import { computed } from 'vue'
import type { Node } from '../../bridge/contracts'
import { isCitationType, useZotero } from './useZotero'
import type { ZoteroClient } from './zoteroClient'

type ShowToast = (message: string, kind?: 'info' | 'success' | 'warning' | 'error') => void

export interface ZoteroAddResult {
  added: number
  duplicates: number
  skipped: number
  errors: string[]
}

export interface AddToZoteroOptions {
  store: { getNode: (id: string) => Node | undefined }
  getAffectedNodeIds: () => readonly string[]
  showToast?: ShowToast
  /** The shared client unless a test hands another. */
  client?: ZoteroClient
}

/** The one notice of an add, or null when there is nothing to tell. */
export function addOutcomeToast(outcome: {
  added: number
  duplicates: number
  skipped: number
  cancelled: boolean
}): { message: string; kind: 'success' | 'info' | 'warning' } | null {
  const { added, duplicates, skipped, cancelled } = outcome
  if (cancelled) {
    return added > 0
      ? { message: `Stopped - added ${added} item(s) to Zotero`, kind: 'warning' }
      : { message: 'Cancelled', kind: 'info' }
  }
  if (added > 0) {
    const notes: string[] = []
    if (duplicates > 0) notes.push(`${duplicates} duplicates`)
    if (skipped > 0) notes.push(`${skipped} no content`)
    const suffix = notes.length > 0 ? ` (${notes.join(', ')})` : ''
    return { message: `Added ${added} item(s) to Zotero${suffix}`, kind: 'success' }
  }
  if (duplicates > 0) return { message: `No items added - ${duplicates} already in Zotero`, kind: 'info' }
  if (skipped > 0) return { message: `No items added - ${skipped} node(s) had no content`, kind: 'warning' }
  return null
}

export function useAddToZotero(options: AddToZoteroOptions) {
  const zotero = useZotero(options.client)
  const toast: ShowToast = (message, kind) => options.showToast?.(message, kind)

  const affectedCitationNodes = (): Node[] =>
    options
      .getAffectedNodeIds()
      .map((id) => options.store.getNode(id))
      .filter((n): n is Node => n !== undefined && isCitationType(n))

  const citationNodeCount = computed(() => affectedCitationNodes().length)

  async function addNodesToZotero(nodes: readonly Node[]): Promise<ZoteroAddResult> {
    const citations = nodes.filter(isCitationType)
    const refused = nodes.filter((n) => !isCitationType(n)).map((n) => `Not a citation node: ${n.title}`)
    if (citations.length === 0) return { added: 0, duplicates: 0, skipped: 0, errors: refused }

    const outcome = await zotero.addNodesToZotero(citations)
    const notice = addOutcomeToast(outcome)
    if (notice) toast(notice.message, notice.kind)
    const errors = [...refused, ...outcome.errors]
    if (errors.length > 0) toast(errors[0]!, 'error')
    return { added: outcome.added, duplicates: outcome.duplicates, skipped: outcome.skipped, errors }
  }

  async function handleAddToZotero(): Promise<void> {
    const nodes = affectedCitationNodes()
    if (nodes.length > 0) await addNodesToZotero(nodes)
  }

  return { zotero, addNodesToZotero, citationNodeCount, handleAddToZotero }
}

/** The name the canvas wiring knew it by. */
export const useZoteroActions = useAddToZotero
