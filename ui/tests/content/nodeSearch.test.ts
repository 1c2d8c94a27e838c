// The search inside one note: its matches, the current index, and how a match is shown in the
// inline editor or in the card's rendered text.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import type { Node } from '../../src/bridge/contracts'
import { findMatches, useNodeEditor } from '../../src/content/useNodeEditor'

let scope: ReturnType<typeof effectScope> | null = null

afterEach(() => {
  scope?.stop()
  scope = null
  vi.useRealTimers()
  document.body.replaceChildren()
})

describe('findMatches', () => {
  it.each<[string, string, string, [number, number][]]>([
    ['overlapping occurrences', 'aaaa', 'aa', [[0, 2], [1, 3], [2, 4]]],
    ['letter case ignored both ways', 'xaBab AB', 'Ab', [[1, 3], [3, 5], [6, 8]]],
    ['no occurrence', 'hello', 'z', []],
    ['empty query', 'hello', '', []],
    ['empty text', '', 'a', []],
    ['query longer than the text', 'ab', 'abc', []],
    // "İ" grows to two characters when lower-cased: offsets stay those of the text itself.
    ['a character that grows when lower-cased', 'İİab', 'ab', [[2, 4]]],
    ['across a line break', 'one\ntwo', 'e\nt', [[2, 5]]],
  ])('%s', (_, text, query, expected) => {
    expect(findMatches(text, query).map((m) => [m.start, m.end])).toEqual(expected)
  })
})

function searchOver(nodes: Node[]) {
  vi.useFakeTimers()
  scope = effectScope()
  return scope.run(() =>
    useNodeEditor({
      store: {
        getNode: (id) => nodes.find((n) => n.id === id),
        updateNodeContent: async () => {},
        updateNodeTitle: async () => {},
      },
    }),
  )!
}

const note = (id: string, markdown_content: string) => ({ id, title: id, markdown_content }) as Node

describe('search in a note', () => {
  it('steps through the matches, wrapping both ways; no match gives index -1 and an empty query 0', () => {
    const editor = searchOver([note('n', 'aaaa')])
    editor.openNodeSearch('n')
    expect([editor.showNodeSearch.value, editor.searchNodeId.value, editor.nodeSearchIndex.value]).toEqual([true, 'n', 0])
    editor.updateNodeSearch('aa')
    expect([editor.nodeSearchMatches.value, editor.nodeSearchIndex.value]).toEqual([[0, 1, 2], 0])
    editor.findPrevMatch()
    expect(editor.nodeSearchIndex.value).toBe(2)
    editor.findNextMatch()
    editor.findNextMatch()
    expect(editor.nodeSearchIndex.value).toBe(1)
    editor.updateNodeSearch('zz')
    expect([editor.nodeSearchMatches.value, editor.nodeSearchIndex.value]).toEqual([[], -1])
    editor.findNextMatch()
    expect(editor.nodeSearchIndex.value).toBe(-1)
    editor.updateNodeSearch('')
    expect([editor.nodeSearchMatches.value, editor.nodeSearchIndex.value]).toEqual([[], 0])
  })

  it('searches the body without front matter when the card shows no text, else the card text', () => {
    const editor = searchOver([note('n', '---\ntag: cat\n---\ncat and cat')])
    editor.openNodeSearch('n')
    editor.updateNodeSearch('cat')
    expect(editor.nodeSearchMatches.value).toEqual([0, 8])
    document.body.innerHTML = '<div class="node-card" data-node-id="n"><div class="node-content"><p>a <b>cat</b></p></div></div>'
    editor.updateNodeSearch('cat')
    expect(editor.nodeSearchMatches.value).toEqual([2])
  })

  it('selects a match that spans several text pieces of the rendered card, keeping the focus in the field', () => {
    const editor = searchOver([note('n', 'unused')])
    document.body.innerHTML = '<div class="node-card" data-node-id="n"><div class="node-search-bar"><input class="node-search-input"></div>'
      + '<div class="node-content"><p>ab<b>cd</b><i>e</i>f</p><p>bcde</p></div></div>'
    editor.openNodeSearch('n')
    editor.updateNodeSearch('BCDE')
    expect(editor.nodeSearchMatches.value).toEqual([1, 6])
    const selection = window.getSelection()!
    expect(selection.toString()).toBe('bcde')
    expect(selection.anchorNode?.textContent).toBe('ab')
    expect(selection.focusNode?.textContent).toBe('e')
    vi.advanceTimersByTime(20)
    expect(document.activeElement?.className).toBe('node-search-input')
    editor.findNextMatch()
    expect([selection.anchorNode?.textContent, selection.anchorOffset, selection.focusOffset]).toEqual(['bcde', 0, 4])
    editor.closeNodeSearch()
    expect([selection.rangeCount, editor.showNodeSearch.value, editor.searchNodeId.value, editor.nodeSearchQuery.value, editor.nodeSearchIndex.value])
      .toEqual([0, false, null, '', 0])
  })

  // The match is on line 10 (counted from 0) of an editor 120 px high.
  it.each<[string, string, number]>([
    ['a pixel line height', '18px', 10 * 18 - 60],
    ['a fractional one, in whole pixels', '19.6px', 10 * 19 - 60],
    ['"normal" falls back to 20', 'normal', 10 * 20 - 60],
  ])('while editing, selects the match in the editor and centres its line: %s', async (_, lineHeight, scrollTop) => {
    const text = Array.from({ length: 12 }, (_, i) => `line ${i}`).join('\n')
    const editor = searchOver([note('n', text)])
    document.body.innerHTML = '<div class="node-card" data-node-id="n"><div class="node-search-bar"><input class="node-search-input"></div>'
      + `<textarea class="inline-editor" style="line-height: ${lineHeight}"></textarea></div>`
    const area = document.querySelector<HTMLTextAreaElement>('.inline-editor')!
    Object.defineProperty(area, 'clientHeight', { value: 120 })
    void editor.startEditing('n')
    area.value = editor.editContent.value
    editor.openNodeSearch()
    expect(editor.searchNodeId.value).toBe('n')
    editor.updateNodeSearch('LINE 1')
    // "line 1", "line 10", "line 11"
    expect(editor.nodeSearchMatches.value).toEqual([7, 70, 78])
    editor.findNextMatch()
    expect([area.selectionStart, area.selectionEnd, area.scrollTop]).toEqual([70, 76, scrollTop])
    vi.advanceTimersByTime(20)
    expect(document.activeElement?.className).toBe('node-search-input')
    // Closing hands the keyboard back to the editor 10 ms later.
    editor.closeNodeSearch()
    vi.advanceTimersByTime(9)
    expect(document.activeElement).not.toBe(area)
    vi.advanceTimersByTime(1)
    expect(document.activeElement).toBe(area)
  })

  it('searches the text being typed, not the stored one', () => {
    const editor = searchOver([note('n', 'stored')])
    void editor.startEditing('n')
    editor.editContent.value = 'typed typed'
    editor.openNodeSearch()
    editor.updateNodeSearch('typed')
    expect(editor.nodeSearchMatches.value).toEqual([0, 6])
  })
})
