// How an entity note looks on a card's badge: a glyph and a colour per entity type.

import type { Node } from '../../bridge/contracts'

/** Badge glyph, default colour and the title-of-a-new-entity key per entity type. */
export const ENTITY_STYLES: Readonly<Record<string, { glyph: string; color: string; newTitleKey: string }>> = {
  character: { glyph: '\u{1F464}', color: '#8b5cf6', newTitleKey: 'entities.newCharacter' },
  location: { glyph: '\u{1F4CD}', color: '#22c55e', newTitleKey: 'entities.newLocation' },
  citation: { glyph: '\u{1F4D6}', color: '#3b82f6', newTitleKey: 'entities.newCitation' },
  term: { glyph: '\u{1F4C4}', color: '#f59e0b', newTitleKey: 'entities.newTerm' },
  item: { glyph: '\u{1F4E6}', color: '#6b7280', newTitleKey: 'entities.newItem' },
}
const OTHER_ENTITY = { glyph: '\u{1F517}', color: '#6b7280', newTitleKey: 'entities.newEntity' }

export function entityStyle(type: string): { glyph: string; color: string; newTitleKey: string } {
  return Object.hasOwn(ENTITY_STYLES, type) ? ENTITY_STYLES[type]! : OTHER_ENTITY
}

/** The entity's own colour when it has one, else its type's. */
export function entityBadgeColor(entity: Pick<Node, 'node_type' | 'color_theme'>): string {
  return entity.color_theme || entityStyle(entity.node_type).color
}
