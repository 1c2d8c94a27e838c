import { afterEach, describe, expect, it } from 'vitest'
import { createApp, h, nextTick } from 'vue'
import Icon, { ICON_NAMES } from '../../src/content/Icon.vue'

let unmount = () => {}
afterEach(() => unmount())

async function draw(props: Record<string, unknown>): Promise<SVGSVGElement> {
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp({ render: () => h(Icon, props as { name: string }) })
  app.mount(host)
  unmount = () => {
    app.unmount()
    host.remove()
  }
  await nextTick()
  return host.querySelector('svg')!
}

const names = [
  'plus', 'close', 'back', 'forward', 'book', 'menu', 'edit', 'trash', 'check', 'arrow-down', 'arrow-up', 'drag',
  'comment', 'timeline', 'user', 'map-pin', 'quote', 'file-text', 'box', 'link', 'external-link', 'book-open',
  'search', 'filter', 'chevron-down', 'chevron-up', 'chevron-right', 'help-circle', 'alert-circle', 'check-square',
]

describe('Icon', () => {
  it('knows exactly the thirty names', () => {
    expect([...ICON_NAMES].sort()).toEqual([...names].sort())
  })

  it.each(names)('"%s" is a 24-unit line drawing in the text colour', async (name) => {
    const svg = await draw({ name })
    expect(svg.getAttribute('viewBox')).toBe('0 0 24 24')
    expect(svg.querySelectorAll('path, circle').length).toBeGreaterThan(0)
    const filled = name === 'drag'
    expect(svg.getAttribute('fill')).toBe(filled ? 'currentColor' : 'none')
    expect(svg.getAttribute('stroke')).toBe(filled ? 'none' : 'currentColor')
    expect([svg.getAttribute('stroke-width'), svg.getAttribute('stroke-linecap'), svg.getAttribute('stroke-linejoin')]).toEqual(['2', 'round', 'round'])
  })

  it('"drag" is six dots in two columns of three; "book" and "book-open" are one drawing', async () => {
    const dots = [...(await draw({ name: 'drag' })).querySelectorAll('circle')].map((c) => [c.getAttribute('cx'), c.getAttribute('cy')])
    expect(new Set(dots.map(([x]) => x)).size).toBe(2)
    expect(new Set(dots.map(([, y]) => y)).size).toBe(3)
    expect(dots).toHaveLength(6)
    const book = (await draw({ name: 'book' })).innerHTML
    expect((await draw({ name: 'book-open' })).innerHTML).toBe(book)
  })

  it.each([
    [{}, '16', null],
    [{ size: 10 }, '10', null],
    [{ color: 'danger' }, '16', 'icon-danger'],
    [{ color: 'muted', size: 14 }, '14', 'icon-muted'],
    [{ color: 'inherit' }, '16', null],
    [{ color: 'purple' }, '16', null],
  ])('with %o: size %s, colour class %s', async (props, size, colorClass) => {
    const svg = await draw({ name: 'plus', ...props })
    expect([svg.getAttribute('width'), svg.getAttribute('height')]).toEqual([size, size])
    expect([...svg.classList].filter((c) => c.startsWith('icon-'))).toEqual(colorClass ? [colorClass] : [])
  })

  it.each(['no-such-icon', 'constructor', '__proto__', ''])('an unknown name "%s" draws nothing', async (name) => {
    const svg = await draw({ name })
    expect(svg.children).toHaveLength(0)
  })
})
