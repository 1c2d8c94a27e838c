import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPendingSaves, registerPendingSave } from '../../src/stores/flushRegistry'

describe('pending-save flushes', () => {
  const cleanups: (() => void)[] = []
  afterEach(() => {
    cleanups.splice(0).forEach((c) => c())
    vi.useRealTimers()
    vi.restoreAllMocks()
  })

  it('awaits every registered flush, and a failing one does not stop the others', async () => {
    const done: string[] = []
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    cleanups.push(registerPendingSave(async () => void done.push('editor')))
    cleanups.push(registerPendingSave(() => Promise.reject(new Error('disk full'))))
    cleanups.push(registerPendingSave(() => void done.push('fullscreen')))
    await flushPendingSaves()
    expect(done.sort()).toEqual(['editor', 'fullscreen'])
    expect(console.warn).toHaveBeenCalledTimes(1)
  })

  it('a hung flush holds the caller 2 s at most', async () => {
    vi.useFakeTimers()
    cleanups.push(registerPendingSave(() => new Promise(() => {})))
    let settled = false
    void flushPendingSaves().then(() => (settled = true))
    await vi.advanceTimersByTimeAsync(1999)
    expect(settled).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(settled).toBe(true)
  })

  it('an unregistered flush no longer runs', async () => {
    const ran: string[] = []
    const off = registerPendingSave(() => void ran.push('gone'))
    cleanups.push(registerPendingSave(() => void ran.push('kept')))
    off()
    await flushPendingSaves()
    expect(ran).toEqual(['kept'])
  })
})
