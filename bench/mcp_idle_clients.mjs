// Opens <count> idle `ws` connections to 127.0.0.1:<port>, prints "ready", and holds them until
// stdin closes.
import { createRequire } from 'node:module'

const require = createRequire(new URL('../e2e/package.json', import.meta.url))
const WebSocket = require('ws')

const [port, count] = process.argv.slice(2).map(Number)
const clients = []
let open = 0
for (let i = 0; i < count; i++) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/`)
  ws.on('open', () => {
    if (++open === count) process.stdout.write('ready\n')
  })
  ws.on('error', (e) => process.stdout.write(`error ${e.message}\n`))
  clients.push(ws)
}
process.stdin.on('end', () => process.exit(0))
process.stdin.resume()
