import { existsSync, readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { describe, expect, it } from 'vitest'
import { checkContracts, type NativeContracts } from './contractCheck'

// Written by the native test NativeContracts.* (ctest); `make test` names it and runs ctest first.
// Without an explicit name, a UI-only run skips the check against the native side when the
// default build folder has not run its tests.
const named = process.env.KAVEX_NATIVE_CONTRACTS
const nativeFile = named || resolve(__dirname, '../../build/native-contracts.json')
const nativePresent = existsSync(nativeFile)
const contractsSource = readFileSync(resolve(__dirname, '../src/bridge/contracts.ts'), 'utf8')

function native(): NativeContracts {
  return JSON.parse(readFileSync(nativeFile, 'utf8')) as NativeContracts
}

const skipReason = `skipped: ${nativeFile} is absent (run the native tests, ctest, first)`
if (!nativePresent && !named) console.warn(`contracts.test.ts: ${skipReason}`)

describe('contracts.ts against the native side', () => {
  it.runIf(named)('the native contracts file is there when one is named', () => {
    expect(existsSync(nativeFile), `${nativeFile} was named but is absent`).toBe(true)
  })

  it.skipIf(!nativePresent)(
    `every command, argument and record agrees with the router and the field tables${nativePresent ? '' : ` (${skipReason})`}`,
    () => {
      expect(checkContracts(contractsSource, native())).toEqual([])
    },
  )

  it.skipIf(!nativePresent)('a copy with the old nullable workspaceId and a wrong kind fails', () => {
    const edits: [string, string][] = [
      [
        'sync_missing_files: { args: { workspaceId: string; vaultPath: string }',
        'sync_missing_files: { args: { workspaceId: string | null; vaultPath: string }',
      ],
      [
        'update_node_position: { args: { id: string; x: number; y: number }',
        'update_node_position: { args: { id: string; x: string; y: number }',
      ],
      ['  sequence_order: number\n', '  sequence_order: boolean\n'],
    ]
    const altered = edits.reduce((text, [from, to]) => {
      expect(text, `contracts.ts no longer holds ${from}`).toContain(from)
      return text.replace(from, to)
    }, contractsSource)
    expect(checkContracts(altered, native())).toEqual([
      'update_node_position.x: `string` is not what the native side has there (number)',
      'sync_missing_files.workspaceId: `string | null` admits null, which the native side refuses (it reads string)',
      'StorylineNode.sequence_order: `boolean` is not what the native side has there (integer)',
    ])
  })

  it.skipIf(!nativePresent)('the subsystems\' own results are held to their field tables too', () => {
    const edits: [string, string][] = [
      ['  author?: string | null\n', ''],
      ['  nodesCreated: number\n', '  nodesCreated: string\n'],
      ['  would_add_titles: string[]\n', '  would_add_titles: string\n'],
    ]
    const altered = edits.reduce((text, [from, to]) => {
      expect(text, `contracts.ts no longer holds ${from}`).toContain(from)
      return text.replace(from, to)
    }, contractsSource)
    expect(checkContracts(altered, native())).toEqual([
      'PdfAnnotation.author: sent by the native side but not declared',
      'OkfBackfillReport.would_add_titles: `string` is not what the native side has there (string[])',
      'OntologyImportResult.nodesCreated: `string` is not what the native side has there (integer)',
    ])
  })
})

// The checker on a small native side: one command and two records, so that each rule shows alone.
const fixture: NativeContracts = {
  commands: [
    {
      name: 'put',
      params: [
        { key: 'id', kind: 'string', required: true },
        { key: 'workspaceId', kind: 'string', required: false },
        { key: 'input', kind: 'record', record: 'PutInput', required: true },
        { key: 'state', kind: 'supplied', required: false },
      ],
    },
  ],
  records: [
    {
      name: 'PutInput',
      written: false,
      fields: [
        { key: 'title', kind: 'string', nullable: false, required: true },
        { key: 'tags', kind: 'string[]', nullable: true, required: false },
        { key: 'layout', kind: 'variant', variants: ['grid', 'hierarchical'], nullable: false, required: false },
      ],
    },
    {
      name: 'Item',
      written: true,
      fields: [
        { key: 'id', kind: 'string', nullable: false, required: true },
        { key: 'size', kind: 'integer', nullable: true, required: false },
        { key: 'parts', kind: 'record[]', record: 'Part', nullable: false, required: true },
      ],
    },
    { name: 'Part', written: true, fields: [{ key: 'path', kind: 'string', nullable: false, required: true }] },
  ],
}

const soundArgs = 'id: string; workspaceId?: string | null; input: PutInput'
const soundInput = "title: string; tags?: string[] | null; layout?: 'grid' | 'hierarchical'"
const soundItem = 'id: string; size: 0 | 1 | null; parts: { path: string }[]'

function source(args = soundArgs, input = soundInput, item = soundItem, more = ''): string {
  return `export interface PutInput { ${input} }
export interface Item { ${item} }
type NoArgs = Record<string, never>
export interface Commands {
  put: { args: { ${args} }; result: Item }
  ${more}
}`
}

describe('checkContracts', () => {
  it('accepts a contract that holds', () => {
    expect(checkContracts(source(), fixture)).toEqual([])
  })

  it.each([
    ['a required key that admits null', source('id: string | null; input: PutInput'), [
      'put.id: `string | null` admits null, which the native side refuses (it reads string)',
    ]],
    ['a required key made optional', source('id?: string; input: PutInput'), [
      'put.id: optional here, required by the native side',
    ]],
    ['a key of another kind', source('id: number; input: PutInput'), [
      'put.id: `number` is not what the native side has there (string)',
    ]],
    ['a required key left out', source('input: PutInput'), ['put.id: required by the native side but not declared']],
    ['a key the command does not read', source(`${soundArgs}; wsId: string`), [
      'put.wsId: the native command reads no such key',
    ]],
    ['a key the shell supplies', source(`${soundArgs}; state: string`), [
      'put.state: supplied by the shell, never read from the call',
    ]],
    ['a record under another name', source('id: string; input: Item'), [
      'put.input: `Item` is not what the native side has there (record PutInput)',
    ]],
    ['a command the router lacks', source(soundArgs, soundInput, soundItem, 'gone: { args: NoArgs; result: null }'), [
      'gone: the native side has no such command',
    ]],
    ['an input field of another kind', source(soundArgs, "title: string; tags?: string; layout?: 'grid'"), [
      'PutInput.tags: `string` is not what the native side has there (string[] or null)',
    ]],
    ['a defaulted field that admits null', source(soundArgs, "title: string; layout?: 'grid' | null"), [
      "PutInput.layout: `'grid' | null` admits null, which the native side refuses (it reads variant of grid, hierarchical)",
    ]],
    ['a variant the native side does not know', source(soundArgs, "title: string; layout?: 'grid' | 'tree'"), [
      "PutInput.layout: `'grid' | 'tree'` is not what the native side has there (variant of grid, hierarchical)",
    ]],
    ['a sent null the interface does not expect', source(soundArgs, soundInput, 'id: string; size: number; parts: { path: string }[]'), [
      'Item.size: the native side may send null, which `number` does not admit',
    ]],
    ['a sent field not declared', source(soundArgs, soundInput, 'id: string; size: number | null; parts: { }[]'), [
      'Item.parts[].path: sent by the native side but not declared',
    ]],
    ['a field the native record lacks', source(soundArgs, soundInput, `${soundItem}; colour: string`), [
      'Item.colour: the native Item has no such field',
    ]],
  ])('refuses %s', (_what, text, errors) => {
    expect(checkContracts(text, fixture)).toEqual(errors)
  })
})
