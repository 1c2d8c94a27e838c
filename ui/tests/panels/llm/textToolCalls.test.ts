import { describe, expect, it } from 'vitest'
import {
  STRING_MARKER as S,
  TOOL_CALL_CLOSE as CLOSE,
  TOOL_CALL_OPEN as OPEN,
  escapeRegExp,
  hasMarkerToolCall,
  markerArgsToJson,
  normalizeStreamedToolCalls,
  normalizeToolCalls,
  parseMarkerToolCalls,
  parseTextToolCalls,
  stripChannelTokens,
} from '../../../src/panels/llm/textToolCalls'

const call = (n: number, name: string, args: string) => ({
  id: `call_${n}`,
  type: 'function',
  function: { name, arguments: args },
})

describe('parseTextToolCalls', () => {
  it.each<[string, string, ReturnType<typeof call>[]]>([
    [
      'nested arguments followed by a token',
      '<|channel|>commentary to=create_node <|constrain|>json<|message|>{"title":"A","meta":{"x":1}}<|call|>',
      [call(0, 'create_node', '{"title":"A","meta":{"x":1}}')],
    ],
    ['arguments at the very end, white space before it', 'to=functions.search_nodes {"q": "a"}  \n', [call(0, 'functions', '{"q": "a"}')]],
    ['a closing brace followed by ordinary words', 'to=create_node {"title":"A"} and then more', []],
    [
      'the first of two invalid: the second is call_0',
      'to=a {"x": nope}<|call|> to=b {"y":2}<|call|>',
      [call(0, 'b', '{"y":2}')],
    ],
    [
      'a "to=" call wins over a JSON-object call',
      '{"name": "other", "arguments": {"k": 1}} to=create_node {"title":"A"}',
      [call(0, 'create_node', '{"title":"A"}')],
    ],
    [
      'an invalid "to=" call lets the JSON-object form be read',
      'to=create_node {"title": oops} {"name": "other", "arguments": {"k": 1}}',
      [call(0, 'other', '{"k": 1}')],
    ],
    [
      'JSON objects in text order, arguments kept as written',
      'First {"name":"a","arguments":{ "x" : 1 }} then { "id": 3, "name" : "b", "arguments" : {}, "more": true }',
      [call(0, 'a', '{ "x" : 1 }'), call(1, 'b', '{}')],
    ],
    ['arguments key before the name key', '{"arguments": {"k": 1}, "name": "other"}', []],
    ['arguments holding an object', '{"name": "other", "arguments": {"k": {"j": 1}}}', []],
    ['a tool name that is no plain word', '{"name": "a-b", "arguments": {}}', []],
    ['no call at all', 'Just an answer with {braces}.', []],
  ])('%s', (_label, text, expected) => {
    expect(parseTextToolCalls(text)).toEqual(expected)
  })
})

describe('normalizeToolCalls', () => {
  it('numbers only the named calls, whatever ids came, and writes object arguments as text', () => {
    expect(
      normalizeToolCalls([
        { id: 'x', function: { name: 'a', arguments: { n: 1 } } },
        { function: { name: '', arguments: {} } },
        { function: { name: 'b', arguments: '{"raw": true}' } },
        { function: { name: 'c' } },
        {},
      ]),
    ).toEqual([call(0, 'a', '{"n":1}'), call(1, 'b', '{"raw": true}'), call(2, 'c', '{}')])
  })
})

describe('normalizeStreamedToolCalls', () => {
  it('keeps the ids, drops unnamed calls, gives empty arguments "{}" and an id-less call its index', () => {
    expect(
      normalizeStreamedToolCalls([
        { id: 'srv_1', index: 0, function: { name: 'a', arguments: '{"x":1}' } },
        { id: 'srv_2', index: 1, function: { name: '', arguments: '{}' } },
        { id: '', index: 2, function: { name: 'b', arguments: '' } },
      ]),
    ).toEqual([
      { id: 'srv_1', type: 'function', function: { name: 'a', arguments: '{"x":1}' } },
      { id: 'call_2', type: 'function', function: { name: 'b', arguments: '{}' } },
    ])
  })
})

