import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, defineComponent, h, nextTick } from 'vue'
import { i18n } from '../../src/i18n'
import { chooseFolder, openDialog } from '../../src/bridge/invoke'
import { useWorkspaceDialogs, type WorkspaceDialogs } from '../../src/shell/useWorkspaceDialogs'
import NewWorkspaceDialog from '../../src/shell/NewWorkspaceDialog.vue'
import WorkspaceEditor from '../../src/shell/WorkspaceEditor.vue'
import DeleteWorkspaceConfirm from '../../src/shell/DeleteWorkspaceConfirm.vue'
import ImportVaultDialog from '../../src/shell/ImportVaultDialog.vue'
import { toast } from '../../src/stores/notifications'
import { workspaceStorage } from '../../src/settings/storage'
import { settle, startStore, toasts } from '../stores/storeHarness'
import { mountApp, unmountApps } from './appHarness'
import type { FakeNative } from '../fakeNative'

let unmount: (() => void) | null = null
afterEach(() => {
  unmount?.()
  unmount = null
  unmountApps()
  vi.restoreAllMocks()
  document.body.replaceChildren()
  localStorage.clear()
})

interface Setup {
  seed?: (native: FakeNative) => void
  current?: string | null
  confirm?: (message: string) => boolean
  prompt?: (message: string) => string | null
}

// The four dialogs over the real nodes store and the fake native side, as the frame mounts them.
async function mountDialogs(setup: Setup = {}) {
  if (setup.current) workspaceStorage.setCurrent(setup.current)
  const { native, store } = await startStore(setup.seed)
  let dialogs!: WorkspaceDialogs
  const Host = defineComponent({
    setup() {
      dialogs = useWorkspaceDialogs({
        store,
        showToast: (message, kind, details) => toast[kind](message, details),
        confirm: setup.confirm ?? (() => true),
        prompt: setup.prompt ?? (() => null),
      })
      return () => [
        h(NewWorkspaceDialog, { dialogs }),
        h(WorkspaceEditor, { dialogs }),
        h(DeleteWorkspaceConfirm, { dialogs }),
        h(ImportVaultDialog, { dialogs }),
      ]
    },
  })
  const host = document.createElement('div')
  document.body.appendChild(host)
  const app = createApp(Host).use(i18n)
  app.mount(host)
  unmount = () => app.unmount()
  const $ = <T extends Element = HTMLElement>(selector: string) => host.querySelector<T>(selector)
  const text = (selector: string) => $(selector)?.textContent?.replace(/\s+/g, ' ').trim() ?? null
  async function click(selector: string): Promise<void> {
    const el = $(selector)
    if (!el) throw new Error(`nothing matches ${selector}`)
    ;(el as HTMLElement).click()
    await settle(native)
  }
  async function type(selector: string, value: string): Promise<void> {
    const input = $<HTMLInputElement>(selector)!
    input.value = value
    input.dispatchEvent(new Event('input'))
    await nextTick()
  }
  async function check(selector: string, on: boolean): Promise<void> {
    const input = $<HTMLInputElement>(selector)!
    input.checked = on
    input.dispatchEvent(new Event('change'))
    await nextTick()
  }
  return { native, store, dialogs: () => dialogs, host, $, text, click, type, check }
}

const cmds = (native: FakeNative) => native.calls.map((c) => c.cmd)
const consoleLines = (channel: 'log' | 'error') =>
  vi.mocked(console[channel]).mock.calls.map((args) => args.map(String).join(' '))

function seedResearch(native: FakeNative, vault: string | null = '/v', sync = false): void {
  native.addWorkspace({ id: 'w', name: 'Research', vault_path: vault, sync_enabled: sync, created_at: 1 })
  native.addWorkspace({ id: 'x', name: 'Other', created_at: 2 })
  native.addNode({ title: 'In other', workspace_id: 'x' })
  native.addNode({ title: 'In default' })
}

