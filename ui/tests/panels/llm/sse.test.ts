import { describe, expect, it } from 'vitest'
import { createSseAccumulator, describeHttpStatus, extractErrorMessage } from '../../../src/panels/llm/sse'

const content = (text: string) => JSON.stringify({ choices: [{ delta: { content: text } }] })
const fragment = (call: Record<string, unknown>) => JSON.stringify({ choices: [{ delta: { tool_calls: [call] } }] })

function read(chunks: string[]) {
  const acc = createSseAccumulator()
  for (const chunk of chunks) acc.push(chunk)
  acc.flush()
  return { text: acc.text(), toolCalls: acc.toolCalls(), done: acc.done(), error: acc.error() }
}

describe('createSseAccumulator', () => {
  it.each([
    ['content pieces joined, the end marker seen', `data: ${content('Hel')}\n\ndata: ${content('lo')}\n\ndata: [DONE]\n\n`, { text: 'Hello', done: true }],
    ['no end marker', `data: ${content('Hi')}\n\n`, { text: 'Hi', done: false }],
    ['CR LF, CR and LF boundaries', `data: ${content('a')}\r\n\r\ndata: ${content('b')}\r\rdata: ${content('c')}\n\n`, { text: 'abc' }],
    ['comments, event names, ids and retry hints change nothing', `: keep-alive\n\nevent: message\nid: 7\nretry: 10\ndata: ${content('x')}\n: note\n\n`, { text: 'x' }],
    ['two data lines of one event are two payloads', `data: ${content('a')}\ndata: ${content('b')}\n\n`, { text: 'ab' }],
    ['"data:" without a blank, and payloads that are empty or not JSON', `data:${content('a')}\n\ndata:\n\ndata: {oops\n\ndata: 42\n\n`, { text: 'a' }],
    ['a last event without its blank line is read by flush', `data: ${content('a')}\n\ndata: ${content('b')}`, { text: 'ab' }],
    ['white space left over is not an event', `data: ${content('a')}\n\n \r\n`, { text: 'a' }],
    ['empty content and choices without a delta', `data: {"choices":[{"delta":{"content":""}},{"index":1},{"delta":{}}]}\n\n`, { text: '' }],
    ['reading goes on after the end marker', `data: [DONE]\n\ndata: ${content('late')}\n\n`, { text: 'late', done: true }],
  ])('%s', (_name, stream, expected) => {
    expect(read([stream])).toMatchObject(expected)
  })

  it.each([
    ['a text error', '{"error":"boom"}', 'boom'],
    ['an error object with its message', '{"error":{"message":"overloaded","type":"x"}}', 'overloaded'],
    ['an error object without a message', '{"error":{"code":5}}', 'stream error'],
    ['a later error replaces an earlier one', '{"error":"first"}\n\ndata: {"error":"second"}', 'second'],
  ])('error payloads: %s', (_name, payload, expected) => {
    expect(read([`data: ${payload}\n\n`]).error).toBe(expected)
  })

  it('reads no content of an error payload, but goes on after it', () => {
    const stream = `data: {"error":"boom","choices":[{"delta":{"content":"no"}}]}\n\ndata: ${content('yes')}\n\n`
    expect(read([stream])).toMatchObject({ text: 'yes', error: 'boom' })
  })

  it('merges tool-call fragments by index and gives the named calls in index order', () => {
    const stream = [
      fragment({ index: 1, id: 'call_b', function: { name: 'crea', arguments: '{"ti' } }),
      fragment({ index: 1, function: { name: 'te_node', arguments: 'tle":"A"}' } }),
      fragment({ function: { name: 'done' } }), // no index: 0
      fragment({ index: 0, id: '', function: { arguments: '' } }), // empty id and pieces change nothing
      fragment({ index: 2, id: 'call_c', function: { arguments: '{}' } }), // never named
      fragment({ index: 0, id: 'call_a' }),
    ]
      .map((p) => `data: ${p}\n\n`)
      .join('')
    expect(read([stream]).toolCalls).toEqual([
      { index: 0, id: 'call_a', type: 'function', function: { name: 'done', arguments: '' } },
      { index: 1, id: 'call_b', type: 'function', function: { name: 'create_node', arguments: '{"title":"A"}' } },
    ])
  })

  it('gives the calls in index order, not in arrival order', () => {
    const stream = [fragment({ index: 3, function: { name: 'c' } }), fragment({ index: 1, function: { name: 'a' } })]
      .map((p) => `data: ${p}\n\n`)
      .join('')
    expect(read([stream]).toolCalls.map((c) => c.function.name)).toEqual(['a', 'c'])
  })

  // Every kind of event and boundary, text in two scripts, a call in pieces and an error.
  const fixture = [
    ': hello\r\n\r\n',
    `event: message\r\ndata: ${content('Grüße, ')}\r\n\r\n`,
    `data: ${content('мир ')}\rdata: ${content('🙂')}\r\r`,
    `data: ${fragment({ index: 1, id: 'call_1', function: { name: 'add_', arguments: '{"a":' } })}\n\n`,
    `data: ${fragment({ index: 1, function: { name: 'tag', arguments: '1}' } })}\n\n`,
    'data: {"error":{"message":"late warning"}}\n\n',
    `data: ${content('!')}\n\n`,
    'data: [DONE]\n\n',
  ].join('')
  const expected = read([fixture])

  it('the fixture reads as intended', () => {
    expect(expected).toEqual({
      text: 'Grüße, мир 🙂!',
      toolCalls: [{ index: 1, id: 'call_1', type: 'function', function: { name: 'add_tag', arguments: '{"a":1}' } }],
      done: true,
      error: 'late warning',
    })
  })

  it('gives the same result cut in two at every position', () => {
    for (let i = 1; i < fixture.length; i++) {
      expect(read([fixture.slice(0, i), fixture.slice(i)]), `cut at ${i}`).toEqual(expected)
    }
  })

  it('gives the same result one character at a time', () => {
    expect(read(Array.from(fixture))).toEqual(expected)
  })

  it('reads every event as soon as its boundary arrives', () => {
    const acc = createSseAccumulator()
    acc.push(`data: ${content('a')}\r\n\r`)
    expect(acc.text()).toBe('')
    acc.push('\n')
    expect(acc.text()).toBe('a')
    acc.push(`data: ${content('b')}\r`)
    expect(acc.text()).toBe('a')
    acc.push('\r')
    expect(acc.text()).toBe('ab')
  })
})

