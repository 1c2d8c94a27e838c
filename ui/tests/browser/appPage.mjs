// For the checks whose page reaches a scripted service itself: the service on 127.0.0.1, and the
// application built as it ships, from its own page with a set-up module run before its entry (the
// fake native is in place before the application starts), kept in memory and served from
// 127.0.0.1 under the rig's policy with the service's origin added to connect-src, as the
// application's lists the public service.
import { createServer } from 'node:http'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'vite'

const here = dirname(fileURLToPath(import.meta.url))
const uiRoot = join(here, '..', '..')
const APP_ENTRY = '<script type="module" src="/src/main.ts"></script>'

const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' }

/** Puts `server` on a free 127.0.0.1 port: its origin, and a close that waits for it to end. */
async function listenOnLoopback(server) {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) }
}

/**
 * A scripted JSON service: `answer(path)` gives `{ status, body }` for each percent-decoded path
 * (200 and `{ error: 'unknown' }` where left out); `asked` lists the paths in the order they came.
 */
export async function startJsonService(answer) {
  const asked = []
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname)
    asked.push(path)
    const { status = 200, body = { error: 'unknown' } } = answer(path)
    // The page is served from another port: the answers must be readable across origins.
    res.writeHead(status, { 'content-type': 'application/json', 'access-control-allow-origin': '*' })
    res.end(JSON.stringify(body))
  })
  return { ...(await listenOnLoopback(server)), asked }
}

/** The page's files by path under `/${name}/`, with `setup` (a path from ui/) run first. */
async function bundleAppPage(name, setup) {
  const result = await build({
    configFile: join(uiRoot, 'vite.config.ts'),
    root: uiRoot,
    base: `/${name}/`,
    logLevel: 'silent',
    plugins: [{
      name: 'kavex-test-setup',
      transformIndexHtml: {
        order: 'pre',
        handler(html) {
          if (!html.includes(APP_ENTRY)) throw new Error(`index.html no longer has ${APP_ENTRY}`)
          // Module scripts run in order, and the build joins them in that order.
          return html.replace(APP_ENTRY, `<script type="module" src="${setup}"></script>${APP_ENTRY}`)
        },
      },
    }],
    build: { write: false, emptyOutDir: false, outDir: join(here, '.out', `${name}-page`), rollupOptions: { input: join(uiRoot, 'index.html') } },
  })
  const files = new Map()
  for (const file of (Array.isArray(result) ? result : [result])[0].output) {
    files.set(`/${name}/${file.fileName}`, file.type === 'chunk' ? file.code : file.source)
  }
  return files
}

/**
 * Builds the page and serves it under `csp` with `origin` added to connect-src; `url` is the
 * page's address.
 */
export async function serveAppPage({ name, setup, csp, origin }) {
  if (!csp.includes("connect-src 'self'")) throw new Error("the rig's policy has no connect-src 'self' to add the fake to")
  const files = await bundleAppPage(name, setup)
  const pageCsp = csp.replace("connect-src 'self'", `connect-src 'self' ${origin}`)
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname
    const body = files.get(path)
    if (body === undefined) {
      res.writeHead(404)
      res.end()
      return
    }
    const type = types[path.slice(path.lastIndexOf('.'))] ?? 'application/octet-stream'
    res.writeHead(200, type.startsWith('text/html') ? { 'content-type': type, 'content-security-policy': pageCsp } : { 'content-type': type })
    res.end(body)
  })
  const site = await listenOnLoopback(server)
  return { url: `${site.origin}/${name}/index.html`, close: site.close }
}
