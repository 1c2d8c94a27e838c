import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { MAX_NOTIFICATIONS, toast, useNotifications } from '../../src/stores/notifications'

const { notifications, notify, clearAll } = useNotifications()

beforeEach(() => {
  vi.useFakeTimers()
  clearAll()
})

afterEach(() => {
  clearAll()
  vi.useRealTimers()
})

describe('toasts', () => {
  it('a sixth toast pushes out the oldest at once', () => {
    const ids = Array.from({ length: 6 }, (_, i) => notify('info', `m${i}`))
    expect(notifications.length).toBe(MAX_NOTIFICATIONS)
    expect(notifications.map((n) => n.id)).toEqual(ids.slice(1))
  })

  it("the pushed-out toast's scheduled dismissal later removes nothing", () => {
    notify('info', 'first', { timeout: 1000 })
    const rest = Array.from({ length: 5 }, (_, i) => notify('info', `m${i}`, { timeout: 0 }))
    vi.advanceTimersByTime(1000)
    expect(notifications.map((n) => n.id)).toEqual(rest)
  })

  it.each([
    ['error', 8000],
    ['warning', 4000],
    ['success', 4000],
    ['info', 4000],
  ] as const)('%s toasts last %i ms', (type, ms) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const id = notify(type, 'hello')
    expect(notifications.find((n) => n.id === id)?.timeout).toBe(ms)
    vi.advanceTimersByTime(ms - 1)
    expect(notifications.some((n) => n.id === id)).toBe(true)
    vi.advanceTimersByTime(1)
    expect(notifications.some((n) => n.id === id)).toBe(false)
  })

  it('a toast with timeout 0 stays until it is closed', () => {
    const { dismiss } = useNotifications()
    const id = notify('info', 'sticky', { timeout: 0 })
    vi.advanceTimersByTime(60_000)
    expect(notifications.map((n) => n.id)).toEqual([id])
    dismiss(id)
    expect(notifications.length).toBe(0)
  })

  it('builds the record with a UUID, the details and the creation time', () => {
    vi.setSystemTime(new Date('2024-05-01T10:00:00Z'))
    const id = notify('warning', 'Low disk', { details: 'vault' })
    expect(notifications[0]).toEqual({
      id,
      type: 'warning',
      message: 'Low disk',
      details: 'vault',
      timeout: 4000,
      createdAt: Date.parse('2024-05-01T10:00:00Z'),
    })
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
  })

  it('error writes to the console error channel whatever the log level; success writes nothing', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    toast.error('Save failed')
    toast.success('Saved')
    expect(error).toHaveBeenCalledExactlyOnceWith('[notify] Save failed', '')
    expect(log).not.toHaveBeenCalled()
    expect(notifications.map((n) => [n.type, n.timeout])).toEqual([
      ['error', 8000],
      ['success', 4000],
    ])
  })

  it('warning writes its details as the second console value', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    toast.warning('Slow', 'vault on network drive')
    expect(warn).toHaveBeenCalledWith('[notify] Slow', 'vault on network drive')
  })

  it('clearAll empties the list and later dismissals find nothing', () => {
    notify('info', 'a')
    clearAll()
    const kept = notify('info', 'b', { timeout: 0 })
    vi.advanceTimersByTime(5000)
    expect(notifications.map((n) => n.id)).toEqual([kept])
  })
})