describe('New Workspace', () => {
  it('creates the workspace, switches to it and keeps every other note in memory', async () => {
    const d = await mountDialogs({ seed: (n) => seedResearch(n) })
    d.dialogs().openNewWorkspace()
    await nextTick()
    expect(d.text('.workspace-dialog-title')).toBe('New Workspace')
    expect(d.text('label.field-label')).toBe('Workspace Name:')
    expect(d.$<HTMLInputElement>('.new-workspace-name')!.placeholder).toBe('My Research Project')
    expect(d.$<HTMLButtonElement>('.create-btn')!.disabled).toBe(true)
    await d.type('.new-workspace-name', '   ')
    expect(d.$<HTMLButtonElement>('.create-btn')!.disabled).toBe(true)

    await d.type('.new-workspace-name', '  Thesis ')
    // A second Enter before the first has finished makes no second workspace.
    d.$('.new-workspace-name')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    d.$('.new-workspace-name')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await settle(d.native)

    expect(d.native.callsOf('create_workspace')).toEqual([{ input: expect.objectContaining({ name: 'Thesis' }) }])
    const created = [...d.native.workspaces.values()].find((w) => w.name === 'Thesis')!
    expect(d.store.currentWorkspaceId).toBe(created.id)
    expect(d.$('.new-workspace-dialog')).toBeNull()
    expect(d.dialogs().newWorkspaceName.value).toBe('')
    // No clearing: the other workspaces' notes are still held.
    expect(d.store.nodes.map((n) => n.title).sort()).toEqual(['In default', 'In other'])
    expect(d.store.filteredNodes).toEqual([])
  })

  it('a refused creation shows why and keeps the dialog with its name', async () => {
    const d = await mountDialogs()
    d.native.handle('create_workspace', () => {
      throw 'Database error: disk I/O error'
    })
    d.dialogs().openNewWorkspace()
    await nextTick()
    await d.type('.new-workspace-name', 'Thesis')
    await d.click('.create-btn')
    expect(toasts()).toEqual([{ type: 'error', message: 'Failed to create workspace: Database error: disk I/O error' }])
    expect(consoleLines('error')).toContain('Failed to create workspace: Database error: disk I/O error')
    expect(d.$<HTMLInputElement>('.new-workspace-name')!.value).toBe('Thesis')
    expect(d.native.callsOf('get_nodes')).toEqual([])
  })

  it('a click on the overlay closes it, one inside the card does not', async () => {
    const d = await mountDialogs()
    d.dialogs().openNewWorkspace()
    await nextTick()
    await d.click('.workspace-dialog')
    expect(d.$('.new-workspace-dialog')).not.toBeNull()
    await d.click('.workspace-dialog-overlay')
    expect(d.$('.new-workspace-dialog')).toBeNull()
  })
})

describe('Edit Workspace on the default workspace', () => {
  it('has no vault section, a disabled name, both OKF sections and the reset instead of deletion', async () => {
    const d = await mountDialogs({ seed: (n) => seedResearch(n) })
    await d.dialogs().openEditor()
    await nextTick()
    expect(d.$('.workspace-editor')).not.toBeNull()
    expect(d.text('.workspace-editor .workspace-dialog-title')).toBe('Edit Workspace')
    expect(d.dialogs().form).toEqual({ id: null, name: 'Default', vault_path: null, sync_enabled: false })
    expect(d.$<HTMLInputElement>('.workspace-name-field')!.disabled).toBe(true)
    expect(d.$('.vault-section')).toBeNull()
    expect(d.text('.okf-export-section .dialog-section-title')).toBe('Open Knowledge Format:')
    expect(d.text('.okf-backfill-section .dialog-section-title')).toBe('OKF frontmatter:')
    expect(d.$('.delete-workspace-btn')).toBeNull()
    expect(d.text('.reset-default-btn')).toBe('Reset to starter content')
    expect(d.text('.workspace-counts')).toBe('1 nodes | 0 edges')
    expect(d.native.callsOf('get_workspace')).toEqual([])
  })

  it('Save only closes and says the workspace was updated', async () => {
    const d = await mountDialogs()
    await d.dialogs().openEditor()
    await nextTick()
    await d.click('.save-btn')
    expect(d.$('.workspace-editor')).toBeNull()
    expect(toasts()).toEqual([{ type: 'success', message: 'Workspace updated' }])
    expect(cmds(d.native)).toEqual([])
  })

  it('the reset asks first and restores the starter content only on yes', async () => {
    const asked: string[] = []
    let answer = false
    const d = await mountDialogs({
      seed: (n) => n.addNode({ title: 'Mine' }),
      confirm: (message) => {
        asked.push(message)
        return answer
      },
    })
    await d.dialogs().openEditor()
    await nextTick()
    await d.click('.reset-default-btn')
    expect(asked).toEqual([
      'This will delete all nodes in the default workspace and restore the starter content. Are you sure?',
    ])
    expect(cmds(d.native)).toEqual([])
    expect(d.$('.workspace-editor')).not.toBeNull()

    answer = true
    await d.click('.reset-default-btn')
    expect(d.native.callsOf('delete_node')).toHaveLength(1)
    expect(d.native.callsOf('create_node').length).toBeGreaterThan(0)
    expect(d.$('.workspace-editor')).toBeNull()
    expect(toasts()).toEqual([{ type: 'success', message: 'Default workspace reset to starter content' }])
  })
})

