import { describe, expect, it } from 'vitest'
import {
  blankOutCode,
  codeOnlyHashtags,
  extractHashtags,
  extractWikilinks,
  getFrontmatterField,
  headingOutline,
  joinFrontmatter,
  resolveWikilinkTarget,
  sanitizeWorkspaceName,
  setDateFields,
  setFrontmatterField,
  slugify,
  splitFrontmatter,
  stripFrontmatter,
  toCachedWorkspace,
  wikilinkPattern,
  wikilinkTargetSet,
} from '../../src/text'

const lines = (...parts: string[]) => parts.join('\n')

describe('splitFrontmatter', () => {
  it.each([
    ['a block of three lines', lines('---', 'title: A', '---', 'Body'), '---\ntitle: A\n---\n', 'Body'],
    ['the empty line after it', lines('---', 'title: A', '---', '', 'Body'), '---\ntitle: A\n---\n\n', 'Body'],
    ['one empty line only', lines('---', 'a: 1', '---', '', '', 'Body'), '---\na: 1\n---\n\n', '\nBody'],
    ['CRLF', '---\r\na: 1\r\n---\r\n\r\nBody', '---\r\na: 1\r\n---\r\n\r\n', 'Body'],
    ['a closing line with blanks at the end', '---\na: 1\n---  \t', '---\na: 1\n---  \t', ''],
    ['a closing line with blanks and CR', '---\r\na: 1\r\n--- \r\nBody', '---\r\na: 1\r\n--- \r\n', 'Body'],
    ['the first of two closing lines', lines('---', 'a', '---', 'b', '---'), '---\na\n---\n', 'b\n---'],
    ['an empty block', lines('---', '', '---', 'Body'), '---\n\n---\n', 'Body'],
  ])('%s', (_, text, frontmatter, body) => {
    expect(splitFrontmatter(text)).toEqual({ frontmatter, body })
    expect(stripFrontmatter(text)).toBe(body)
  })

  it.each([
    ['a closing line straight after the opening one', lines('---', '---', 'Body')],
    ['no closing line', lines('---', 'title: A', 'Body')],
    ['an opening line with blanks', lines('--- ', 'a: 1', '---', 'Body')],
    ['four dashes', lines('----', 'a: 1', '---', 'Body')],
    ['an indented closing line', lines('---', 'a: 1', ' ---', 'Body')],
    ['a closing line with more after it', lines('---', 'a: 1', '--- x', 'Body')],
    ['no opening line', lines('Body', '---', 'a: 1', '---')],
    ['nothing', ''],
  ])('%s: no block', (_, text) => {
    expect(splitFrontmatter(text)).toEqual({ frontmatter: null, body: text })
  })

  it('joins a null or empty block as the body alone', () => {
    expect(joinFrontmatter(null, 'Body')).toBe('Body')
    expect(joinFrontmatter('', 'Body')).toBe('Body')
    expect(joinFrontmatter('---\na\n---\n', 'Body')).toBe('---\na\n---\nBody')
  })
})

describe('setFrontmatterField', () => {
  it.each([
    ['sets a key after the others, keeping the taken-in empty line', lines('---', 'a: 1', '---', '', 'Body'), 'date', ' 2020 ',
      lines('---', 'a: 1', '', 'date: 2020', '---', 'Body')],
    ['removes the only key and with it the block', lines('---', 'date: 1', '---', 'Body'), 'date', null, 'Body'],
    ['treats a blank value as removal', lines('---', 'date: 1', 'a: 2', '---', 'Body'), 'date', '  ', lines('---', 'a: 2', '---', 'Body')],
    ['replaces every line of the key', lines('---', 'date: 1', 'b: 2', 'date: 3', '---', 'Body'), 'date', 'x',
      lines('---', 'b: 2', 'date: x', '---', 'Body')],
    ['leaves a longer key alone', lines('---', 'date_end: 2', '---', 'Body'), 'date', '1',
      lines('---', 'date_end: 2', 'date: 1', '---', 'Body')],
    ['adds a block to a text without one', 'Body', 'date', '1969-07-20', lines('---', 'date: 1969-07-20', '---', 'Body')],
    ['leaves a text without block as it is when removing', 'Body', 'date', null, 'Body'],
    ['rebuilds a CRLF block with LF, the body untouched', '---\r\na: 1\r\n---\r\nB\r\nC', 'date', '1', '---\na: 1\ndate: 1\n---\nB\r\nC'],
    ['puts a block before a text whose "---" lines are no block', lines('---', '---', 'Body'), 'date', '1',
      lines('---', 'date: 1', '---', '---', '---', 'Body')],
  ])('%s', (_, text, key, value, expected) => {
    expect(setFrontmatterField(text, key, value)).toBe(expected)
  })

  it.each([
    ['both', '1969', '1970', lines('---', 'a: 1', 'date: 1969', 'date_end: 1970', '---', 'B')],
    ['the end date only', undefined, '20 BC', lines('---', 'a: 1', 'date: 0', 'date_end: 20 BC', '---', 'B')],
    ['an empty date removes it', '', undefined, lines('---', 'a: 1', 'date_end: 9', '---', 'B')],
    ['nothing given', undefined, undefined, lines('---', 'a: 1', 'date: 0', 'date_end: 9', '---', 'B')],
  ])('setDateFields with %s', (_, date, dateEnd, expected) => {
    const text = lines('---', 'a: 1', 'date: 0', 'date_end: 9', '---', 'B')
    expect(setDateFields(text, date, dateEnd)).toBe(expected)
  })
})

