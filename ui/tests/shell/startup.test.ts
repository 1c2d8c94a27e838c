import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Node, Workspace } from '../../src/bridge/contracts'
import { PAGE_HOOKS, removePageHooks, runStartup, type StartupDeps } from '../../src/shell/startup'

// Each dependency writes its name to one log, so the order of the whole sequence is one list.
function recordingDeps(log: string[], overrides: Partial<StartupDeps> = {}): StartupDeps {
  const step =
    <T>(name: string, value: T) =>
    async (..._args: unknown[]): Promise<T> => {
      log.push(name)
      await Promise.resolve()
      return value
    }
  const workspace: Workspace = {
    id: 'w1',
    name: 'Research',
    color: null,
    vault_path: '/vault',
    sync_enabled: true,
    created_at: 0,
    updated_at: 0,
  }
  return {
    addSteppingListeners: () => log.push('stepping'),
    checkForUpdate: step('update', undefined),
    initializeThemes: step('themes', undefined),
    initializeNodes: step('nodes', undefined),
    startMcpServer: step('mcp', undefined),
    currentWorkspaceId: () => 'w1',
    getWorkspace: step('getWorkspace', workspace),
    watchVault: step('watchVault', undefined),
    syncMissingFiles: step('syncMissingFiles', [{ id: 'n' } as Node, { id: 'm' } as Node]),
    loadNodes: step('loadNodes', undefined),
    syncAllWikilinks: step('syncAllWikilinks', 3),
    loadEdges: step('loadEdges', undefined),
    openSettings: () => log.push('openSettings'),
    ...overrides,
  }
}

const hooksDefined = () => PAGE_HOOKS.map((name) => typeof Reflect.get(window, name) === 'function')