describe('Edit Workspace on a workspace of its own', () => {
  async function editResearch(vault: string | null = '/v', sync = false, seed?: (n: FakeNative) => void) {
    const d = await mountDialogs({
      current: 'w',
      seed: (n) => {
        seedResearch(n, vault, sync)
        seed?.(n)
      },
    })
    await d.dialogs().openEditor()
    await settle(d.native)
    d.native.calls.length = 0
    return d
  }

  it('takes the name from the list and the vault and sync flag from the stored record', async () => {
    const d = await editResearch('/v', true)
    expect(d.dialogs().form).toEqual({ id: 'w', name: 'Research', vault_path: '/v', sync_enabled: true })
    expect(d.text('.vault-section .dialog-section-title')).toBe('Vault Synchronization:')
    expect(d.text('.vault-path')).toBe('/v')
    expect(d.text('.select-folder-btn')).toBe('Change Folder')
    expect(d.$<HTMLInputElement>('.sync-enabled')!.checked).toBe(true)
    expect(d.text('.sync-files-btn')).toBe('Sync Files')
    expect(d.text('.vault-section .dialog-hint')).toBe(
      'When enabled, new files in the vault are added as nodes and file changes are synced.',
    )
    expect(d.text('.delete-workspace-btn')).toBe('Delete Workspace')
    expect(d.$('.reset-default-btn')).toBeNull()
  })

  it('the clear button unbinds the vault and switches sync off; without a path there is no sync', async () => {
    const d = await editResearch('/v', true)
    await d.click('.clear-vault-btn')
    expect(d.dialogs().form).toMatchObject({ vault_path: null, sync_enabled: false })
    expect(d.text('.select-folder-btn')).toBe('Select Folder')
    expect(d.$('.sync-enabled')).toBeNull()
    expect(d.$('.sync-files-btn')).toBeNull()
  })

  it.each([
    ['a chosen folder is taken', (): string | null => '/chosen', '/chosen', []],
    ['a cancelled choice keeps the path', (): string | null => null, '/v', []],
    [
      'a failing chooser keeps the path and says so in the console',
      (): string | null => {
        throw 'no display'
      },
      '/v',
      ['Failed to select folder: no display'],
    ],
  ] as const)('folder choice: %s', async (_, answer, path, errors) => {
    const d = await editResearch()
    d.native.openDialog = answer
    await d.click('.select-folder-btn')
    expect(d.native.calls).toEqual([
      { cmd: 'plugin:dialog|open', args: { options: { directory: true, multiple: false, title: 'Select Vault Folder' } } },
    ])
    expect(d.dialogs().form.vault_path).toBe(path)
    expect(consoleLines('error')).toEqual(errors)
  })

  it.each([
    ['sync on with a vault starts watching it', true, { cmd: 'watch_vault', args: { path: '/v2' } }],
    ['sync off stops the watcher', false, { cmd: 'stop_watching', args: {} }],
  ] as const)('Save: %s', async (_, sync, last) => {
    const d = await editResearch('/v', !sync)
    d.native.openDialog = () => '/v2'
    await d.click('.select-folder-btn')
    await d.check('.sync-enabled', sync)
    await d.type('.workspace-name-field', 'Research 2')
    d.native.calls.length = 0
    await d.click('.save-btn')
    const calls = d.native.calls.filter((c) => c.cmd !== 'stop_watching' || !sync)
    expect(calls).toEqual([
      { cmd: 'rename_workspace', args: { id: 'w', newName: 'Research 2' } },
      { cmd: 'set_workspace_vault_path', args: { id: 'w', vaultPath: '/v2' } },
      { cmd: 'set_workspace_sync', args: { id: 'w', syncEnabled: sync } },
      last,
    ])
    expect(d.native.workspaces.get('w')).toMatchObject({ name: 'Research 2', vault_path: '/v2', sync_enabled: sync })
    expect(d.native.watchedVault).toBe(sync ? '/v2' : null)
    expect(d.$('.workspace-editor')).toBeNull()
    expect(toasts()).toEqual([{ type: 'success', message: 'Workspace updated' }])
  })

  it.each(['set_workspace_vault_path', 'set_workspace_sync'] as const)(
    'a refused %s is reported and keeps the dialog open',
    async (failing) => {
      const d = await editResearch()
      d.native.handle(failing, () => {
        throw 'Database error: database is locked'
      })
      await d.click('.save-btn')
      expect(toasts()).toEqual([
        { type: 'error', message: 'Could not save the workspace settings', details: 'Database error: database is locked' },
      ])
      expect(d.$('.workspace-editor')).not.toBeNull()
      expect(cmds(d.native)).not.toContain('watch_vault')
      expect(cmds(d.native)).not.toContain('stop_watching')
    },
  )

  it('a refused rename keeps the dialog open and writes no settings', async () => {
    const d = await editResearch()
    d.native.handle('rename_workspace', () => {
      throw 'Database error: database is locked'
    })
    await d.type('.workspace-name-field', 'Renamed')
    await d.click('.save-btn')
    expect(cmds(d.native)).toEqual(['rename_workspace'])
    expect(d.$('.workspace-editor')).not.toBeNull()
    expect(toasts().map((t) => t.message)).toEqual(['Could not rename "Research"'])
    expect(d.store.workspaces.find((w) => w.id === 'w')!.name).toBe('Research')
  })

  it('Sync Files runs its steps in order, reloads after each change and reports the counts', async () => {
    const d = await editResearch('/v', false, (n) => {
      n.files.set('/v/linked.md', 'the file of a note without one')
      n.files.set('/v/fresh.md', 'a file without a note, links [[Linked]]')
      n.addNode({ title: 'Linked', workspace_id: 'w' })
      n.addNode({ title: 'Unsaved', workspace_id: 'w', markdown_content: 'only in the app' })
      n.files.set('/v/changed.md', 'changed on disk')
      n.addNode({ title: 'changed', workspace_id: 'w', file_path: '/v/changed.md', markdown_content: 'old', checksum: 'old' })
    })
    d.native.handle('sync_all_wikilinks', () => 3)
    await d.click('.sync-files-btn')
    expect(cmds(d.native)).toEqual([
      'link_nodes_to_files',
      'get_nodes', // linked
      'refresh_workspace',
      'get_nodes',
      'sync_all_wikilinks',
      'get_edges',
      'export_nodes_to_files',
      'get_nodes', // exported
      'sync_missing_files',
      'get_nodes', // imported
      'sync_all_wikilinks',
      'merge_bidirectional_edges',
      'get_edges',
    ])
    expect(d.native.callsOf('link_nodes_to_files')).toEqual([{ workspaceId: 'w', vaultPath: '/v' }])
    expect(consoleLines('log')).toEqual(
      expect.arrayContaining([
        '[App] Nodes with file paths before: 1/3',
        '[App] Linked 1 nodes to their files',
        '[App] Exported 1 nodes to files',
      ]),
    )
    expect(consoleLines('log')).toContain('[App] Refreshed 1 existing nodes')
    expect(toasts().at(-1)).toEqual({ type: 'success', message: 'Synced: 1 updated, 1 exported, 1 imported, 3 links' })
    expect(d.dialogs().syncing.value).toBe(false)
  })

  it('Sync Files in a vault already in step says so and reloads no notes of its own', async () => {
    const d = await editResearch('/v', false, (n) => {
      n.files.set('/v/a.md', 'a')
      n.addNode({ title: 'a', workspace_id: 'w', file_path: '/v/a.md', markdown_content: 'a', checksum: null })
    })
    await d.click('.sync-files-btn') // the first run stores the checksum
    d.native.calls.length = 0
    toast.clearAll()
    await d.click('.sync-files-btn')
    expect(cmds(d.native).filter((c) => c === 'get_nodes')).toEqual(['get_nodes']) // the refresh's own
    expect(toasts()).toContainEqual({ type: 'info', message: 'All files are already synced' })
  })

  it('a failing Sync Files step stops the run, shows the error and clears syncing', async () => {
    const d = await editResearch('/v', false, (n) => n.files.set('/v/a.md', 'a'))
    d.native.handle('export_nodes_to_files', () => {
      throw 'Failed to write /v/x.md: Permission denied'
    })
    await d.click('.sync-files-btn')
    expect(cmds(d.native)).not.toContain('sync_missing_files')
    expect(consoleLines('error')).toContain('[App] Failed to sync files: Failed to write /v/x.md: Permission denied')
    expect(toasts().at(-1)).toEqual({ type: 'error', message: 'Failed to write /v/x.md: Permission denied' })
    expect(d.text('.sync-files-btn')).toBe('Sync Files')
    expect(d.$<HTMLButtonElement>('.sync-files-btn')!.disabled).toBe(false)
  })
})

