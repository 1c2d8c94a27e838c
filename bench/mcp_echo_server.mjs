// The floor of the bridge benchmark: a plain `ws` server on loopback that answers each request
// with the bridge's own pending reply for its id. Prints its port, then serves until stdin closes.
import { createRequire } from 'node:module'

const require = createRequire(new URL('../e2e/package.json', import.meta.url))
const { WebSocketServer } = require('ws')

const server = new WebSocketServer({ host: '127.0.0.1', port: 0, perMessageDeflate: false })
server.on('listening', () => process.stdout.write(`${server.address().port}\n`))
server.on('connection', (ws) => {
  ws.on('message', (data) => {
    const request = JSON.parse(data.toString())
    ws.send(JSON.stringify({ jsonrpc: '2.0', id: request.id ?? null, result: { status: 'pending_approval' } }))
  })
})
process.stdin.on('end', () => process.exit(0))
process.stdin.resume()
