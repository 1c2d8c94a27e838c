// A language model on 127.0.0.1 that speaks the local model server's generate call. Each request
// is answered either at once from a script, or piece by piece by the test, which then decides when
// every streamed line goes out.

import { createServer, type ServerResponse } from 'node:http'
import { listenOnLoopback } from '../llm/loopback'

export interface ModelRequest {
  prompt: string
  system: string | undefined
  stream: boolean
  /** Streams one line carrying `piece` as the next part of the answer. */
  write(piece: string): void
  /** Ends the answer. */
  end(): void
}

/** What the script gives for the n-th request (from 0): the answer's pieces, or a failing status. */
export type Script = (prompt: string, n: number) => string[] | { status: number; body?: string }

export interface ModelServer {
  /** The origin, without a trailing slash. */
  readonly url: string
  readonly requests: ModelRequest[]
  /** Scripted answers; without a script every request waits for the test. */
  script: Script | null
  /** Resolves with the request numbered `n` (from 0) once it has arrived. */
  request(n: number): Promise<ModelRequest>
  close(): Promise<void>
}

export async function startModelServer(script: Script | null = null): Promise<ModelServer> {
  const requests: ModelRequest[] = []
  const waiting = new Map<number, (request: ModelRequest) => void>()
  const self: Pick<ModelServer, 'script'> = { script }

  const streamTo = (res: ServerResponse) => ({
    write(piece: string) {
      res.write(`${JSON.stringify({ response: piece, done: false })}\n`)
    },
    end() {
      res.end(`${JSON.stringify({ response: '', done: true })}\n`)
    },
  })

  const server = createServer((req, res) => {
    const parts: Buffer[] = []
    req.on('data', (part: Buffer) => parts.push(part))
    req.on('end', () => {
      if (req.method !== 'POST' || req.url !== '/api/generate') {
        res.writeHead(404).end()
        return
      }
      const body = JSON.parse(Buffer.concat(parts).toString('utf8')) as { prompt: string; system?: string; stream: boolean }
      const n = requests.length
      const answer = self.script?.(body.prompt, n)
      if (answer && !Array.isArray(answer)) {
        requests.push({ prompt: body.prompt, system: body.system, stream: body.stream, write() {}, end() {} })
        res.writeHead(answer.status, { 'content-type': 'application/json' }).end(answer.body ?? '')
        return
      }
      res.writeHead(200, { 'content-type': 'application/x-ndjson' })
      res.flushHeaders()
      const request: ModelRequest = { prompt: body.prompt, system: body.system, stream: body.stream, ...streamTo(res) }
      requests.push(request)
      if (answer) {
        for (const piece of answer) request.write(piece)
        request.end()
      }
      waiting.get(n)?.(request)
      waiting.delete(n)
    })
  })
  const listening = await listenOnLoopback(server)

  return Object.assign(self, {
    url: listening.url,
    requests,
    request(n: number) {
      const arrived = requests[n]
      if (arrived) return Promise.resolve(arrived)
      return new Promise<ModelRequest>((resolve) => waiting.set(n, resolve))
    },
    // An answer the test left open holds its socket: this closes those too.
    close: listening.close,
  })
}
