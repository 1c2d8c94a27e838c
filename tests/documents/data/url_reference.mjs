// The reference reading of URLs for the parser's tests: Node's own URL class. Reads one JSON line
// a case, [input] or [input, base], and writes the serialisation or null when it refuses.
import { createInterface } from 'node:readline'

createInterface({ input: process.stdin }).on('line', (line) => {
  const [input, base] = JSON.parse(line)
  let href = null
  try {
    href = new URL(input, base).href
  } catch {}
  process.stdout.write(JSON.stringify(href) + '\n')
})
