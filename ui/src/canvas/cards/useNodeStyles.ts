// The inline style of a card: where it sits, its size, the fitted title of a collapsed card, its
// stacking rank from a radial layout and its colour in the current theme.

import { toValue, type MaybeRefOrGetter } from 'vue'
import type { Node } from '../../bridge/contracts'
import { isValidColor } from '../../stores/nodes'
import { adaptNodeColor, nodeBackground } from './colors'
import { getNodeDisplayTitle } from '../../content/nodeDisplayTitle'
import { DEFAULT_NODE_SIZE } from '../view/useViewState'

export const DEFAULT_CARD_WIDTH = DEFAULT_NODE_SIZE.WIDTH
export const DEFAULT_CARD_HEIGHT = DEFAULT_NODE_SIZE.HEIGHT

const TITLE_MAX_SIZE = 28
const TITLE_MIN_SIZE = 11
const TITLE_LINE_HEIGHT = 1.2
// Text width is estimated from the character count instead of measured: a card costs no layout.
const TITLE_CHAR_WIDTH = 0.52
const TITLE_PAD_Y = 14
const TITLE_PAD_X = 10

export interface ResizePreview {
  width: number
  height: number
  x: number
  y: number
}

export interface TitleFit {
  size: number
  lines: number
}

/** The largest title size from 28 down to 11 px at which the title fits the card's inner box. */
export function fitTitle(
  width: number,
  height: number,
  border: number,
  fontScale: number,
  titleLength: number,
): TitleFit {
  const h = height - 2 * TITLE_PAD_Y - 2 * border
  const w = width - 2 * TITLE_PAD_X - 2 * border
  let lines = 1
  for (let size = TITLE_MAX_SIZE; size >= TITLE_MIN_SIZE; size--) {
    lines = Math.max(1, Math.floor(h / (size * fontScale * TITLE_LINE_HEIGHT)))
    const perLine = Math.max(1, Math.floor(w / (size * fontScale * TITLE_CHAR_WIDTH)))
    if (Math.ceil(titleLength / perLine) <= lines) return { size, lines }
  }
  return { size: TITLE_MIN_SIZE, lines }
}

/** A stored size of 0 or none counts as the default. */
export function cardSize(node: Pick<Node, 'width' | 'height'>): { width: number; height: number } {
  return {
    width: node.width > 0 ? node.width : DEFAULT_CARD_WIDTH,
    height: node.height > 0 ? node.height : DEFAULT_CARD_HEIGHT,
  }
}

/** Whether the card is selected and whether it is a neighbour of the focus, as the card is told. */
export interface CardMarks {
  selected: boolean
  highlighted: boolean
}

const UNMARKED: CardMarks = { selected: false, highlighted: false }

export interface NodeStylesOptions {
  fontScale: MaybeRefOrGetter<number>
  resizingNode: MaybeRefOrGetter<string | null>
  resizePreview: MaybeRefOrGetter<ResizePreview | null>
  nodeZOrder: MaybeRefOrGetter<ReadonlyMap<string, number>>
  nodeBorderWidth: MaybeRefOrGetter<number>
  isSemanticZoomCollapsed: MaybeRefOrGetter<boolean>
  currentTheme: MaybeRefOrGetter<string | null | undefined>
}

export type NodeStyle = Record<string, string | number>

export function useNodeStyles(options: NodeStylesOptions) {
  function getNodeBackground(color: string | null | undefined): string | undefined {
    return nodeBackground(color, toValue(options.currentTheme))
  }

  /**
   * The card's style, from its note and its own two marks rather than the whole selection and
   * highlight: a hover then restyles only the cards it changes.
   */
  function getNodeStyle(node: Node, marks: CardMarks = UNMARKED): NodeStyle {
    const isTag = node.node_type === 'tag'
    // The preview is read only for the card being resized: a card's style then depends on it
    // alone, and a resize move restyles one card, not all of them.
    const preview = toValue(options.resizingNode) === node.id ? toValue(options.resizePreview) : null
    const resizing = preview !== null
    const { width, height } = resizing ? preview : cardSize(node)
    const x = resizing ? preview.x : node.canvas_x
    const y = resizing ? preview.y : node.canvas_y
    const border = toValue(options.nodeBorderWidth)
    const scale = toValue(options.fontScale) || 1
    const title = getNodeDisplayTitle(node)
    const fit = fitTitle(width, height, border, scale, Array.from(title).length)

    const style: NodeStyle = {
      '--title-lines': String(fit.lines),
      '--title-size': `${fit.size}px`,
      // Placed by left/top rather than a transform: two thousand transformed cards each make a
      // paint chunk of their own, and merging those into layers cost more per frame than the rest.
      left: `${x}px`,
      top: `${y}px`,
      width: isTag ? 'fit-content' : `${width}px`,
      height: isTag ? 'fit-content' : `${height}px`,
      borderWidth: `${border}px`,
      '--node-border-width': `${border}px`,
    }

    const rank = toValue(options.nodeZOrder).get(node.id)
    if (rank !== undefined) style.zIndex = rank

    if (isValidColor(node.color_theme)) {
      const background = getNodeBackground(node.color_theme)
      if (background !== undefined) {
        style.background = background
        // The background is a layered image, which a border cannot take: the tint itself can.
        if (isTag) style.borderColor = adaptNodeColor(node.color_theme, toValue(options.currentTheme))
      }
    } else if (!isTag && toValue(options.isSemanticZoomCollapsed) && !marks.selected) {
      // Collapsed cards far out blend into the canvas; only the neighbours of the focus stay outlined.
      style.background = 'var(--bg-canvas)'
      if (!marks.highlighted) style.borderColor = 'var(--text-muted)'
    }
    return style
  }

  return { getNodeStyle, getNodeBackground }
}