describe('extractErrorMessage', () => {
  it.each([
    ['', undefined],
    [' \n ', undefined],
    ['{"error":{"message":"bad key"},"message":"m"}', 'bad key'],
    ['{"error":{"message":""},"message":"m"}', 'm'],
    ['{"detail":"x"}', 'x'],
    ['{"error":"boom"}', '{"error":"boom"}'],
    ['{"code":1}', '{"code":1}'],
    ['[1]', '[1]'],
    ['"text"', '"text"'],
    ['{}', undefined],
    ['[]', undefined],
    ['""', undefined],
    ['null', undefined],
    ['12', undefined],
    ['<html>Bad Gateway</html>', '<html>Bad Gateway</html>'],
    ['x'.repeat(400), 'x'.repeat(300)],
  ])('%j gives %j', (body, expected) => {
    expect(extractErrorMessage(body)).toBe(expected)
  })
})

describe('describeHttpStatus', () => {
  it.each([
    [504, 'the gateway timed out waiting for the model'],
    [502, 'the gateway could not reach the model'],
    [503, 'the provider is unavailable'],
    [429, 'the provider is rate limiting this key'],
    [401, 'the provider rejected the credentials'],
    [403, 'the provider rejected the credentials'],
    [500, 'the provider sent no message'],
    [418, 'the provider sent no message'],
  ])('%i: %s', (status, reason) => {
    expect(describeHttpStatus(status)).toBe(reason)
  })
})
