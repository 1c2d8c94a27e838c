import { describe, expect, it } from 'vitest'
import { ref } from 'vue'
import type { Node } from '../../../src/bridge/contracts'
import { nodeBackground } from '../../../src/canvas/cards/colors'
import { useNodeStyles, type ResizePreview } from '../../../src/canvas/cards/useNodeStyles'

function node(partial: Partial<Node> = {}): Node {
  return {
    id: 'n1', title: 'A title of twenty ch', file_path: null, markdown_content: null, node_type: 'note',
    canvas_x: 40, canvas_y: -12, width: 200, height: 120, z_index: 0, color_theme: null, is_collapsed: false,
    tags: null, workspace_id: null, checksum: null, created_at: 0, updated_at: 0, deleted_at: null, ...partial,
  }
}

function styles() {
  const state = {
    fontScale: ref(1),
    resizingNode: ref<string | null>(null),
    resizePreview: ref<ResizePreview | null>(null),
    nodeZOrder: ref(new Map<string, number>()),
    nodeBorderWidth: ref(2),
    isSemanticZoomCollapsed: ref(false),
    currentTheme: ref('light'),
  }
  return { state, ...useNodeStyles(state) }
}

describe('getNodeStyle', () => {
  it('places and sizes a card, with the fitted title and the border', () => {
    const { getNodeStyle } = styles()
    expect(getNodeStyle(node())).toEqual({
      '--title-lines': '2',
      '--title-size': '28px',
      left: '40px',
      top: '-12px',
      width: '200px',
      height: '120px',
      borderWidth: '2px',
      '--node-border-width': '2px',
    })
  })

  it('counts a missing size as 200 x 120', () => {
    const { getNodeStyle } = styles()
    const style = getNodeStyle(node({ width: 0, height: 0 }))
    expect([style.width, style.height]).toEqual(['200px', '120px'])
  })

  it('shows the resize preview for the card being resized only', () => {
    const { state, getNodeStyle } = styles()
    state.resizingNode.value = 'n1'
    state.resizePreview.value = { width: 320, height: 90, x: 5, y: 6 }
    expect(getNodeStyle(node())).toMatchObject({ width: '320px', height: '90px', left: '5px', top: '6px' })
    expect(getNodeStyle(node({ id: 'n2' }))).toMatchObject({ width: '200px', left: '40px', top: '-12px' })
  })

  it('lets a tag size itself', () => {
    const { getNodeStyle } = styles()
    expect(getNodeStyle(node({ node_type: 'tag', width: 500, height: 300 }))).toMatchObject({ width: 'fit-content', height: 'fit-content' })
  })

  it('fits the title to the border width and the font scale it is given', () => {
    const { state, getNodeStyle } = styles()
    const long = node({ title: 'x'.repeat(120) })
    expect(getNodeStyle(long)['--title-size']).toBe('14px')
    state.nodeBorderWidth.value = 10
    state.fontScale.value = 1.2
    expect(getNodeStyle(long)).toMatchObject({ borderWidth: '10px', '--title-size': '11px' })
  })

  it('takes the stacking rank of the z-order map when it holds the card', () => {
    const { state, getNodeStyle } = styles()
    state.nodeZOrder.value = new Map([['n1', 0], ['n3', 7]])
    expect(getNodeStyle(node()).zIndex).toBe(0)
    expect(getNodeStyle(node({ id: 'n3' })).zIndex).toBe(7)
    expect(getNodeStyle(node({ id: 'n2' }))).not.toHaveProperty('zIndex')
  })

  describe('colour', () => {
    const tint = 'rgba(59, 130, 246, 0.18)'
    it.each<[string, Partial<Node>, { collapsed?: boolean; selected?: boolean; highlighted?: boolean; theme?: string }, Record<string, string | undefined>]>([
      ['a stored colour in the theme', { color_theme: tint }, {}, { background: nodeBackground(tint, 'light'), borderColor: undefined }],
      ['the dark side of it', { color_theme: tint }, { theme: 'dark' }, { background: nodeBackground(tint, 'dark'), borderColor: undefined }],
      ['a tag also takes it as border', { color_theme: tint, node_type: 'tag' }, {}, { background: nodeBackground(tint, 'light'), borderColor: 'rgba(59, 130, 246, 0.28)' }],
      ['a tag in a dark theme borders with the dark tint', { color_theme: tint, node_type: 'tag' }, { theme: 'dark' }, { background: nodeBackground(tint, 'dark'), borderColor: '#003d4d' }],
      ['an invalid colour gives nothing', { color_theme: 'url(javascript:x)' }, {}, { background: undefined, borderColor: undefined }],
      ['collapsed far out: canvas colour, muted border', {}, { collapsed: true }, { background: 'var(--bg-canvas)', borderColor: 'var(--text-muted)' }],
      ['collapsed and highlighted keeps its border', {}, { collapsed: true, highlighted: true }, { background: 'var(--bg-canvas)', borderColor: undefined }],
      ['collapsed but selected', {}, { collapsed: true, selected: true }, { background: undefined, borderColor: undefined }],
      ['collapsed tag', { node_type: 'tag' }, { collapsed: true }, { background: undefined, borderColor: undefined }],
      ['collapsed with a stored colour keeps the colour', { color_theme: tint }, { collapsed: true }, { background: nodeBackground(tint, 'light'), borderColor: undefined }],
    ])('%s', (_, partial, flags, expected) => {
      const { state, getNodeStyle } = styles()
      state.isSemanticZoomCollapsed.value = flags.collapsed ?? false
      if (flags.theme) state.currentTheme.value = flags.theme
      const style = getNodeStyle(node(partial), { selected: flags.selected ?? false, highlighted: flags.highlighted ?? false })
      expect({ background: style.background, borderColor: style.borderColor }).toEqual(expected)
    })
  })

  it('getNodeBackground follows the current theme', () => {
    const { state, getNodeBackground } = styles()
    const light = getNodeBackground('#3b82f6')
    state.currentTheme.value = 'dark'
    expect(getNodeBackground('#3b82f6')).not.toBe(light)
    expect(getNodeBackground(null)).toBeUndefined()
  })
})
