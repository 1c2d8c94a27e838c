// The language-model providers' hot paths, each against a floor measured in the same run:
//   events    the event-stream accumulator over 5 MB of content and tool-call deltas pushed in
//             64 KiB, 7-byte and 1-byte chunks, against one pass over the whole text that splits
//             it at the blank lines, parses every payload and joins the deltas; and 10 MB in 1-byte
//             chunks against the 5 MB time (the cost must grow with the input, not faster)
//   ndjson    the local server's stream of 20,000 pieces read with progress, against a decoder,
//             line splitting, a parse of every line and the text appended and handed to a no-op
//   queue     1,000 requests one after another through the request queue on a provider that
//             answers at once, against the same 1,000 provider calls awaited in turn
// Medians of several rounds; ratios only, nothing fails on a timing.
import { afterAll, it, vi } from 'vitest'
import { createSseAccumulator } from '../src/panels/llm/sse'
import { OllamaProvider } from '../src/panels/llm/ollama'
import type { LLMProvider } from '../src/panels/llm/contract'
import { ProviderRegistry } from '../src/panels/llm/providerRegistry'
import { LlmRequestQueue } from '../src/panels/LlmQueue'

const rounds = Number(process.env.KAVEX_PROVIDERS_BENCH_ROUNDS ?? 5)
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!
const time = (run: () => unknown) => {
  const start = performance.now()
  run()
  return performance.now() - start
}
async function timeAsync(run: () => Promise<unknown>): Promise<number> {
  const start = performance.now()
  await run()
  return performance.now() - start
}
const ms = (v: number) => `${v.toFixed(1)} ms`
const ratio = (ours: number, floor: number, goal?: number) =>
  `${(ours / floor).toFixed(2)}x${goal === undefined ? '' : ` (goal <= ${goal}x) ${ours / floor <= goal ? 'met' : 'NOT met'}`}`

// ---- events ----------------------------------------------------------------------------------
/** Chat-completion events of about `bytes`: content deltas with a tool call in pieces now and then. */
function eventStream(bytes: number): string {
  const parts: string[] = []
  let size = 0
  for (let i = 0; size < bytes; i++) {
    const delta =
      i % 10 === 9
        ? { tool_calls: [{ index: i % 3, ...(i % 30 === 9 ? { id: `call_${i}`, function: { name: 'create_node', arguments: '' } } : { function: { arguments: `{"t":"part ${i}"` } }) }] }
        : { content: `word ${i} of the answer, ` }
    const event = `data: ${JSON.stringify({ choices: [{ index: 0, delta }] })}\n\n`
    parts.push(event)
    size += event.length
  }
  parts.push('data: [DONE]\n\n')
  return parts.join('')
}

function accumulate(text: string, chunk: number): number {
  const acc = createSseAccumulator()
  for (let at = 0; at < text.length; at += chunk) acc.push(text.slice(at, at + chunk))
  acc.flush()
  return acc.text().length + acc.toolCalls().length
}

function floorPass(text: string): number {
  let content = ''
  const args = new Map<number, string>()
  for (const event of text.split('\n\n')) {
    if (!event.startsWith('data: ')) continue
    const payload = event.slice(6)
    if (payload === '[DONE]') break
    const delta = JSON.parse(payload).choices[0].delta
    if (delta.content) content += delta.content
    for (const call of delta.tool_calls ?? []) args.set(call.index, (args.get(call.index) ?? '') + (call.function?.arguments ?? ''))
  }
  return content.length + args.size
}

// ---- ndjson ----------------------------------------------------------------------------------
const PIECES = 20_000
const ndjson = new TextEncoder().encode(
  Array.from({ length: PIECES }, (_, i) => JSON.stringify({ model: 'm', response: `tok${i} ü `, done: false })).join('\n') +
    '\n' + JSON.stringify({ model: 'm', response: '', done: true }) + '\n',
)
const NDJSON_CHUNK = 16 * 1024
const ndjsonBody = () =>
  new ReadableStream<Uint8Array>({
    start(controller) {
      for (let at = 0; at < ndjson.length; at += NDJSON_CHUNK) controller.enqueue(ndjson.subarray(at, at + NDJSON_CHUNK))
      controller.close()
    },
  })