describe('OKF', () => {
  it.each([
    ['a cancelled folder choice is silent', (): string | null => null, []],
    [
      'an export says how many notes it wrote and where',
      (): string | null => '/out',
      [{ type: 'success', message: 'Exported 2 notes to /out/default-okf' }],
    ],
    [
      'a refused export shows why',
      (): string | null => '/nowhere',
      [{ type: 'error', message: 'Open Knowledge Format: Target folder does not exist' }],
    ],
  ] as const)('export: %s', async (_, folder, expected) => {
    const d = await mountDialogs({
      seed: (n) => {
        n.files.set('/out/keep', '')
        n.addNode({ title: 'One', markdown_content: 'text' })
        n.addNode({ title: 'Two', markdown_content: 'more' })
        n.addNode({ title: 'Blank', markdown_content: '  ' })
      },
    })
    await d.dialogs().openEditor()
    await nextTick()
    d.native.exportFolder = folder
    await d.click('.okf-export-btn')
    expect(d.native.callsOf('export_okf_bundle')).toEqual([{ workspaceId: null }])
    expect(toasts()).toEqual(expected)
    expect(d.text('.okf-export-btn')).toBe('Export as OKF bundle')
  })

  it('the survey line, then the apply button writes and drops the survey', async () => {
    const d = await mountDialogs({
      current: 'w',
      seed: (n) => {
        seedResearch(n)
        n.files.set('/v/plain.md', 'plain')
        n.files.set('/v/done.md', '---\ntitle: done\n---\n')
        n.addNode({ title: 'Plain', workspace_id: 'w', file_path: '/v/plain.md' })
        n.addNode({ title: 'Done', workspace_id: 'w', file_path: '/v/done.md' })
        n.addNode({ title: 'No file', workspace_id: 'w' })
      },
    })
    await d.dialogs().openEditor()
    await settle(d.native)
    expect(d.$('.okf-apply-btn')).toBeNull()
    await d.click('.okf-survey-btn')
    expect(d.text('.okf-survey-result')).toBe('1 files would gain frontmatter, 1 already have it, 1 have no file.')
    expect(d.text('.okf-apply-btn')).toBe('Add frontmatter to 1 files')
    await d.click('.okf-apply-btn')
    expect(d.native.callsOf('apply_okf_backfill')).toEqual([{ workspaceId: 'w' }])
    expect(toasts()).toEqual([{ type: 'success', message: 'Added frontmatter to 1 files' }])
    expect(d.$('.okf-survey-result')).toBeNull()
    await d.click('.okf-survey-btn')
    expect(d.text('.okf-survey-result')).toBe('0 files would gain frontmatter, 2 already have it, 1 have no file.')
    expect(d.$('.okf-apply-btn')).toBeNull()
  })

  it.each(['survey_okf_backfill', 'apply_okf_backfill'] as const)('a failing %s is shown', async (failing) => {
    const d = await mountDialogs({ seed: (n) => n.addNode({ title: 'x' }) })
    await d.dialogs().openEditor()
    await nextTick()
    d.dialogs().lastSurvey.value = {
      total_nodes: 1, without_file: 0, already_conformant: 0, would_add: 1, unreadable: 0, would_add_titles: ['x'],
    }
    await nextTick()
    d.native.handle(failing, () => {
      throw 'Database error: disk I/O error'
    })
    await d.click(failing === 'survey_okf_backfill' ? '.okf-survey-btn' : '.okf-apply-btn')
    expect(toasts()).toEqual([{ type: 'error', message: 'OKF frontmatter: Database error: disk I/O error' }])
    expect(d.dialogs().okfApplying.value).toBe(false)
  })
})