describe('getFrontmatterField', () => {
  it.each([
    [lines('---', 'date: 1969-07-20', '---', 'Body'), 'date', '1969-07-20'],
    [lines('---', 'date:"20 BC"  ', '---'), 'date', '20 BC'],
    [lines('---', "status: 'done'", '---'), 'status', 'done'],
    ['---\r\nstatus: open\r\n---\r\n', 'status', 'open'],
    [lines('---', 'date_end: 2', 'date: 1', '---'), 'date', '1'],
    [lines('---', 'date: 1', 'date: 2', '---'), 'date', '1'],
    [lines('---', 'date:', '---'), 'date', null],
    [lines('---', 'a: 1', '---', 'date: 2'), 'date', null],
    [lines('---', 'date: 1'), 'date', null],
    // The second "---" follows no line break inside the block, so the fourth line closes it.
    [lines('---', '---', 'date: 1', '---'), 'date', '1'],
    ['date: 1', 'date', null],
  ])('%j, %s -> %s', (text, key, expected) => {
    expect(getFrontmatterField(text, key)).toBe(expected)
  })
})

describe('hashtags', () => {
  it.each([
    ['repeats count once', '#one #two #one', ['one', 'two']],
    ['inline code is left out, the tag after it counts', 'a `#code` b #after', ['after']],
    ['a fenced block is left out', lines('#before', '```js', '#inside', '```', '#after'), ['before', 'after']],
    ['a tilde fence needs a tilde closer', lines('~~~', '#in', '```', '#still', '~~~~', '#out'), ['out']],
    ['a shorter closer does not close', lines('````', '#in', '```', '#still', '````', '#out'), ['out']],
    ['an unclosed fence runs to the end', lines('#a', '   ```', '#b'), ['a']],
    ['a fence indented four spaces is text', lines('    ```', '#a'), ['a']],
    ['"C#" gives nothing', 'I write C# and C#.', []],
    ['a "#" inside a word gives the rest', 'ab#cd', ['cd']],
    ['a doubled "#" gives the word', '##word', ['word']],
    ['case is kept, and tells tags apart', '#Tag #tag', ['Tag', 'tag']],
    ['letters, digits, "_" and "-" after the first', '#a_b-c.d #9lives #_no #-no', ['a_b-c', '9lives']],
    ['a tag of 50 characters counts', `#${'x'.repeat(50)}`, ['x'.repeat(50)]],
    ['a tag of 51 characters is skipped', `#${'x'.repeat(51)} #ok`, ['ok']],
    ['a double-backtick span holds single backticks', 'x ``a ` #in`` #out', ['out']],
    ['an unmatched run is text', 'a ``` b `#c` #d', ['d']],
    ['a span does not cross an empty line', lines('`#a', '', '#b`'), ['a', 'b']],
    ['a span crosses a line break', lines('`#a', '#b`', '#c'), ['c']],
  ])('%s', (_, text, expected) => {
    expect(extractHashtags(text)).toEqual(expected)
  })

  it.each([
    ['an anchor link', 'See [the class](#class-worker) and #real', ['real']],
    ['a page fragment and an image', '[x](page.md#part) ![i](img.png#frag "t")', []],
    ['a destination with parentheses', '[w](https://en.wiki/A_(b)#sec) #after', ['after']],
    ['a destination in angle brackets', '[x](<a b.md#c>) #d', ['d']],
    ['a destination on the next line', '[x](\n  #next) #kept', ['kept']],
    ['a bare URL', 'http://host/page#part #tag', ['tag']],
    ['a URL closing a sentence', 'Read https://x.org/a#b. Then #next', ['next']],
    ['a www address', 'www.example.org/a#frag', []],
    ['an autolink', '<https://host/#frag> <irc:net#chan>', []],
    ['a reference definition', '[ref]: /docs#install\n\n[ref] #kept', ['kept']],
  ])('an address is no tag: %s', (_, text, expected) => {
    expect(extractHashtags(text)).toEqual(expected)
  })

  it.each([
    // The title of a link is shown on hover: a tag written there stays one.
    ['a link title', '[x](/p#a "about #topic")', ['topic']],
    ['a tag in parentheses', 'a note (#tag) here', ['tag']],
    ['a fragment without a scheme', 'page#part', ['part']],
    ['"](" that opens no destination', 'odd ](#x y', ['x']],
    ['a scheme without "//"', 'see:#x', ['x']],
  ])('still a tag: %s', (_, text, expected) => {
    expect(extractHashtags(text)).toEqual(expected)
  })

  it.each([
    ['a highlight key', '---\nsource_highlight: paper.pdf#p5:A claim\n---\n\n> A claim #kept', ['kept']],
    ['a colour value', '---\ncolor: "#ff0000"\n---\nBody', []],
    ['a block without its closing line is text', '---\ncolor: #abc\nBody #b', ['abc', 'b']],
  ])('the front matter is data, not tags: %s', (_, text, expected) => {
    expect(extractHashtags(text)).toEqual(expected)
    expect(codeOnlyHashtags(text)).toEqual([])
  })

  it('stops after 50 occurrences, repeats counted', () => {
    expect(extractHashtags(`${'#same '.repeat(60)}#late`)).toEqual(['same'])
    expect(extractHashtags(`${'#same '.repeat(49)}#last #late`)).toEqual(['same', 'last'])
    // A skipped long tag does not count.
    expect(extractHashtags(`${`#${'y'.repeat(51)} `.repeat(60)}#found`)).toEqual(['found'])
  })

  it.each([
    ['a tag in code only', lines('#both `#both` `#code`', '```', '#fence', '```'), ['code', 'fence']],
    ['no code', '#a #b', []],
    ['beyond the limit of the outside scan', `${'#x '.repeat(60)}#late \`#late\` \`#code\``, ['code']],
    // A fragment outside code is no tag there, so the one in code is found in code only.
    ['a tag in code named like a fragment outside it', '`#part` and https://h/p#part', ['part']],
    ['an address in code', '`[x](#a)` and [y](#b)', []],
  ])('codeOnlyHashtags: %s', (_, text, expected) => {
    expect(codeOnlyHashtags(text)).toEqual(expected)
  })

  it('blanks fences to empty lines and spans to one space', () => {
    expect(blankOutCode(lines('a `x` b', '```', 'c', '```', 'd'))).toBe(lines('a   b', '', '', '', 'd'))
  })

  // The spans as a backtracking pattern finds them; the walk must agree on every text.
  const reference = (text: string) =>
    text.replace(/(?<!`)(`+)(?!`)((?:(?!\n[ \t\r]*\n)[\s\S])+?)(?<!`)\1(?!`)/g, ' ')

  it('agrees with the pattern on generated texts', () => {
    const alphabet = ['`', '`', '``', '```', 'a', '#t', ' ', '\n', '\n\n', '\n \n', '\r\n']
    let seed = 7
    const random = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32)
    for (let n = 0; n < 3000; n++) {
      const length = Math.floor(random() * 14)
      const text = Array.from({ length }, () => alphabet[Math.floor(random() * alphabet.length)]).join('')
      // No fence lines: the pattern knows spans only.
      if (/^ {0,3}(`{3,}|~{3,})/m.test(text)) continue
      expect(blankOutCode(text), JSON.stringify(text)).toBe(reference(text))
    }
  })

  it('walks a text of runs that never close in one pass', () => {
    // 1,400 runs of distinct lengths, about 1 MB: no run has a partner, so a backtracking pattern
    // scans to the end from every one of them.
    const text = Array.from({ length: 1400 }, (_, i) => `${'`'.repeat(i + 1)}#a${i} `).join('')
    const tags = extractHashtags(text)
    expect(tags).toHaveLength(50)
    expect(tags[49]).toBe('a49')
  })
})

describe('wikilinks', () => {
  it('extracts targets, aliases, texts and offsets in order', () => {
    expect(extractWikilinks('See [[ A ]] and [[b/C|the c]], not [[]] or [[x|]].')).toEqual([
      { target: 'A', alias: null, text: '[[ A ]]', index: 4 },
      { target: 'b/C', alias: 'the c', text: '[[b/C|the c]]', index: 16 },
    ])
    expect(wikilinkTargetSet('[[Alpha]] [[alpha|x]] [[BETA]]')).toEqual(new Set(['alpha', 'beta']))
  })

  it('hands out a fresh matcher each time', () => {
    const a = wikilinkPattern()
    a.exec('[[x]]')
    expect(a.lastIndex).toBe(5)
    expect(wikilinkPattern().lastIndex).toBe(0)
  })

  const node = (title: string, file_path: string | null = null) => ({ title, file_path })
  it.each([
    ['the whole target as a title, ignoring case', 'project plan', [node('x'), node('Project Plan')], 1],
    ['a title with a slash before a path', 'a/b', [node('b', '/v/a/b.md'), node('A/B')], 1],
    ['a path with ".md" added', 'notes/plan', [node('x', '/v/Notes/Plan.md')], 0],
    ['a path equal to the target', '/v/p.md', [node('x', '/v/P.md')], 0],
    ['the path rule before the name rule', 'work/plan', [node('Plan', '/v/home/Plan.md'), node('Plan', '/v/work/plan.md')], 1],
    ['the name of the last segment', 'somewhere/Plan', [node('x', '/v/y.md'), node('plan')], 1],
    ['backslash paths told apart by the folder', 'Work/Plan',
      [node('Plan', 'C:\\v\\Home\\Plan.md'), node('Plan', 'C:\\v\\Work\\Plan.md')], 1],
    ['the folder compared exactly', 'work/Plan', [node('Plan', 'C:\\v\\Home\\Plan.md'), node('Plan', 'C:\\v\\Work\\Plan.md')], 0],
    ['the first of several without a folder part', 'Plan', [node('Plan', 'C:\\a.md'), node('Plan', 'C:\\b.md')], 0],
    ['"&amp;" decoded', 'Tom &amp; Jerry', [node('Tom &amp; Jerry x'), node('Tom & Jerry')], 1],
    ['"&lt;" and "&gt;" decoded once', 'a &amp;lt; b', [node('a < b'), node('a &lt; b')], 1],
    ['nothing', 'Missing', [node('Other', '/v/Missing.txt')], -1],
  ])('%s', (_, target, nodes, index) => {
    expect(resolveWikilinkTarget(target, { nodes })).toBe(index === -1 ? undefined : nodes[index])
  })
})

describe('slugify', () => {
  it.each([
    ['Über Größe!', 'ueber-groesse'],
    ['***', ''],
    ['__a__b__', 'a__b__'],
    ['-x- -y-', 'x-y'],
    ['Hello,   World', 'hello-world'],
    ['é', ''],
    [`${'a'.repeat(49)} b`, 'a'.repeat(49)],
    ['x'.repeat(60), 'x'.repeat(50)],
  ])('%s -> %s', (text, slug) => {
    expect(slugify(text)).toBe(slug)
  })
})

describe('headingOutline', () => {
  it('lists the headings of the body outside fenced code', () => {
    const text = lines('---', '# not: a heading', '---', '# One', '##  Two  ', '#tag', '####### seven', '```',
      '# code', '```', '~~~', '## tilde code', '~~~', '###### Six\r', '#   ')
    expect(headingOutline(text)).toEqual([
      { level: 1, text: 'One' },
      { level: 2, text: 'Two' },
      { level: 6, text: 'Six' },
    ])
  })
})

describe('workspace names', () => {
  it.each([
    ['  <b>Research</b>  ', 'Research'],
    ['Tom & Jerry', 'Tom & Jerry'],
    ['a < b', 'a < b'],
    ['<scr<b>ipt>x', 'x'],
    ['Line\nbreak\u0000\u007f', 'Linebreak'],
    ['x'.repeat(150), 'x'.repeat(100)],
    [`${'😀'.repeat(101)}`, '😀'.repeat(100)],
    ['    ', 'Untitled Workspace'],
    ['<i></i>', 'Untitled Workspace'],
    [' <b> </b> ', 'Untitled Workspace'],
  ])('%j -> %j', (name, cleaned) => {
    expect(sanitizeWorkspaceName(name)).toBe(cleaned)
  })

  it('caches the five fields of a workspace', () => {
    expect(
      toCachedWorkspace({
        id: 'w', name: 'W', color: '#fff', vault_path: '/v', sync_enabled: true, created_at: 1, updated_at: 2,
      }),
    ).toEqual({ id: 'w', name: 'W', created_at: 1, vault_path: '/v', sync_enabled: true })
  })
})
