import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as bridge from '../src/bridge/invoke'
import { installFakeNative, shellOpens, uninstallFakeNative, type FakeNative } from './fakeNative'

let native: FakeNative

beforeEach(() => {
  native = installFakeNative()
})

afterEach(() => {
  uninstallFakeNative()
})

describe('invoke', () => {
  it('passes the camelCase argument object through and resolves with the result', async () => {
    const a = native.addNode({ title: 'A' })
    const s = await bridge.invoke('create_storyline', { input: { title: 'Research' } })
    expect(s).toMatchObject({ title: 'Research', description: null, workspace_id: null })
    await bridge.invoke('add_node_to_storyline', { storylineId: s.id, nodeId: a.id })
    expect(native.calls).toEqual([
      { cmd: 'create_storyline', args: { input: { title: 'Research' } } },
      { cmd: 'add_node_to_storyline', args: { storylineId: s.id, nodeId: a.id } },
    ])
  })

  it('sends an empty object for commands without arguments', async () => {
    await bridge.invoke('get_nodes')
    expect(native.calls).toEqual([{ cmd: 'get_nodes', args: {} }])
  })

  it('rejects with the native error text unchanged', async () => {
    native.addWorkspace({ id: 'w1', name: 'V', vault_path: '/vault' })
    native.files.set('/vault/a.md', '# A')
    await bridge.createNodeFromFile('/vault/a.md', 'w1')
    await expect(bridge.createNodeFromFile('/vault/a.md', 'w1')).rejects.toBe(
      'Node already exists for this file',
    )
  })

  it('reports a partial deletion as a failure naming what was deleted', async () => {
    const a = native.addNode({ title: 'A' })
    const b = native.addNode({ title: 'B', file_path: '/vault/b.md' })
    native.unmovable.add('/vault/b.md')
    await expect(bridge.invoke('delete_nodes', { ids: [a.id, b.id] })).rejects.toBe(
      'Deleted 1 of 2 nodes. Could not move to trash: B: IO error: Permission denied',
    )
    expect(native.nodes.get(a.id)?.deleted_at).not.toBeNull()
    expect(native.nodes.get(b.id)?.deleted_at).toBeNull()
  })

  it('rejects a second edge of the same type between the same notes', async () => {
    const a = native.addNode({ title: 'A' })
    const b = native.addNode({ title: 'B' })
    const input = { source_node_id: a.id, target_node_id: b.id }
    await bridge.invoke('create_edge', { input })
    await expect(bridge.invoke('create_edge', { input })).rejects.toMatch(/UNIQUE constraint failed/)
    await expect(
      bridge.invoke('create_edge', { input: { ...input, link_type: 'cites' } }),
    ).resolves.toMatchObject({ link_type: 'cites' })
  })
})

describe('listen', () => {
  it('hands the payload alone to the handler and unsubscribes', async () => {
    const seen: unknown[] = []
    const unlisten = await bridge.listen('vault-file-changed', (p) => seen.push(p))
    const payload = { path: '/v/a.md', change_type: 'Modified' as const, new_checksum: 'abc' }
    native.emit('vault-file-changed', payload)
    unlisten()
    native.emit('vault-file-changed', { ...payload, change_type: 'Deleted', new_checksum: null })
    expect(seen).toEqual([payload])
    expect(native.listenerCount('vault-file-changed')).toBe(0)
  })
})

