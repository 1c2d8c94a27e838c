// Build-time compilation of the catalogues: each text becomes the message tree the translation
// library's own compiler makes of it, so the page ships the library's evaluator without its parser.
// Only the build uses this (see vite.config.ts); the catalogues' sources stay plain texts.

import { baseCompile } from '@intlify/message-compiler'

type Tree = { [key: string]: unknown }

// A text without placeholders, plural forms or escapes compiles to this shape; a helper keeps the
// hundreds of them as short as the texts themselves.
const staticTree = (text: string) => ({ t: 0, b: { t: 2, i: [{ t: 3 }], s: text } })
const staticHelper = 's'
const staticHelperSource = `const ${staticHelper} = (x) => ({ t: 0, b: { t: 2, i: [{ t: 3 }], s: x } })`

/** The compiled tree of one text; a text the compiler rejects throws, naming its key. */
export function compileMessage(text: string, key: string): unknown {
  const problems: string[] = []
  const { ast } = baseCompile(text, {
    jit: true,
    minify: true,
    location: false,
    onError: (e) => problems.push(e.message),
  })
  if (problems.length > 0) throw new Error(`The text of "${key}" is not a valid message (${problems.join('; ')}): ${JSON.stringify(text)}`)
  return ast
}

function emitTree(tree: Tree, path: string): string {
  const fields = Object.entries(tree).map(([name, value]) => {
    const key = path ? `${path}.${name}` : name
    return `${JSON.stringify(name)}: ${emitValue(value, key)}`
  })
  return `{ ${fields.join(', ')} }`
}

function emitValue(value: unknown, key: string): string {
  if (typeof value === 'string') {
    const ast = compileMessage(value, key)
    const b = (ast as { b?: { s?: unknown } }).b
    if (typeof b?.s === 'string' && JSON.stringify(ast) === JSON.stringify(staticTree(b.s))) {
      return `${staticHelper}(${JSON.stringify(b.s)})`
    }
    return JSON.stringify(ast)
  }
  if (value !== null && typeof value === 'object' && !Array.isArray(value)) return emitTree(value as Tree, key)
  throw new Error(`The catalogue entry "${key}" is neither a text nor a group of texts`)
}

/** A module whose default export is the catalogue with every text compiled. */
export function precompiledCatalogue(catalogue: Tree): string {
  return `${staticHelperSource}\nexport default ${emitTree(catalogue, '')}\n`
}