describe('deleting a workspace', () => {
  async function confirmOpen() {
    const d = await mountDialogs({ current: 'w', seed: (n) => seedResearch(n) })
    await d.dialogs().openEditor()
    await settle(d.native)
    await d.click('.delete-workspace-btn')
    d.native.calls.length = 0
    return d
  }

  it('asks with the name, keeps files by default and tells what unchecking means', async () => {
    const d = await confirmOpen()
    expect(d.text('.delete-workspace-confirm .workspace-dialog-title')).toBe('Delete Workspace')
    expect(d.text('.delete-question')).toBe('Are you sure you want to delete "Research"?')
    expect(d.$<HTMLInputElement>('.keep-files')!.checked).toBe(true)
    expect(d.text('.keep-files-note')).toBe('Files will remain in your vault for future re-import')
    await d.check('.keep-files', false)
    expect(d.$('.keep-files-note')).toBeNull()
    expect(d.text('.keep-files-warning')).toBe('Warning: This will permanently delete original files from disk')
  })

  it.each([
    ['keeping the files', true, false],
    ['removing the files', false, true],
  ] as const)('%s: announced after the deletion, both dialogs closed', async (_, keep, deleteFiles) => {
    const d = await confirmOpen()
    await d.check('.keep-files', keep)
    await d.click('.confirm-delete-btn')
    expect(d.native.callsOf('delete_workspace')).toEqual([{ id: 'w', deleteFiles }])
    expect(d.native.workspaces.has('w')).toBe(false)
    // Onto the default workspace: the old vault's watcher stopped, the default links loaded.
    const after = cmds(d.native).slice(cmds(d.native).indexOf('delete_workspace'))
    expect(after).toContain('stop_watching')
    expect(d.native.callsOf('get_edges').at(-1)).toEqual({ workspaceId: null })
    expect(d.store.currentWorkspaceId).toBeNull()
    expect(d.$('.delete-workspace-confirm')).toBeNull()
    expect(d.$('.workspace-editor')).toBeNull()
    expect(toasts()).toEqual([{ type: 'info', message: 'Deleted workspace "Research"' }])
  })

  it('waits for the deletion and reports a refusal, leaving both dialogs open', async () => {
    const d = await confirmOpen()
    let refuse!: (reason: string) => void
    d.native.handle('delete_workspace', () => new Promise((_, reject) => (refuse = reject)))
    d.$<HTMLButtonElement>('.confirm-delete-btn')!.click()
    await settle(d.native)
    expect(toasts()).toEqual([])
    expect(d.$<HTMLButtonElement>('.confirm-delete-btn')!.disabled).toBe(true)
    refuse('Database error: FOREIGN KEY constraint failed')
    await settle(d.native)
    expect(toasts()).toEqual([
      {
        type: 'error',
        message: 'Could not delete workspace "Research"',
        details: 'Database error: FOREIGN KEY constraint failed',
      },
    ])
    expect(d.$('.delete-workspace-confirm')).not.toBeNull()
    expect(d.$('.workspace-editor')).not.toBeNull()
    expect(d.store.workspaces.map((w) => w.id)).toContain('w')
    expect(d.$<HTMLButtonElement>('.confirm-delete-btn')!.disabled).toBe(false)
  })
})

