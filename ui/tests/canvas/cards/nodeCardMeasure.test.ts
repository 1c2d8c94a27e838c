import { afterEach, describe, expect, it } from 'vitest'
import { CARD_MEASURE_LIMITS, measureNodeContent } from '../../../src/canvas/cards/measureNodeContent'

// jsdom lays nothing out: the fixture's sizes are getters. The content reports its natural height
// only while the card and the content are loosened as measuring must loosen them.
interface Fixture {
  natural?: number
  header?: number | null
  editor?: boolean
  images?: number[]
  diagrams?: { viewBox?: string; width?: string; height?: string; box: { width: number; height: number } }[]
  zoom?: number
}

const rect = (width: number, height: number) => ({ width, height, x: 0, y: 0, top: 0, left: 0, right: width, bottom: height, toJSON: () => ({}) }) as DOMRect

function define(el: Element, name: string, get: () => unknown) {
  Object.defineProperty(el, name, { configurable: true, get })
}

function card(f: Fixture) {
  const root = document.createElement('div')
  root.className = 'node-card'
  root.setAttribute('style', 'width: 200px; height: 120px;')
  const zoom = f.zoom ?? 1
  define(root, 'offsetWidth', () => 200)
  root.getBoundingClientRect = () => rect(200 * zoom, 120 * zoom)
  if (f.header !== null) {
    const header = document.createElement('div')
    header.className = 'node-header'
    define(header, 'offsetHeight', () => f.header ?? 0)
    root.append(header)
  }
  const seen: string[] = []
  let body: HTMLElement
  if (f.editor) {
    body = document.createElement('textarea')
    body.className = 'inline-editor'
    define(body, 'scrollHeight', () => {
      seen.push(body.getAttribute('style') ?? '')
      return body.style.height === 'auto' && body.style.overflow === 'hidden' ? f.natural ?? 0 : 40
    })
  } else {
    body = document.createElement('div')
    body.className = 'node-content'
    define(body, 'scrollHeight', () => {
      seen.push(`${root.getAttribute('style')} | ${body.getAttribute('style')}`)
      const loose = root.style.height === 'auto' && body.style.height === 'auto' && body.style.maxHeight === 'none' && body.style.overflow === 'visible'
      return loose ? f.natural ?? 0 : 40
    })
    for (const width of f.images ?? []) {
      const img = document.createElement('img')
      define(img, 'naturalWidth', () => width)
      body.append(img)
    }
    for (const d of f.diagrams ?? []) {
      const holder = document.createElement('div')
      holder.className = 'mermaid'
      const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg')
      if (d.viewBox !== undefined) svg.setAttribute('viewBox', d.viewBox)
      if (d.width !== undefined) svg.setAttribute('width', d.width)
      if (d.height !== undefined) svg.setAttribute('height', d.height)
      svg.getBoundingClientRect = () => rect(d.box.width * zoom, d.box.height * zoom)
      holder.append(svg)
      body.append(holder)
    }
  }
  root.append(body)
  document.body.append(root)
  return { root, body, seen }
}

afterEach(() => {
  document.body.innerHTML = ''
})