describe('thin wrappers', () => {
  it.each([
    [() => bridge.readTextFile('/v/a.md'), 'read_file_content', { path: '/v/a.md' }],
    [() => bridge.readTextFileWithChecksum('/v/a.md'), 'read_file_with_checksum', { path: '/v/a.md' }],
    [() => bridge.extractPdfText('/d/p.pdf'), 'extract_pdf_text', { path: '/d/p.pdf' }],
    [() => bridge.extractPdfAnnotations('/d/p.pdf'), 'extract_pdf_annotations', { path: '/d/p.pdf' }],
    [() => bridge.refreshWorkspace('w'), 'refresh_workspace', { workspaceId: 'w' }],
    [() => bridge.checkFileAvailable('/v/a.md'), 'check_file_available', { path: '/v/a.md' }],
    [() => bridge.acquireEditLock('n'), 'acquire_edit_lock', { nodeId: 'n' }],
    [() => bridge.releaseEditLock('n'), 'release_edit_lock', { nodeId: 'n' }],
    [() => bridge.setWorkspaceSync('w', true), 'set_workspace_sync', { id: 'w', syncEnabled: true }],
    [() => bridge.setWorkspaceVaultPath('w', null), 'set_workspace_vault_path', { id: 'w', vaultPath: null }],
    [() => bridge.getWorkspace('w'), 'get_workspace', { id: 'w' }],
    [() => bridge.createNodeFromFile('/v/a.md', null), 'create_node_from_file', { filePath: '/v/a.md', workspaceId: null }],
    [() => bridge.syncNodeWikilinks('n'), 'sync_node_wikilinks', { nodeId: 'n' }],
    [() => bridge.syncAllWikilinks(null), 'sync_all_wikilinks', { workspaceId: null }],
    [() => bridge.syncMissingFiles('w', '/v'), 'sync_missing_files', { workspaceId: 'w', vaultPath: '/v' }],
    [() => bridge.linkNodesToFiles('w', '/v'), 'link_nodes_to_files', { workspaceId: 'w', vaultPath: '/v' }],
    [() => bridge.exportNodesToFiles('w'), 'export_nodes_to_files', { workspaceId: 'w' }],
    [() => bridge.surveyOkfBackfill(null), 'survey_okf_backfill', { workspaceId: null }],
    [() => bridge.applyOkfBackfill(null), 'apply_okf_backfill', { workspaceId: null }],
    [() => bridge.exportOkfBundle(null), 'export_okf_bundle', { workspaceId: null }],
  ] as const)('%#: calls %s with its argument keys', async (call, cmd, args) => {
    await call().catch(() => undefined)
    expect(native.calls).toEqual([{ cmd, args }])
  })

  it('sends export bytes as a plain list and turns the PDF back into bytes', async () => {
    // Neither command is carried out natively yet; the fake answers as they will.
    native.handle('save_export_file', ({ suggestedName, extension }) => `/exports/${suggestedName}.${extension}`)
    native.handle('compile_typst_pdf', () => [37, 80, 68, 70])
    const saved = await bridge.saveExportFile(new Uint8Array([1, 255]), 'report', 'pdf')
    expect(native.callsOf('save_export_file')).toEqual([
      { data: [1, 255], suggestedName: 'report', extension: 'pdf' },
    ])
    expect(saved).toBe('/exports/report.pdf')
    const pdf = await bridge.compileTypstPdf('= Title')
    expect(pdf).toBeInstanceOf(Uint8Array)
    expect(Array.from(pdf)).toEqual([37, 80, 68, 70])
  })

  it('passes a cancelled save dialog through as null', async () => {
    native.handle('save_export_file', () => null)
    await expect(bridge.saveExportFile([1], 'x', 'typ')).resolves.toBeNull()
  })
})

describe('application version, updates and restart', () => {
  const update = { rid: 7, currentVersion: '1.6.0', version: '1.7.0', date: '2025-05-01', body: 'Fixes' }

  it.each([
    ['appVersion', () => bridge.appVersion(), 'plugin:app|version', {}, { ok: '1.6.0' }],
    ['restartApp', () => bridge.restartApp(), 'plugin:process|restart', {}, { ok: null }],
    // The shell of this platform has no self-updater.
    ['checkForAppUpdate', () => bridge.checkForAppUpdate(), 'plugin:updater|check', {}, {
      err: 'plugin:updater|check is not supported on this platform',
    }],
  ] as const)('%s calls %s', async (_name, call, cmd, args, answer) => {
    const result = await call().then(
      (ok) => ({ ok }),
      (err: unknown) => ({ err }),
    )
    expect(result).toEqual(answer)
    expect(native.calls).toEqual([{ cmd, args }])
  })

  it('passes a found update through, and null when there is none', async () => {
    native.builtinAnswers['plugin:updater|check'] = () => update
    await expect(bridge.checkForAppUpdate()).resolves.toEqual(update)
    native.builtinAnswers['plugin:updater|check'] = () => null
    await expect(bridge.checkForAppUpdate()).resolves.toBeNull()
  })

  it('installs with the handle and the channel object itself, and restarts only when asked', async () => {
    const installed: Record<string, unknown>[] = []
    native.builtinAnswers['plugin:updater|download_and_install'] = (args) => {
      installed.push(args)
      return null
    }
    const channel = await bridge.createChannel(() => {})
    await expect(bridge.downloadAndInstallUpdate(7, channel)).resolves.toBeNull()
    expect(installed).toHaveLength(1)
    expect(installed[0]!.rid).toBe(7)
    expect(installed[0]!.onEvent).toBe(channel)
    expect(native.restarts).toBe(0)
    await bridge.restartApp()
    expect(native.restarts).toBe(1)
  })

  it('reports the install failure as the shell words it', async () => {
    const channel = await bridge.createChannel(() => {})
    await expect(bridge.downloadAndInstallUpdate(7, channel)).rejects.toBe(
      'plugin:updater|download_and_install is not supported on this platform',
    )
  })
})