describe('Import Vault', () => {
  async function importDialog(setup: Setup = {}) {
    const d = await mountDialogs({
      ...setup,
      seed: (n) => {
        seedResearch(n)
        n.files.set('/vault/one.md', 'one')
        n.files.set('/vault/two.md', 'two links [[one]]')
        setup.seed?.(n)
      },
    })
    d.dialogs().openImport()
    await nextTick()
    return d
  }

  it('shows its texts and keeps Import disabled until the path and, for a new workspace, the name are there', async () => {
    const d = await importDialog()
    expect(d.text('.import-vault-dialog .workspace-dialog-title')).toBe('Import Vault')
    expect(d.text('.import-vault-dialog label.field-label')).toBe('Vault Path:')
    expect(d.$<HTMLInputElement>('.import-path')!.placeholder).toBe('/path/to/vault')
    expect(d.$<HTMLInputElement>('.import-name')!.placeholder).toBe('Workspace name')
    expect(d.$('.delete-originals-warning')).toBeNull()
    await d.check('.delete-originals', true)
    expect(d.text('.delete-originals-warning')).toBe('Warning: Original files will be deleted after import')

    const disabled = () => d.$<HTMLButtonElement>('.import-btn')!.disabled
    const cases: [path: string, target: 'new' | 'current', name: string, off: boolean][] = [
      ['', 'new', 'Name', true],
      ['  ', 'current', '', true],
      ['/vault', 'new', '', true],
      ['/vault', 'new', '   ', true],
      ['/vault', 'new', 'Name', false],
      ['/vault', 'current', '', false],
    ]
    for (const [path, target, name, off] of cases) {
      d.dialogs().importTarget.value = target
      d.dialogs().importName.value = name
      await d.type('.import-path', path)
      expect(disabled(), `${JSON.stringify(path)} ${target} ${JSON.stringify(name)}`).toBe(off)
    }
    expect(d.$('.import-name')).toBeNull() // "current" shows no name field
    d.dialogs().importTarget.value = 'new'
    await d.type('.import-path', '')
    await d.click('.import-btn')
    expect(d.native.callsOf('import_vault')).toEqual([])
  })

  it('"new" creates and switches first, imports there, switches back and resets the fields', async () => {
    const d = await importDialog()
    await d.type('.import-path', ' /vault ')
    await d.type('.import-name', ' Field vault ')
    d.native.calls.length = 0
    await d.click('.import-btn')
    const created = [...d.native.workspaces.values()].find((w) => w.name === 'Field vault')!
    const order = cmds(d.native)
    expect(order.indexOf('create_workspace')).toBeLessThan(order.indexOf('import_vault'))
    expect(order.indexOf('get_nodes')).toBeLessThan(order.indexOf('import_vault')) // the switch to it
    expect(order.lastIndexOf('get_nodes')).toBeGreaterThan(order.indexOf('import_vault')) // the switch back
    expect(d.native.callsOf('import_vault')).toEqual([{ path: '/vault', workspaceId: created.id, deleteOriginals: false }])
    expect(d.store.currentWorkspaceId).toBe(created.id)
    expect(d.store.filteredNodes.map((n) => n.title).sort()).toEqual(['one', 'two'])
    expect(d.$('.import-vault-dialog')).toBeNull()
    const dlg = d.dialogs()
    expect([dlg.importPath.value, dlg.importName.value, dlg.importTarget.value, dlg.deleteOriginals.value]).toEqual([
      '',
      '',
      'new',
      false,
    ])
    expect(toasts()).toContainEqual({ type: 'success', message: 'Imported 2 nodes' })
  })

  it('"current" imports into the current workspace without creating one', async () => {
    const d = await importDialog({ current: 'w' })
    await d.type('.import-path', '/vault')
    await d.check('.target-current', true)
    await d.check('.delete-originals', true)
    d.native.calls.length = 0
    await d.click('.import-btn')
    expect(cmds(d.native)).not.toContain('create_workspace')
    expect(d.native.callsOf('import_vault')).toEqual([{ path: '/vault', workspaceId: 'w', deleteOriginals: true }])
    expect(d.store.currentWorkspaceId).toBe('w')
  })

  it('a failed import keeps the dialog and its fields and says why', async () => {
    const d = await importDialog({ current: 'w' })
    await d.type('.import-path', '/missing')
    await d.check('.target-current', true)
    await d.click('.import-btn')
    expect(toasts()).toContainEqual({ type: 'error', message: 'Failed to import vault: Vault path does not exist' })
    expect(consoleLines('error')).toContain('Import failed: Vault path does not exist')
    expect(d.$('.import-vault-dialog')).not.toBeNull()
    expect([d.dialogs().importPath.value, d.dialogs().importTarget.value]).toEqual(['/missing', 'current'])
  })

  it.each([
    ['takes the chosen folder', (): string | null => '/vault', null, '/vault', []],
    ['keeps the field on a cancel', (): string | null => null, null, 'typed', []],
    [
      'asks with a prompt when the chooser fails',
      (): string | null => {
        throw 'no display'
      },
      '/from/prompt',
      '/from/prompt',
      ['Enter vault path (dialog not available in browser mode):'],
    ],
    [
      'keeps the field when the prompt is left empty',
      (): string | null => {
        throw 'no display'
      },
      '',
      'typed',
      ['Enter vault path (dialog not available in browser mode):'],
    ],
  ] as const)('Browse %s', async (_, chooser, answer, path, asked) => {
    const prompts: string[] = []
    const d = await importDialog({
      prompt: (message) => {
        prompts.push(message)
        return answer
      },
    })
    await d.type('.import-path', 'typed')
    d.native.openDialog = chooser
    await d.click('.browse-btn')
    expect(d.native.callsOf('plugin:dialog|open' as never)).toEqual([
      { options: { directory: true, multiple: false, title: 'Select Vault Folder' } },
    ])
    expect(d.dialogs().importPath.value).toBe(path)
    expect(prompts).toEqual(asked)
    if (asked.length > 0) expect(consoleLines('error')).toContain('Dialog error: no display')
  })
})

