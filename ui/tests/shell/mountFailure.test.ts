import { afterEach, describe, expect, it, vi } from 'vitest'
import { showMountFailure } from '../../src/shell/mountFailure'

describe('a failed mount', () => {
  afterEach(() => {
    vi.restoreAllMocks()
    document.body.replaceChildren()
  })

  it.each<[string, unknown, string]>([
    ['an error object', new Error('pinia missing'), 'Error: pinia missing'],
    ['a thrown text', 'not a function', 'Error: not a function'],
    ['markup in the message stays text', new Error('<img src=x onerror=alert(1)>'), 'Error: <img src=x onerror=alert(1)>'],
  ])('%s replaces the page with the red block', (_name, error, text) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    document.body.innerHTML = '<div id="app"><p>half mounted</p></div>'
    showMountFailure(error)
    expect(errors).toHaveBeenCalledWith('Kavex: Failed to mount app', error)
    expect(document.body.children).toHaveLength(1)
    const block = document.body.firstElementChild as HTMLElement
    expect(block.tagName).toBe('PRE')
    expect(block.getAttribute('style')).toBe('color:red;padding:20px')
    expect(block.textContent).toBe(text)
    expect(document.querySelector('img')).toBeNull()
  })
})