describe('createChannel', () => {
  it('hands each message to its own handler, in order', async () => {
    const a: unknown[] = []
    const b: unknown[] = []
    const first = await bridge.createChannel<number>((m) => a.push(m))
    const second = await bridge.createChannel<string>((m) => b.push(m))
    expect(first.id).not.toBe(second.id)
    first.onmessage(1)
    second.onmessage('x')
    first.onmessage(2)
    expect(a).toEqual([1, 2])
    expect(b).toEqual(['x'])
  })

  it("sends the shell's reference in place of the channel, as the injected channel serialises itself", async () => {
    // As the shell's page script makes them: the channel stands for itself in the call's JSON.
    vi.spyOn(native.shell, 'createChannel').mockImplementation(
      (onmessage) =>
        ({ id: 41, onmessage, toJSON: () => ({ __kavexChannel: 41, page: 'p1' }) }) as ReturnType<
          typeof native.shell.createChannel
        >,
    )
    let sent = ''
    native.builtinAnswers['plugin:updater|download_and_install'] = (args) => {
      sent = JSON.stringify(args)
      return null
    }
    await bridge.downloadAndInstallUpdate(3, await bridge.createChannel(() => {}))
    expect(JSON.parse(sent)).toEqual({ rid: 3, onEvent: { __kavexChannel: 41, page: 'p1' } })
  })
})

describe('openExternal', () => {
  it.each([
    ['https://example.org/a', 'https://example.org/a'],
    ['http://example.org', 'http://example.org/'],
    ['mailto:a@example.org', 'mailto:a@example.org'],
    ['tel:+4930123456', 'tel:+4930123456'],
    ['HTTPS://Example.ORG/a b', 'https://example.org/a%20b'],
    // Read as the page's parser reads them; the shell gets that reading, not the raw text.
    ['http:///x', 'http://x/'],
    ['https:example.org', 'https://example.org/'],
    ['http:\\\\evil.example/a', 'http://evil.example/a'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['//example.org', null],
    ['data:text/html,<script>alert(1)</script>', null],
    ['kavex://localhost/index.html', null],
    ['http://', null],
    ['http://a/%zz', null],
    ['mailto:a|b@example.org', 'mailto:a|b@example.org'],
    ['not a url', null],
  ])('openExternal(%s) hands the shell %s', async (url, href) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const open = vi.spyOn(window, 'open').mockImplementation(() => null)
    await bridge.openExternal(url)
    expect(native.opened).toEqual(href === null ? [] : [href])
    expect(open).not.toHaveBeenCalled()
    expect(warn).toHaveBeenCalledTimes(href === null ? 1 : 0)
  })

  // The cases of tests/shell/external_url_test.cpp: the fake's opener refuses what the shell does.
  it.each([
    ['https://example.org/a', true],
    ['http://example.org', true],
    ['mailto:a@example.org', true],
    ['tel:+4912345', true],
    ['http:///x', false],
    ['//example.org', false],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['kavex://localhost/', false],
    ['data:text/html,<b>x</b>', false],
    ['', false],
    ['example.org', false],
    ['https:example.org', false],
    ['http:\\\\evil.example/a', false],
    ['http://x/', true],
    ['https://example.org/', true],
    ['http://evil.example/a', true],
    ['https://example.org/a%20b', true],
    ['mailto:a|b@example.org', true],
    ['http://a/%zz', false],
  ])('the fake shell opens %s: %s', (url, opens) => {
    expect(shellOpens(url)).toBe(opens)
  })

  it('warns and opens no page window when the shell cannot open it', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const open = vi.spyOn(window, 'open').mockImplementation(() => null)
    vi.spyOn(native.shell, 'openWithSystem').mockRejectedValue('no handler')
    await bridge.openExternal('https://example.org/')
    expect(open).not.toHaveBeenCalled()
    expect(warn).toHaveBeenCalledWith('[Bridge] The system could not open the link: no handler')
  })
})

describe('isDesktopShell', () => {
  it('follows the presence of the injected object', () => {
    expect(bridge.isDesktopShell()).toBe(true)
    uninstallFakeNative()
    expect(bridge.isDesktopShell()).toBe(false)
  })
})