describe('stripChannelTokens', () => {
  it.each<[string | undefined | null, string]>([
    [undefined, ''],
    [null, ''],
    ['', ''],
    ['  plain text \n', 'plain text'],
    ['<|channel|>final<|message|>Done.<|end|>', 'Done.'],
    ['<|channel|>commentary to=create_node<|constrain|>json<|message|>{"a":1}', 'json{"a":1}'],
    // The channel token takes its line breaks with it, up to the end when no token follows.
    ['Before <|channel|>analysis\nthinking aloud\n', 'Before'],
    ['keep <|call|> and <|start|>', 'keep <|call|> and <|start|>'],
  ])('%j', (text, expected) => {
    expect(stripChannelTokens(text)).toBe(expected)
  })
})

describe('markerArgsToJson', () => {
  it.each<[string, string | undefined]>([
    [`title:${S}Paris${S},x:100`, '{"title":"Paris","x":100}'],
    [` title : ${S}a${S} , nested: {inner: 1}`, '{ "title": "a" , "nested": {"inner": 1}}'],
    // The text between markers is a value, however it looks: no key quoting inside it.
    [`text:${S}a, b: c "q"\nline${S}`, '{"text":"a, b: c \\"q\\"\\nline"}'],
    [`"title":${S}Paris${S}`, '{"title":"Paris"}'],
    [`title:${S}lone`, undefined],
    ['', '{}'],
  ])('%j', (text, expected) => {
    expect(markerArgsToJson(text)).toBe(expected)
  })

  it('a placeholder cannot be mistaken for text that looks like one', () => {
    const text = `a:${S}x${S},b:"\uE0000\uE000"`
    expect(JSON.parse(markerArgsToJson(text)!)).toEqual({ a: 'x', b: '\uE0000\uE000' })
  })
})

describe('parseMarkerToolCalls', () => {
  it.each<[string, string, { name: string; args: Record<string, unknown> }[]]>([
    [
      'bare keys and quoted keys read the same',
      `${OPEN}call:create_node(title:${S}Paris${S},x:100)${CLOSE} ${OPEN} call:create_node("title":${S}Paris${S},"x":100) ${CLOSE}`,
      [
        { name: 'create_node', args: { title: 'Paris', x: 100 } },
        { name: 'create_node', args: { title: 'Paris', x: 100 } },
      ],
    ],
    [
      'a quote and a line break inside a string arrive unchanged',
      `${OPEN}call:edit(content:${S}He said "hi"\nand (left)${S})${CLOSE}`,
      [{ name: 'edit', args: { content: 'He said "hi"\nand (left)' } }],
    ],
    ['a lone string marker is passed over', `${OPEN}call:edit(content:${S}open)${CLOSE}`, []],
    ['arguments that are no JSON', `${OPEN}call:edit(a: b c)${CLOSE}`, []],
    [
      'two calls in text order, the broken one between skipped',
      `${OPEN}call:a(n:1)${CLOSE} text ${OPEN}call:b(n:)${CLOSE} ${OPEN}call:c(n:3)${CLOSE}`,
      [
        { name: 'a', args: { n: 1 } },
        { name: 'c', args: { n: 3 } },
      ],
    ],
    ['no opening marker', 'call:a(n:1)', []],
  ])('%s', (_label, text, expected) => {
    expect(parseMarkerToolCalls(text)).toEqual(expected)
  })

  it('reads the same text again from its start', () => {
    const text = `${OPEN}call:a(n:1)${CLOSE}`
    expect(parseMarkerToolCalls(text)).toEqual([{ name: 'a', args: { n: 1 } }])
    expect(parseMarkerToolCalls(text)).toEqual([{ name: 'a', args: { n: 1 } }])
  })

  it('hasMarkerToolCall reports an opening marker even when nothing can be read', () => {
    const broken = `${OPEN}call:edit(content:${S}open)${CLOSE}`
    expect(parseMarkerToolCalls(broken)).toEqual([])
    expect(hasMarkerToolCall(broken)).toBe(true)
    expect(hasMarkerToolCall('no call here')).toBe(false)
  })
})

describe('escapeRegExp', () => {
  it('makes every marker match only itself', () => {
    for (const literal of [OPEN, CLOSE, S, 'a.b*c+d?e^f$g{h}i(j)k|l[m]n\\o']) {
      const pattern = new RegExp(`^${escapeRegExp(literal)}$`)
      expect(pattern.test(literal)).toBe(true)
      expect(pattern.test(`${literal}x`)).toBe(false)
    }
  })
})
