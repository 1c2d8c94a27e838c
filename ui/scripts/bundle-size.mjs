// Prints the gzip size of the initial chunk (what index.html loads before first paint: entry
// script, its preloads and stylesheets) and of all emitted assets.
import { readFileSync, readdirSync, existsSync } from 'node:fs'
import { gzipSync } from 'node:zlib'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'

const dist = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist')
const goalKb = 200

if (!existsSync(join(dist, 'index.html'))) {
  console.error('ui/dist is missing: run npm run build first')
  process.exit(1)
}

const gz = (file) => gzipSync(readFileSync(join(dist, file)), { level: 9 }).length
const html = readFileSync(join(dist, 'index.html'), 'utf8')
const initial = new Set(['index.html'])
for (const m of html.matchAll(/<(?:script|link)\b[^>]*\b(?:src|href)="\.?\/?([^"]+)"/g)) {
  if (/\.(js|css)$/.test(m[1])) initial.add(m[1])
}
const assets = readdirSync(join(dist, 'assets')).filter((f) => /\.(js|css)$/.test(f)).map((f) => `assets/${f}`)
const kb = (bytes) => (bytes / 1024).toFixed(1)
const initialBytes = [...initial].reduce((sum, f) => sum + gz(f), 0)
const totalBytes = ['index.html', ...assets].reduce((sum, f) => sum + gz(f), 0)
console.log(`bundle initial: ${kb(initialBytes)} KB gzip, total ${kb(totalBytes)} KB gzip (goal initial <= ${goalKb} KB)`)
