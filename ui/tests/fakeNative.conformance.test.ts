// The fake native side against the real commands' answers: the call sequences of
// tests/ipc/data/conformance.json, which tests/ipc/conformance_test.cpp runs through the real
// build/kavex-ipc. A store tested against the fake is then tested against what the native side
// really answers. Grow the table whenever the fake grows.
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { describe, expect, it } from 'vitest'
import { FakeNative } from './fakeNative'

interface Step {
  cmd: string
  args?: Record<string, unknown>
  as?: string
  ok?: unknown
  err?: string
  /** The answer the native dialog this call opens gets, by kind; null is a cancel. */
  dialog?: { folder?: string | null }
}
interface Case {
  name: string
  seed?: {
    workspaces?: { id: string; name: string; vault: string; sync_enabled?: boolean }[]
    files?: Record<string, string>
  }
  steps: Step[]
}
interface Table {
  constants: Record<string, unknown>
  cases: Case[]
}

// The tests run from ui/; the table sits with the native tests.
const table = JSON.parse(
  readFileSync(path.resolve(process.cwd(), '../tests/ipc/data/conformance.json'), 'utf8'),
) as Table

const root = '/conformance'

function resolver(saved: Map<string, unknown>) {
  const lookup = (path: string): unknown => {
    if (path === 'root') return root
    if (path in table.constants) return table.constants[path]
    const [name, ...members] = path.split('.')
    let value: unknown = saved.get(name!)
    for (const m of members) value = (value as Record<string, unknown> | undefined)?.[m]
    return value
  }
  const resolve = (value: unknown): unknown => {
    if (Array.isArray(value)) return value.map(resolve)
    if (value !== null && typeof value === 'object') {
      return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, resolve(v)]))
    }
    if (typeof value !== 'string') return value
    const whole = /^\$\{([^}]+)\}$/.exec(value)
    if (whole) return lookup(whole[1]!)
    return value.replace(/\$\{([^}]+)\}/g, (_, path: string) => {
      const found = lookup(path)
      return typeof found === 'string' ? found : JSON.stringify(found)
    })
  }
  return resolve
}

// "<any>" in the expected answer becomes a matcher for whatever the fake gave there.
function withMatchers(expected: unknown): unknown {
  if (expected === '<any>') return expect.anything()
  if (Array.isArray(expected)) return expected.map(withMatchers)
  if (expected !== null && typeof expected === 'object') {
    return Object.fromEntries(Object.entries(expected).map(([k, v]) => [k, withMatchers(v)]))
  }
  return expected
}

function seed(native: FakeNative, c: Case): void {
  for (const [path, text] of Object.entries(c.seed?.files ?? {})) native.files.set(`${root}/${path}`, text)
  for (const w of c.seed?.workspaces ?? []) {
    native.addWorkspace({
      id: w.id,
      name: w.name,
      vault_path: `${root}/${w.vault}`,
      sync_enabled: w.sync_enabled ?? false,
      created_at: 1,
      updated_at: 1,
    })
  }
}

describe('the fake answers like the real commands', () => {
  it('has every command the fake serves in the table', () => {
    const inTable = new Set(table.cases.flatMap((c) => c.steps.map((s) => s.cmd)))
    expect(new FakeNative().served().filter((cmd) => !inTable.has(cmd))).toEqual([])
  })

  it.each(table.cases.map((c) => [c.name, c] as const))('%s', async (_, c) => {
    const native = new FakeNative()
    seed(native, c)
    const saved = new Map<string, unknown>()
    const resolve = resolver(saved)
    for (const [i, step] of c.steps.entries()) {
      const args = resolve(step.args ?? {}) as Record<string, unknown>
      if (step.dialog && 'folder' in step.dialog) {
        const folder = resolve(step.dialog.folder) as string | null
        native.exportFolder = () => folder
      }
      let answer: { ok: unknown } | { err: unknown }
      try {
        answer = { ok: await native.shell.invoke(step.cmd, args) }
      } catch (e) {
        answer = { err: e }
      }
      if ('ok' in answer && step.as) saved.set(step.as, answer.ok)
      const expected = 'err' in step ? { err: resolve(step.err) } : { ok: resolve(step.ok) }
      expect(answer, `step ${i}: ${step.cmd}`).toEqual(withMatchers(expected))
    }
  })
})