describe('measureNodeContent', () => {
  it('holds the default limits', () => {
    expect(CARD_MEASURE_LIMITS).toEqual({ minWidth: 180, minHeight: 60, maxHeight: 800, maxImageWidth: 600, maxDiagramWidth: 800 })
  })

  it.each<[string, Fixture, number, Partial<typeof CARD_MEASURE_LIMITS>, { width: number; height: number }]>([
    ['content height plus header and padding', { natural: 300, header: 30 }, 200, {}, { width: 200, height: 334 }],
    ['a missing header counts 36', { natural: 300, header: null }, 200, {}, { width: 200, height: 340 }],
    ['a header of height 0 counts 36', { natural: 300, header: 0 }, 200, {}, { width: 200, height: 340 }],
    ['taller than 800 gives 800', { natural: 5000, header: 30 }, 200, {}, { width: 200, height: 800 }],
    ['almost empty gives at least 60', { natural: 2, header: 0 }, 200, {}, { width: 200, height: 60 }],
    ['never narrower than 180', { natural: 100, header: 30 }, 120, {}, { width: 180, height: 134 }],
    ['never narrower than it was', { natural: 100, header: 30 }, 450, {}, { width: 450, height: 134 }],
    ['overrides replace single limits', { natural: 5000, header: 30 }, 100, { maxHeight: 500, minWidth: 150 }, { width: 150, height: 500 }],
    ['an image 1000 wide is capped at 600', { natural: 100, header: 30, images: [1000] }, 200, {}, { width: 600, height: 134 }],
    ['an image 300 wide gives 324', { natural: 100, header: 30, images: [300, 0] }, 200, {}, { width: 324, height: 134 }],
    ['a diagram: viewBox width + 40, its cut-off height added', { natural: 100, header: 30, diagrams: [{ viewBox: '0 0 500 400', box: { width: 200, height: 300 } }] }, 200, {}, { width: 540, height: 254 }],
    ['a wide diagram with commas is capped at 800', { natural: 100, header: 30, diagrams: [{ viewBox: '0,0,1200,100', box: { width: 200, height: 100 } }] }, 200, {}, { width: 800, height: 134 }],
    ['a diagram without viewBox uses its attributes', { natural: 100, header: 30, diagrams: [{ width: '300', height: '200', box: { width: 300, height: 150 } }] }, 200, {}, { width: 340, height: 204 }],
    ['a short viewBox falls back to the attributes, then the box', { natural: 100, header: 30, diagrams: [{ viewBox: '0 0 300', height: '250', box: { width: 260, height: 200 } }] }, 200, {}, { width: 300, height: 204 }],
    ['two diagrams add up', { natural: 100, header: 30, diagrams: [{ viewBox: '0 0 100 100', box: { width: 100, height: 50 } }, { viewBox: '0 0 100 100', box: { width: 100, height: 80 } }] }, 200, {}, { width: 200, height: 244 }],
    ['a zoomed-out canvas does not count the diagram as cut off', { natural: 100, header: 30, zoom: 0.5, diagrams: [{ viewBox: '0 0 500 300', box: { width: 500, height: 300 } }] }, 200, {}, { width: 540, height: 134 }],
    ['the editor when there is no content', { natural: 500, header: 30, editor: true }, 260, {}, { width: 260, height: 534 }],
    ['the editor is capped too, and keeps the width', { natural: 900, header: 30, editor: true }, 100, {}, { width: 100, height: 800 }],
  ])('%s', (_, fixture, width, overrides, expected) => {
    const { root } = card(fixture)
    expect(measureNodeContent(root, width, overrides)).toEqual(expected)
  })

  it('gives nothing for a card without content or editor', () => {
    const root = document.createElement('div')
    root.className = 'node-card'
    root.innerHTML = '<div class="node-header">T</div>'
    expect(measureNodeContent(root, 200)).toBeNull()
  })

  it('puts the inline styles back exactly, an absent one staying absent', () => {
    const { root, body, seen } = card({ natural: 300, header: 30 })
    measureNodeContent(root, 200)
    expect(seen).toEqual(['width: 200px; height: auto; | height: auto; max-height: none; overflow: visible;'])
    expect(root.getAttribute('style')).toBe('width: 200px; height: 120px;')
    expect(body.hasAttribute('style')).toBe(false)

    body.setAttribute('style', 'max-height: 50px; color: red;')
    measureNodeContent(root, 200)
    expect(body.getAttribute('style')).toBe('max-height: 50px; color: red;')
  })

  it('puts the editor\'s style back', () => {
    const { root, body } = card({ natural: 300, header: 30, editor: true })
    body.setAttribute('style', 'height: 88px;')
    measureNodeContent(root, 200)
    expect(body.getAttribute('style')).toBe('height: 88px;')
  })
})
