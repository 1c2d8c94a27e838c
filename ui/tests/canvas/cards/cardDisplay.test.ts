import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { nextTick, ref } from 'vue'
import { firstImageSource, useCardDisplay } from '../../../src/canvas/cards/useCardDisplay'
import { displayThresholdStorage, uiStorage } from '../../../src/settings/storage'
import { useDisplayStore } from '../../../src/stores/display'
import { mountWith } from '../view/viewStateHarness'

beforeEach(() => {
  setActivePinia(createPinia())
  document.documentElement.style.removeProperty('--font-scale')
})

describe('the first image of a note', () => {
  it.each([
    ['no text', null, null],
    ['no image', 'just words [link](https://a.example/x)', null],
    ['a Markdown image', 'Intro\n![cat](https://img.example/cat.png) more', 'https://img.example/cat.png'],
    ['the first of two', '![a](one.png)\n![b](two.png)', 'one.png'],
    ['at the end of the text', 'see ![](pics/a.jpg)', 'pics/a.jpg'],
    ['not followed by whitespace: no image', '![a](x.png)trailing', null],
    ['an img tag when no Markdown image', 'text <img alt="x" src="/assets/p.png"> end', '/assets/p.png'],
    ['an img tag in single quotes', "<IMG SRC='http://h.example/q.gif'>", 'http://h.example/q.gif'],
    ['an unquoted src does not count', '<img src=bare.png>', null],
    ['a data image', '![d](data:image/png;base64,iVBORw0KGgo=)', 'data:image/png;base64,iVBORw0KGgo='],
    ['a blob', '![b](blob:kavex://app/1234-5678)', 'blob:kavex://app/1234-5678'],
    ['a relative path with a colon later', '![r](images/a:b.png)', 'images/a:b.png'],
    // Only safe sources make thumbnails.
    ['a script URL', '![x](javascript:void0)', null],
    ['a script URL with a tab in the scheme', '![x](java\tscript:alert)', null],
    ['a script URL in upper case in an img tag', '<img src="JAVASCRIPT:alert(1)">', null],
    ['a local file', '![f](file:///etc/passwd)', null],
    ['data that is not an image', '![h](data:text/html;base64,PHNjcmlwdD4=)', null],
    ['an unsafe Markdown image falls back to a safe img tag', '![f](file:///x.png) <img src="ok.png">', 'ok.png'],
    ['an empty target', '![e]() and nothing', null],
  ])('%s', (_name, markdown, expected) => {
    expect(firstImageSource(markdown)).toBe(expected)
  })
})

describe('useCardDisplay', () => {
  it('maps the filtered notes that have an image to it and follows the list', async () => {
    const nodes = ref([
      { id: 'a', markdown_content: '![p](a.png)' },
      { id: 'b', markdown_content: null },
    ])
    const { result, unmount } = mountWith(() => useCardDisplay({ scale: ref(1), filteredNodes: nodes, contentVersion: 0 }))
    expect([...result.nodeFirstImage.value]).toEqual([['a', 'a.png']])
    nodes.value = [{ id: 'c', markdown_content: '<img src="https://x.example/c.png">' }]
    await nextTick()
    expect([...result.nodeFirstImage.value]).toEqual([['c', 'https://x.example/c.png']])
    unmount()
  })

  it('follows a text changed in place when the content version moves', async () => {
    const nodes = ref([
      { id: 'a', markdown_content: 'no picture' },
      { id: 'b', markdown_content: '![q](b.png)' },
    ])
    const version = ref(0)
    const { result, unmount } = mountWith(() => useCardDisplay({ scale: ref(1), filteredNodes: nodes, contentVersion: version }))
    expect([...result.nodeFirstImage.value]).toEqual([['b', 'b.png']])
    nodes.value[0]!.markdown_content = 'now ![p](a.png) here'
    nodes.value[1]!.markdown_content = 'picture gone'
    version.value++
    await nextTick()
    expect([...result.nodeFirstImage.value]).toEqual([['a', 'a.png']])
    unmount()
  })

  it('shows thumbnails below the semantic zoom threshold of the display store', () => {
    displayThresholdStorage.setSemanticZoomThreshold(0.3)
    const scale = ref(0.3)
    const { result, unmount } = mountWith(() => useCardDisplay({ scale, filteredNodes: [], contentVersion: 0 }))
    expect(result.showImageThumbnail.value).toBe(false)
    scale.value = 0.29
    expect(result.showImageThumbnail.value).toBe(true)
    const display = useDisplayStore()
    display.semanticZoomThreshold = 0.2
    expect(result.showImageThumbnail.value).toBe(false)
    unmount()
  })

  it('steps the font scale by 0.1 within 0.7 … 1.5, storing it and setting --font-scale', () => {
    uiStorage.setFontScale(1.3)
    const { result, unmount } = mountWith(() => useCardDisplay({ scale: 1, filteredNodes: [], contentVersion: 0 }))
    expect(result.fontScale.value).toBe(1.3)
    const seen: number[] = []
    for (let i = 0; i < 4; i++) {
      result.increaseFontScale()
      seen.push(result.fontScale.value)
    }
    expect(seen).toEqual([1.4, 1.5, 1.5, 1.5])
    expect(uiStorage.getFontScale()).toBe(1.5)
    expect(document.documentElement.style.getPropertyValue('--font-scale')).toBe('1.5')
    for (let i = 0; i < 9; i++) result.decreaseFontScale()
    expect(result.fontScale.value).toBe(0.7)
    expect(localStorage.getItem('kavex-font-scale')).toBe('0.7')
    expect(document.documentElement.style.getPropertyValue('--font-scale')).toBe('0.7')
    unmount()
  })
})
