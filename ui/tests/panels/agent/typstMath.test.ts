// LaTeX-to-Typst reformatting of one note: the fence unwrapping, the one request, and the guard
// against replies that would blank or cut the note.
import { describe, expect, it } from 'vitest'
import {
  isTruncatedReformat,
  reformatMathToTypst,
  stripCodeFence,
  TYPST_MATH_GUIDE,
  TYPST_REFORMAT_PROMPT,
} from '../../../src/panels/agent/typstMath'

describe('stripCodeFence', () => {
  it.each([
    ['plain text', 'plain text'],
    ['  \n$x^2$ here\n\n', '$x^2$ here'],
    ['```typst\n$frac(a, b)$\n```', '$frac(a, b)$'],
    ['```markdown\n# T\n\n$x$\n```', '# T\n\n$x$'],
    ['```\nno name\n```', 'no name'],
    ['\n  ```typst\nline 1\nline 2\n```  \n', 'line 1\nline 2'],
    // One fence around the whole reply, with fences inside it kept.
    ['```markdown\nText\n```js\nlet a = 1\n```\nMore\n```', 'Text\n```js\nlet a = 1\n```\nMore'],
    ['```\n```', ''],
    ['```typst\n```', ''],
    // A name with anything but letters, or text after the closing fence: nothing unwrapped.
    ['```typst2\n$x$\n```', '```typst2\n$x$\n```'],
    ['```c++\n$x$\n```', '```c++\n$x$\n```'],
    ['```type-st\n$x$\n```', '```type-st\n$x$\n```'],
    ['```typst\n$x$\n```\nI converted the math.', '```typst\n$x$\n```\nI converted the math.'],
    ['Here it is:\n```typst\n$x$\n```', 'Here it is:\n```typst\n$x$\n```'],
    ['```typst $x$```', '```typst $x$```'],
  ])('%j → %j', (reply, expected) => {
    expect(stripCodeFence(reply)).toBe(expected)
  })
})

/** A generator that answers from a script and keeps every request it was given. */
function scripted(reply: string | null | undefined) {
  const requests: Array<{ prompt: string; system: string }> = []
  const generate = async (prompt: string, system: string) => {
    requests.push({ prompt, system })
    return reply
  }
  return { generate, requests }
}

describe('reformatMathToTypst', () => {
  const note = 'Energy: $E = m c^2$ and $\\frac{a}{b}$\n'

  it.each(['', '   ', '\n\t\n'])('returns the blank note %j without a request', async (blank) => {
    const model = scripted('should not be asked')
    expect(await reformatMathToTypst(blank, model.generate)).toBe(blank)
    expect(model.requests).toEqual([])
  })

  it('sends the whole note with the reformat prompt once and returns the unwrapped reply', async () => {
    const model = scripted('```typst\nEnergy: $E = m c^2$ and $frac(a, b)$\n```\n')
    expect(await reformatMathToTypst(note, model.generate)).toBe('Energy: $E = m c^2$ and $frac(a, b)$')
    expect(model.requests).toEqual([{ prompt: note, system: TYPST_REFORMAT_PROMPT }])
  })

  it.each([
    ['no reply', null],
    ['an undefined reply', undefined],
    ['an empty reply', ''],
    ['a blank reply', ' \n\n '],
    ['an empty fence', '```typst\n```'],
    ['a fence around blanks', '```\n  \n\n```'],
  ])('keeps the note for %s', async (_, reply) => {
    expect(await reformatMathToTypst(note, scripted(reply).generate)).toBe(note)
  })

  it('returns a reply identical to the note, trimmed', async () => {
    expect(await reformatMathToTypst(note, scripted(note).generate)).toBe(note.trim())
  })

  it('lets a failed request reach the caller', async () => {
    const failing = async () => {
      throw new Error('Cancelled')
    }
    await expect(reformatMathToTypst(note, failing)).rejects.toThrow('Cancelled')
  })

  it('puts the guide into the prompt before the rules', () => {
    expect(TYPST_MATH_GUIDE.startsWith('Typst math syntax:\n')).toBe(true)
    const guide = TYPST_REFORMAT_PROMPT.indexOf(TYPST_MATH_GUIDE)
    expect(guide).toBeGreaterThan(0)
    expect(TYPST_REFORMAT_PROMPT.indexOf('\nRules:\n')).toBeGreaterThan(guide)
  })
})

describe('isTruncatedReformat', () => {
  it.each([
    [200, 99, true],
    [200, 100, false],
    [1000, 499, true],
    [1000, 0, true],
    [199, 10, false],
    [199, 0, false],
    [200, 400, false],
  ])('a note of %i chars reformatted to %i: truncated %s', (noteLength, reformattedLength, truncated) => {
    expect(isTruncatedReformat('x'.repeat(noteLength), 'y'.repeat(reformattedLength))).toBe(truncated)
  })
})
