// What the program writes into a note's file, read back by the interface's front-matter reader:
// each hostile title (and a tag list holding it) goes through the real build/kavex-ipc, a note
// with a file in a vault of its own, retitled away and back, and the file as it lies on disk is
// read with `readFrontmatterTitle` and `readFrontmatterTags`. Skipped, saying why, without a
// native build.
import { spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { readFrontmatterTags, readFrontmatterTitle } from '../../src/text/frontmatter'

const ipcBinary = path.resolve(process.env.KAVEX_IPC_BIN ?? path.join(process.cwd(), '../build/kavex-ipc'))
const missing = existsSync(ipcBinary) ? null : `no native build at ${ipcBinary} (make build)`
if (missing) console.warn(`Skipping the front-matter round trip: ${missing}`)

// The titles of the writer's own style table (tests/documents/front_matter_test.cpp) and of its
// read-back list, and more of the kinds that vaults hold: whatever YAML could take for another
// type or for structure. A NUL cannot be part of a file name, so no title holds one.
const titles: string[] = [
  // Plain, and what ": " or " #" turns into a key or a comment.
  'Plan', 'Plan: next steps', 'a:b', 'a:', ':a', ':', 'a: b', 'a #b', 'a#b', '#tag', '#a', 'C# and F#',
  'a: b # c', 'key: value\nother: 1\n',
  // Null, booleans, numbers and dates of YAML 1.1 and 1.2.
  '~', 'null', 'Null', 'NULL', 'True', 'true', 'FALSE', 'yes', 'No', 'on', 'OFF', 'y', 'N', '0', '-12',
  '+7', '0123', '-0123', '0x1F', '0x_1F', '0o17', '0b101', '-0b1_0', '1_000', '1_', '12:30',
  '-190:20:30.15', '3.5', '1.', '.5', '.', '1_0.5_0', '1e5', '+.5e+3', 'e5', '1e400', '1.2.3', '.inf',
  '-.Inf', '-.INF', '.NaN', '2024', '2024-05-01', '2024-5-1', '2001-12-14t21:59:43.10-05:00',
  '2001-12-14 21:59:43.10 -5', '<<', '=',
  // Near misses that stay plain.
  'yes please', '2024-05-01 notes', '1:5a', '_1', 'e', '<<a', '.nan.', '0x', 'x[y]', '+',
  // Indicators at the start, document markers and leading dashes.
  '---', '...', '--- a', '---x', '- a', '-', '-a', '- [ ] task', '?', '? a', ',a', '[x]', '[a]', '{a}',
  '{a: b}', '&a', '*a', '!a', '! tag', '|a', '| pipe', '>a', '> quote', "'a", '"a', '%a', '%YAML', '@me',
  '`a',
  // Quotes, backslashes and blanks.
  "it's", "'quoted'", "'''", '""', "a''b", 'a"b', '"', "'", 'a\\b', '\\', '"q" \\ \t', ' lead',
  'trail ', ' a', 'a ', '\ta', 'a  b', 'a\tb',
  // Line breaks, control characters and separators.
  'a\nb', 'a\nb\n', 'a\n\n', '\na', ' a\nb', 'a\n\nb', 'a \nb', 'a\nb ', 'a\n b', 'a\n\tb',
  'a\n---\nb', 'a\n...\nb', '- x\n- y\n', 'a\n\n\nb\n\n', '# not a heading\n', 'a\rb', 'a\r\nb',
  '\x7f\u0085\ufeff', '\x01\x1b\x07\b\v\f', 'x\u2028y\u2029', 'a\u2028b', 'a \u2028 b', 'a\u2029\nb',
  // Beyond ASCII.
  'Ärger 😀', '\u00a0', '😀', '日本語 テキスト', 'ß', 'é',
  // As long as a file name allows.
  'x'.repeat(252),
  // Blank: written, but no title to take (the reader gives none).
  ' ', '\n', '\n\n',
]

interface Answer {
  ok?: unknown
  err?: string
}

/** Runs one batch of commands in the data folder `home`; one answer per command, in order. */
function run(home: string, commands: { cmd: string; args: Record<string, unknown> }[]): Answer[] {
  const result = spawnSync(ipcBinary, [], {
    env: { ...process.env, XDG_DATA_HOME: home },
    input: commands.map((c) => JSON.stringify(c)).join('\n') + '\n',
    encoding: 'utf8',
    timeout: 120000,
    maxBuffer: 64 * 1024 * 1024,
  })
  if (result.status !== 0) throw new Error(`kavex-ipc exited with ${result.status}: ${result.stderr}`)
  const answers = result.stdout
    .split('\n')
    .filter((line) => line.startsWith('{"ok"') || line.startsWith('{"err"'))
    .map((line) => JSON.parse(line) as Answer)
  expect(answers).toHaveLength(commands.length)
  return answers
}

const okOf = <T>(answer: Answer, what: string): T => {
  if (answer.err !== undefined) throw new Error(`${what}: ${answer.err}`)
  return answer.ok as T
}

const home = mkdtempSync(path.join(tmpdir(), 'kavex-front-matter-'))
afterAll(() => rmSync(home, { recursive: true, force: true }))

describe('front matter written by the program', () => {
  it.skipIf(missing !== null)('reads back every title and tag list exactly', () => {
    const vaults = titles.map((_, k) => path.join(home, 'vaults', String(k)))
    for (const vault of vaults) mkdirSync(vault, { recursive: true })

    const created = run(
      home,
      titles.flatMap((title, k) => [
        { cmd: 'create_workspace', args: { input: { id: `w${k}`, name: `Vault ${k}` } } },
        { cmd: 'set_workspace_vault_path', args: { id: `w${k}`, vaultPath: vaults[k] } },
        {
          cmd: 'create_node',
          args: { input: { title, workspace_id: `w${k}`, tags: [title, 'x', title], canvas_x: 0, canvas_y: 0 } },
        },
      ]),
    )
    const ids = titles.map((title, k) => {
      okOf(created[3 * k]!, `create_workspace for ${JSON.stringify(title)}`)
      okOf(created[3 * k + 1]!, `set_workspace_vault_path for ${JSON.stringify(title)}`)
      return okOf<{ id: string }>(created[3 * k + 2]!, `create_node ${JSON.stringify(title)}`).id
    })

    // The file is written for the note, then the note is retitled away and back: its file is
    // renamed twice and its front matter kept through both rewrites.
    const written = run(
      home,
      ids.flatMap((id, k) => [
        { cmd: 'create_file_for_node', args: { nodeId: id } },
        { cmd: 'update_node_title', args: { id, title: `Away ${k}` } },
        { cmd: 'update_node_title', args: { id, title: titles[k]! } },
        { cmd: 'get_node', args: { id } },
      ]),
    )
    const read = titles.map((title, k) => {
      const what = JSON.stringify(title)
      okOf(written[4 * k]!, `create_file_for_node ${what}`)
      okOf(written[4 * k + 1]!, `retitle ${what}`)
      okOf(written[4 * k + 2]!, `retitle back ${what}`)
      const note = okOf<{ title: string; file_path: string | null }>(written[4 * k + 3]!, `get_node ${what}`)
      expect(note.title, what).toBe(title)
      expect(note.file_path, what).not.toBeNull()
      const file = readFileSync(note.file_path!, 'utf8')
      return [title, readFrontmatterTitle(file), readFrontmatterTags(file)]
    })

    // Each row names its title, so a difference shows which one was misread.
    const blank = (text: string) => text.trim() === ''
    expect(read).toEqual(
      titles.map((title) => [title, blank(title) ? null : title, [title, 'x', title].filter((t) => !blank(t))]),
    )
  }, 180000)
})
