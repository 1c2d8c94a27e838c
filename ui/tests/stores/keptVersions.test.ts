// A save that kept another program's version of a note's file is announced with both paths, and
// the announcement stays until the user closes it.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { useNotifications } from '../../src/stores/notifications'
import { announceKeptVersions } from '../../src/stores/keptVersions'
import { installFakeNative, uninstallFakeNative, type FakeNative } from '../fakeNative'

const { notifications, clearAll } = useNotifications()
let native: FakeNative

beforeEach(() => {
  native = installFakeNative()
  clearAll()
})

afterEach(() => {
  clearAll()
  uninstallFakeNative()
})

describe('announceKeptVersions', () => {
  it('names the file and the kept copy, until closed; nothing once unsubscribed', async () => {
    const stop = await announceKeptVersions()
    native.emit('vault-file-kept', { path: '/v/a.md', kept_path: '/v/.kavex-trash/a.md.1' })
    expect(notifications.map(({ type, message, timeout }) => ({ type, message, timeout }))).toEqual([
      {
        type: 'warning',
        message: '/v/a.md was changed in another program; that version was kept as /v/.kavex-trash/a.md.1',
        timeout: 0,
      },
    ])
    stop()
    expect(native.listenerCount('vault-file-kept')).toBe(0)
    native.emit('vault-file-kept', { path: '/v/b.md', kept_path: '/v/.kavex-trash/b.md.1' })
    expect(notifications).toHaveLength(1)
  })
})
