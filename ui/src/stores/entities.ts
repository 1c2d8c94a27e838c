// Entity notes (characters, places, citations, terms, items), the links that point at them, and
// the table of comment kinds the comment views share.

import type { CreateEdgeInput, CreateNodeInput, Edge, Node } from '../bridge/contracts'

export const ENTITY_TYPES = ['character', 'location', 'citation', 'term', 'item'] as const
export type EntityType = (typeof ENTITY_TYPES)[number]

export const ENTITY_LINK_TYPES = ['mentions', 'appears_in', 'references', 'defines'] as const

const entityTypes: ReadonlySet<string> = new Set(ENTITY_TYPES)
const entityLinkTypes: ReadonlySet<string> = new Set(ENTITY_LINK_TYPES)

export function isEntityLinkType(linkType: string | null | undefined): boolean {
  return linkType !== null && linkType !== undefined && entityLinkTypes.has(linkType)
}

/** The link type a note uses by default to point at an entity of this type. */
export function inferEntityLinkType(entityType: string): string {
  switch (entityType) {
    case 'character':
    case 'location':
      return 'appears_in'
    case 'citation':
      return 'references'
    case 'term':
      return 'defines'
    default:
      return 'mentions'
  }
}

export type CommentKind = 'note' | 'question' | 'todo' | 'important'

export const COMMENT_TYPES: Record<CommentKind, { icon: string; color: string }> = {
  note: { icon: 'comment', color: 'var(--text-muted)' },
  question: { icon: 'help-circle', color: '#3b82f6' },
  todo: { icon: 'check-square', color: '#f59e0b' },
  important: { icon: 'alert-circle', color: '#ef4444' },
}

export interface EntityLinkHost {
  getNodes(): readonly Node[]
  getFilteredNodes(): readonly Node[]
  getNode(id: string): Node | undefined
  createNode(input: CreateNodeInput): Promise<Node>
  createEdge(input: CreateEdgeInput): Promise<Edge>
  getEntityEdgesForNode(nodeId: string, direction?: 'outgoing' | 'incoming' | 'both'): Edge[]
}

export interface EntityNodeOptions {
  canvas_x?: number
  canvas_y?: number
  markdown_content?: string
  color_theme?: string
}

export function useEntityLinks(host: EntityLinkHost) {
  const byId = () => new Map(host.getNodes().map((n) => [n.id, n]))

  return {
    getEntities: (): Node[] => host.getFilteredNodes().filter((n) => entityTypes.has(n.node_type)),
    getEntitiesByType: (type: string): Node[] => host.getFilteredNodes().filter((n) => n.node_type === type),
    /** Targets of the note's outgoing entity links, whatever their type, in any workspace. */
    getLinkedEntities(nodeId: string): Node[] {
      const nodes = byId()
      return host
        .getEntityEdgesForNode(nodeId, 'outgoing')
        .map((e) => nodes.get(e.target_node_id))
        .filter((n): n is Node => n !== undefined)
    },
    getNodesReferencingEntity(entityId: string): Node[] {
      const nodes = byId()
      return host
        .getEntityEdgesForNode(entityId, 'incoming')
        .map((e) => nodes.get(e.source_node_id))
        .filter((n): n is Node => n !== undefined)
    },
    createEntityNode(type: string, title: string, options: EntityNodeOptions = {}): Promise<Node> {
      const input: CreateNodeInput = {
        title,
        node_type: type,
        canvas_x: options.canvas_x ?? 0,
        canvas_y: options.canvas_y ?? 0,
      }
      if (options.markdown_content !== undefined) input.markdown_content = options.markdown_content
      if (options.color_theme !== undefined) input.color_theme = options.color_theme
      return host.createNode(input)
    },
    linkToEntity(sourceId: string, entityId: string, linkType?: string): Promise<Edge> {
      const entity = host.getNode(entityId)
      return host.createEdge({
        source_node_id: sourceId,
        target_node_id: entityId,
        link_type: linkType ?? inferEntityLinkType(entity?.node_type ?? ''),
      })
    },
    inferEntityLinkType,
  }
}
