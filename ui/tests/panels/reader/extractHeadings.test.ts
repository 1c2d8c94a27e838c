import { describe, expect, it } from 'vitest'
import { extractHeadings } from '../../../src/panels/reader/extractHeadings'

describe('extractHeadings', () => {
  it.each([
    ['levels and trimmed text', '# One\ntext\n### Three  \n###### Six', [[1, 'One'], [3, 'Three'], [6, 'Six']]],
    ['a heading inside a backtick fence is code', '# Out\n```md\n# In\n```\n## After', [[1, 'Out'], [2, 'After']]],
    ['a tilde fence, indented', '  ~~~\n# In\n  ~~~\n# Out', [[1, 'Out']]],
    ['front matter is not text', '---\ntitle: x\n---\n# Body', [[1, 'Body']]],
    ['seven "#", no blank, or not at the start', '####### no\n#no\n # no', []],
    ['an unclosed fence hides the rest', '# A\n```\n# B', [[1, 'A']]],
    ['empty text', '', []],
  ])('%s', (_, text, expected) => {
    expect(extractHeadings(text).map((h) => [h.level, h.text])).toEqual(expected)
  })
})
