// A chat-completions server of the test's own on the loopback, for the suites that drive the
// assistant through the real relay: it names one model, streams each reply as server-sent events
// and leaves what to answer to the suite.
import { createServer } from 'node:http'
import { reloadPage } from './harness.js'

export const CHAT_MODEL = 'fake-model'

/** One streamed reply: text, one tool call (its id `call-{name}` unless given), or both. */
export function streamedReply({ text, call }) {
  const chunks = []
  if (text) chunks.push({ choices: [{ index: 0, delta: { content: text } }] })
  if (call) {
    const toolCall = {
      index: 0,
      id: call.id ?? `call-${call.name}`,
      type: 'function',
      function: { name: call.name, arguments: JSON.stringify(call.args) },
    }
    chunks.push({ choices: [{ index: 0, delta: { tool_calls: [toolCall] } }] })
  }
  return chunks.map((c) => `data: ${JSON.stringify(c)}\n\n`).join('') + 'data: [DONE]\n\n'
}

/**
 * Starts the server; `answer(body, res)` gets each chat request's parsed body and returns the reply
 * to stream, or nothing once it has taken the response to answer later.
 */
export function startChatServer(answer) {
  const server = createServer((req, res) => {
    let text = ''
    req.on('data', (d) => (text += d))
    req.on('end', () => {
      if (req.method === 'GET' && req.url === '/models') {
        res.writeHead(200, { 'content-type': 'application/json' })
        return res.end(JSON.stringify({ data: [{ id: CHAT_MODEL }] }))
      }
      if (req.method !== 'POST' || req.url !== '/chat/completions') {
        res.writeHead(404)
        return res.end()
      }
      res.writeHead(200, { 'content-type': 'text/event-stream' })
      const reply = answer(JSON.parse(text), res)
      if (reply) res.end(streamedReply(reply))
    })
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, port: server.address().port })))
}

/** Reloads the page with the OpenAI-compatible provider pointed at the server on `port`. */
export function reloadWithChatServer(driver, port, extraScript = '') {
  const configs = JSON.stringify({ 'openai-compatible': { baseUrl: `http://127.0.0.1:${port}`, model: CHAT_MODEL } })
  return reloadPage(
    driver,
    `localStorage.setItem('kavex_llm_provider', 'openai-compatible');
     localStorage.setItem('kavex_llm_provider_configs', ${JSON.stringify(configs)});${extraScript}`,
  )
}
