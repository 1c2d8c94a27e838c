// Every custom property the interface's styles read must come from somewhere: the themes, or the
// page's own code. A name no theme sets falls back to its light default under every theme, which
// is how dark text ended up on the dark preview panel.
import { readdirSync, readFileSync, statSync } from 'node:fs'
import path from 'node:path'
import { describe, expect, it } from 'vitest'
import { parse } from 'yaml'
import { BUILTIN_THEME_TEXTS } from './fixtures/builtinThemes'

const srcDir = path.join(process.cwd(), 'src')

// Read only with a fallback that suits light and dark alike (a signal colour, a translucent tint,
// a shadow, a timing), so no theme needs to set them.
const THEME_NEUTRAL = new Set([
  'bg-input', 'bg-subtle', 'canvas-dot', 'color-error', 'color-info', 'color-success', 'color-warning',
  'danger', 'shadow-lg', 'step-duration', 'success-color', 'warning-bg', 'warning-border', 'warning-color',
  // the toast's surface, which its own dark rule replaces
  'bg-node', 'border-node',
])

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const file = path.join(dir, name)
    if (statSync(file).isDirectory()) return sourceFiles(file)
    return /\.(vue|ts|css)$/.test(name) ? [file] : []
  })
}

const sources = sourceFiles(srcDir).map((file) => ({ file, text: readFileSync(file, 'utf8') }))

function themeVariables(): Set<string> {
  const names = new Set<string>()
  for (const text of Object.values(BUILTIN_THEME_TEXTS)) {
    const theme = parse(text) as { variables?: Record<string, unknown>; extras?: Record<string, unknown> }
    for (const key of [...Object.keys(theme.variables ?? {}), ...Object.keys(theme.extras ?? {})]) {
      names.add(key.replaceAll('_', '-'))
    }
  }
  return names
}

describe('the custom properties the styles read', () => {
  it('are set by the themes or by the page, or have a fallback that suits every theme', () => {
    const set = themeVariables()
    const all = sources.map((s) => s.text).join('\n')
    for (const match of all.matchAll(/--([a-z0-9-]+)\s*:|['"`]--([a-z0-9-]+)['"`]/g)) set.add(match[1] ?? match[2]!)
    // Names the page makes from a prefix, as `--icon-${name}`.
    const prefixes = [...all.matchAll(/`--([a-z0-9-]+)\$\{/g)].map((m) => m[1]!)
    const isSet = (name: string) => set.has(name) || prefixes.some((prefix) => name.startsWith(prefix))
    const unset = new Map<string, string>()
    for (const { file, text } of sources) {
      for (const [, name] of text.matchAll(/var\(--([a-z0-9-]+)/g)) {
        if (!isSet(name!) && !THEME_NEUTRAL.has(name!)) unset.set(name!, path.relative(srcDir, file))
      }
    }
    expect(Object.fromEntries(unset)).toEqual({})
  })
})