describe('the folder chooser wrapper', () => {
  it('answers one path, the list with multiple, or null; the options travel nested', async () => {
    const { native } = await startStore()
    native.openDialog = () => ['/a', '/b']
    expect(await openDialog({ directory: true, multiple: true, title: 'Pick' })).toEqual(['/a', '/b'])
    expect(await chooseFolder('Pick one')).toBe('/a')
    native.openDialog = () => null
    expect(await chooseFolder('Pick one')).toBeNull()
    expect(native.calls.map((c) => c.args)).toEqual([
      { options: { directory: true, multiple: true, title: 'Pick' } },
      { options: { directory: true, multiple: false, title: 'Pick one' } },
      { options: { directory: true, multiple: false, title: 'Pick one' } },
    ])
  })
})

describe('the toolbar', () => {
  it('opens each dialog: Edit and New beside the switcher, Import Vault at the right', async () => {
    await import('yaml') // the themes store's reader, loaded before the frame starts
    const { host, native } = await mountApp()
    const left = host.querySelector('.toolbar-left')!
    const right = host.querySelector('.toolbar-right')!
    const cases = [
      [left, '.toolbar-edit-workspace', 'Edit Workspace', '.workspace-editor'],
      [left, '.toolbar-new-workspace', 'New Workspace', '.new-workspace-dialog'],
      [right, '.toolbar-import-vault', 'Import Vault', '.import-vault-dialog'],
    ] as const
    for (const [side, button, tooltip, dialog] of cases) {
      const el = side.querySelector<HTMLButtonElement>(button)!
      expect(el.dataset.tooltip).toBe(tooltip)
      el.click()
      await settle(native)
      expect(document.querySelector(dialog), dialog).not.toBeNull()
      document.querySelector<HTMLElement>('.workspace-dialog-overlay')!.click()
      await nextTick()
      expect(document.querySelector(dialog)).toBeNull()
    }
  }, 20_000)
})