describe('start-up sequence', () => {
  let lines: string[]
  beforeEach(() => {
    vi.useFakeTimers()
    lines = []
    const keep = (...args: unknown[]) => {
      lines.push(args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' '))
    }
    vi.spyOn(console, 'log').mockImplementation(keep)
    vi.spyOn(console, 'error').mockImplementation(keep)
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.restoreAllMocks()
    removePageHooks()
  })

  it('loads themes before notes, defines the hooks last and syncs 500 ms later unawaited', async () => {
    const log: string[] = []
    const done = runStartup(recordingDeps(log))
    expect(hooksDefined()).toEqual([false, false, false, false])
    await done
    expect(log).toEqual(['stepping', 'update', 'themes', 'nodes'])
    expect(hooksDefined()).toEqual([true, true, true, true])

    await vi.advanceTimersByTimeAsync(499)
    expect(log).not.toContain('getWorkspace')
    await vi.advanceTimersByTimeAsync(1)
    await vi.runAllTimersAsync()
    expect(log.slice(4)).toEqual([
      'getWorkspace',
      'watchVault',
      'syncMissingFiles',
      'loadNodes',
      'syncAllWikilinks',
      'loadEdges',
    ])
    expect(lines).toEqual([
      '[App] Workspace sync settings: {"sync_enabled":true,"vault_path":"/vault"}',
      '[App] Starting file watcher for: /vault',
      '[App] Syncing files in background...',
      '[App] Found 2 new files, reloading nodes',
      '[App] Created 3 edges from wikilinks',
      '[App] Background sync complete',
    ])
  })

  it.each([
    ['true', true],
    ['TRUE', false],
    ['1', false],
    [' true', false],
    [null, false],
  ])('"kavex-mcp-enabled" = %s starts the MCP server: %s', async (stored, starts) => {
    if (stored !== null) localStorage.setItem('kavex-mcp-enabled', stored)
    const log: string[] = []
    await runStartup(recordingDeps(log, { currentWorkspaceId: () => null }))
    expect(log.includes('mcp')).toBe(starts)
    if (starts) expect(log.indexOf('mcp')).toBeGreaterThan(log.indexOf('nodes'))
  })

  it('a failed MCP auto-start is logged and the start-up goes on', async () => {
    localStorage.setItem('kavex-mcp-enabled', 'true')
    const log: string[] = []
    await runStartup(
      recordingDeps(log, { currentWorkspaceId: () => null, startMcpServer: () => Promise.reject('port taken') }),
    )
    expect(lines).toEqual(['[App] Failed to auto-start MCP server: port taken'])
    expect(hooksDefined()).toEqual([true, true, true, true])
  })

  it.each(['themes', 'nodes'] as const)('a failing %s load stops before the hooks and the sync', async (which) => {
    const log: string[] = []
    const fail = () => Promise.reject(new Error(`${which} down`))
    const deps = recordingDeps(log, which === 'themes' ? { initializeThemes: fail } : { initializeNodes: fail })
    await expect(runStartup(deps)).rejects.toThrow(`${which} down`)
    await vi.runAllTimersAsync()
    expect(hooksDefined()).toEqual([false, false, false, false])
    expect(log).not.toContain('getWorkspace')
  })

  it('the update check is not awaited and its failure is swallowed', async () => {
    const log: string[] = []
    let finish: () => void = () => {}
    const pending = new Promise<void>((resolve) => (finish = resolve))
    await runStartup(recordingDeps(log, { checkForUpdate: () => pending }))
    expect(hooksDefined()).toEqual([true, true, true, true])
    finish()
  })

  it.each<[string, Partial<Workspace> | null, string[]]>([
    ['sync off', { sync_enabled: false, vault_path: '/v' }, ['[App] Workspace sync settings: {"sync_enabled":false,"vault_path":"/v"}']],
    ['no vault', { sync_enabled: true, vault_path: null }, ['[App] Workspace sync settings: {"sync_enabled":true,"vault_path":null}']],
    ['unknown workspace', null, ['[App] Workspace sync settings: {"sync_enabled":false,"vault_path":null}']],
  ])('%s: the watcher is skipped', async (_name, fields, first) => {
    const log: string[] = []
    const workspace = fields && ({ id: 'w1', name: 'x', color: null, created_at: 0, updated_at: 0, ...fields } as Workspace)
    await runStartup(recordingDeps(log, { getWorkspace: async () => workspace }))
    await vi.runAllTimersAsync()
    expect(lines).toEqual([...first, '[App] Skipping file watcher - sync not enabled or no vault path'])
    expect(log).not.toContain('watchVault')
  })

  it('without a current workspace no timer starts', async () => {
    const log: string[] = []
    await runStartup(recordingDeps(log, { currentWorkspaceId: () => null }))
    expect(vi.getTimerCount()).toBe(0)
  })

  it.each<[string, Partial<StartupDeps>, string]>([
    ['the workspace read', { getWorkspace: () => Promise.reject('gone') }, '[App] Failed to start file watcher: gone'],
    ['the watcher', { watchVault: () => Promise.reject('denied') }, '[App] Failed to start file watcher: denied'],
    ['the file sync', { syncMissingFiles: () => Promise.reject('io') }, '[App] Failed to sync: io'],
    ['the wikilink sync', { syncAllWikilinks: () => Promise.reject('db') }, '[App] Failed to sync: db'],
  ])('a failure of %s is logged as such', async (_name, overrides, line) => {
    const log: string[] = []
    await runStartup(recordingDeps(log, overrides))
    await vi.runAllTimersAsync()
    expect(lines.at(-1)).toBe(line)
    expect(lines).not.toContain('[App] Background sync complete')
  })

  it('no new files and no new links: no reload of the notes and no count lines', async () => {
    const log: string[] = []
    await runStartup(recordingDeps(log, { syncMissingFiles: async () => [], syncAllWikilinks: async () => 0 }))
    await vi.runAllTimersAsync()
    expect(log).not.toContain('loadNodes')
    expect(log.at(-1)).toBe('loadEdges')
    expect(lines.filter((l) => l.includes('Found') || l.includes('Created'))).toEqual([])
  })

  it('the hooks open the settings and send the three zoom events on the document', async () => {
    const log: string[] = []
    await runStartup(recordingDeps(log, { currentWorkspaceId: () => null }))
    const seen: string[] = []
    for (const name of ['kavex:zoom-in', 'kavex:zoom-out', 'kavex:zoom-reset']) {
      document.addEventListener(name, (e) => seen.push(`${e.type}:${(e as CustomEvent).detail}`), { once: true })
    }
    window.__KAVEX_ZOOM_IN?.()
    window.__KAVEX_ZOOM_OUT?.()
    window.__KAVEX_ZOOM_RESET?.()
    window.__KAVEX_OPEN_SETTINGS?.()
    expect(seen).toEqual(['kavex:zoom-in:null', 'kavex:zoom-out:null', 'kavex:zoom-reset:null'])
    expect(log.at(-1)).toBe('openSettings')
  })
})