async function ndjsonFloor(): Promise<number> {
  const reader = ndjsonBody().getReader()
  const decoder = new TextDecoder()
  let pending = ''
  let text = ''
  const noop = (_: string) => {}
  for (;;) {
    const { done, value } = await reader.read()
    if (done) break
    pending += decoder.decode(value, { stream: true })
    const lines = pending.split('\n')
    pending = lines.pop()!
    for (const line of lines) {
      if (line === '') continue
      text += JSON.parse(line).response
      noop(text)
    }
  }
  return text.length
}

afterAll(() => vi.unstubAllGlobals())

it('providers', async () => {
  const five = eventStream(5 * 1024 * 1024)
  const ten = eventStream(10 * 1024 * 1024)
  // Warm both paths.
  accumulate(five, 65536)
  floorPass(five)
  const floor = median(Array.from({ length: rounds }, () => time(() => floorPass(five))))
  const lines = [`events, ${(five.length / 1048576).toFixed(1)} MB (${rounds} rounds): floor median ${ms(floor)}`]
  let oneByteFive = 0
  for (const [label, chunk, goal] of [['64 KiB chunks', 65536, 3], ['7-byte chunks', 7, undefined], ['1-byte chunks', 1, undefined]] as const) {
    const t = median(Array.from({ length: label.startsWith('1-') ? Math.min(rounds, 3) : rounds }, () => time(() => accumulate(five, chunk))))
    if (chunk === 1) oneByteFive = t
    lines.push(`  ${label}: median ${ms(t)}, ratio ${ratio(t, floor, goal)}`)
  }
  const oneByteTen = median(Array.from({ length: Math.min(rounds, 3) }, () => time(() => accumulate(ten, 1))))
  lines.push(`  10 MB in 1-byte chunks: median ${ms(oneByteTen)}, ${ratio(oneByteTen, oneByteFive, 2.2)} the 5 MB time`)

  // The provider reads the body of the page's fetch; the fetch answers the same bytes at once.
  vi.stubGlobal('fetch', async () => new Response(ndjsonBody(), { status: 200, headers: { 'Content-Type': 'application/x-ndjson' } }))
  const provider = new OllamaProvider()
  const generate = () => provider.generate({ prompt: 'p', onProgress: () => {} })
  await generate()
  await ndjsonFloor()
  const ndOurs: number[] = []
  const ndFloor: number[] = []
  for (let r = 0; r < rounds; r++) {
    ndOurs.push(await timeAsync(generate))
    ndFloor.push(await timeAsync(ndjsonFloor))
  }
  lines.push(
    `ndjson, ${PIECES} pieces in ${NDJSON_CHUNK / 1024} KiB reads: floor median ${ms(median(ndFloor))}, ours ${ms(median(ndOurs))}, ratio ${ratio(median(ndOurs), median(ndFloor))}`,
  )
  vi.unstubAllGlobals()

  // A provider that answers at once: what is left is the queue's own work per request.
  const instant: LLMProvider = Object.assign(Object.create(new OllamaProvider()) as LLMProvider, {
    id: 'instant',
    generate: async (request: { prompt: string }) => ({ content: request.prompt }),
  })
  const registry = new ProviderRegistry()
  registry.register(instant)
  registry.setActiveProvider('instant')
  const queue = new LlmRequestQueue({ registry })
  const REQUESTS = 1000
  const throughQueue = async () => {
    for (let i = 0; i < REQUESTS; i++) await queue.generate(`p${i}`)
  }
  const direct = async () => {
    for (let i = 0; i < REQUESTS; i++) await instant.generate({ prompt: `p${i}` })
  }
  await throughQueue()
  await direct()
  const qOurs: number[] = []
  const qFloor: number[] = []
  for (let r = 0; r < rounds; r++) {
    qOurs.push(await timeAsync(throughQueue))
    qFloor.push(await timeAsync(direct))
  }
  lines.push(
    `queue, ${REQUESTS} requests one after another: floor median ${ms(median(qFloor))}, ours ${ms(median(qOurs))}, ratio ${ratio(median(qOurs), median(qFloor))}`,
  )

  console.info(lines.join('\n'))
})
