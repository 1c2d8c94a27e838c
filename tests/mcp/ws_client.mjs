// A scripted WebSocket client for the bridge's tests, on npm `ws` as an outside assistant uses it.
// Usage: node ws_client.mjs <url> [origin]. Reads one JSON command a line on stdin:
//   {"text": "..."}  {"binary": "..."}  {"ping": "..."}  {"close": true}  {"drop": true}
// and writes one JSON line per thing that happens:
//   {"open": true, "extensions": "...", "protocol": "..."}  {"text": "..."}  {"pong": "..."}
//   {"closed": code, "reason": "..."}  {"error": "..."}  {"status": 403, "body": "..."}
import { createRequire } from 'node:module'
import { createInterface } from 'node:readline'

const require = createRequire(new URL('../../e2e/package.json', import.meta.url))
const WebSocket = require('ws')

const [url, origin] = process.argv.slice(2)
const out = (event) => process.stdout.write(JSON.stringify(event) + '\n')
const options = origin === undefined ? {} : { origin }
const ws = new WebSocket(url, options)

ws.on('open', () => out({ open: true, extensions: ws.extensions, protocol: ws.protocol }))
ws.on('message', (data, isBinary) => out(isBinary ? { binary: data.toString() } : { text: data.toString() }))
ws.on('pong', (data) => out({ pong: data.toString() }))
ws.on('close', (code, reason) => {
  out({ closed: code, reason: reason.toString() })
  process.exit(0)
})
ws.on('error', (e) => out({ error: e.message }))
ws.on('unexpected-response', (_req, res) => {
  let body = ''
  res.on('data', (chunk) => (body += chunk))
  res.on('end', () => {
    out({ status: res.statusCode, body })
    process.exit(0)
  })
})

// Commands that arrive before the handshake has finished wait for it.
const waiting = []
ws.on('open', () => waiting.splice(0).forEach(run))
createInterface({ input: process.stdin }).on('line', (line) => {
  if (ws.readyState === WebSocket.CONNECTING) waiting.push(line)
  else run(line)
})

function run(line) {
  const cmd = JSON.parse(line)
  if ('text' in cmd) ws.send(cmd.text)
  else if ('binary' in cmd) ws.send(Buffer.from(cmd.binary), { binary: true })
  else if ('ping' in cmd) ws.ping(cmd.ping)
  else if ('close' in cmd) ws.close()
  else if ('drop' in cmd) {
    ws._socket.destroy()
    process.exit(0)
  }
}
