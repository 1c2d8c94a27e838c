// Reads written YAML texts with the interface's YAML library, as a YAML 1.1 reader and as a
// YAML 1.2 (core schema) reader, and prints one line for every value that does not come back as
// the string that was written. Input: a JSON file of {"cases": [{"label", "yaml", "want"}]}.
// Output: nothing when every value came back.
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { isDeepStrictEqual } from 'node:util'

const require = createRequire(new URL('../../../ui/package.json', import.meta.url))
const YAML = require('yaml')

const { cases } = JSON.parse(readFileSync(process.argv[2], 'utf8'))
for (const { label, yaml, want } of cases) {
  for (const version of ['1.1', '1.2']) {
    let got
    try {
      got = YAML.parse(yaml, { version, uniqueKeys: false })
    } catch (e) {
      console.log(`${label} (YAML ${version}): ${e.message} in ${JSON.stringify(yaml)}`)
      continue
    }
    if (!isDeepStrictEqual(got, want)) {
      console.log(`${label} (YAML ${version}): read ${JSON.stringify(got)}, wrote ${JSON.stringify(want)} as ${JSON.stringify(yaml)}`)
    }
  }
}
