import { describe, expect, it, vi } from 'vitest'

// The threshold is read once when the module loads, so each case loads it afresh.
async function loggerWithStored(stored: string | null) {
  if (stored !== null) localStorage.setItem('kavex.logLevel', stored)
  vi.resetModules()
  return import('../src/bridge/logger')
}

function spyConsole() {
  return {
    debug: vi.spyOn(console, 'debug').mockImplementation(() => {}),
    info: vi.spyOn(console, 'info').mockImplementation(() => {}),
    warn: vi.spyOn(console, 'warn').mockImplementation(() => {}),
    error: vi.spyOn(console, 'error').mockImplementation(() => {}),
  }
}

describe('log threshold', () => {
  it.each([
    [null, 'warn', ['warn', 'error']],
    ['debug', 'debug', ['debug', 'info', 'warn', 'error']],
    ['info', 'info', ['info', 'warn', 'error']],
    ['warn', 'warn', ['warn', 'error']],
    ['error', 'error', ['error']],
    ['verbose', 'warn', ['warn', 'error']],
    ['INFO', 'warn', ['warn', 'error']],
  ] as const)('stored %s: threshold %s writes %j', async (stored, level, written) => {
    const { storeLogger, getLogLevel } = await loggerWithStored(stored)
    const spies = spyConsole()
    expect(getLogLevel()).toBe(level)
    storeLogger.debug('d')
    storeLogger.info('i')
    storeLogger.warn('w')
    storeLogger.error('e')
    for (const method of ['debug', 'info', 'warn', 'error'] as const) {
      expect(spies[method]).toHaveBeenCalledTimes(written.includes(method as never) ? 1 : 0)
    }
  })

  it('prefixes the tag and passes extra values unchanged', async () => {
    const { createLogger } = await loggerWithStored(null)
    const spies = spyConsole()
    const extra = { id: 'n1' }
    createLogger('FileSync').error('Failed to read:', extra, 3)
    expect(spies.error).toHaveBeenCalledWith('[FileSync] Failed to read:', extra, 3)
  })

  it('setLogLevel applies to every logger at once and is remembered', async () => {
    const { storeLogger, agentLogger, setLogLevel } = await loggerWithStored(null)
    const spies = spyConsole()
    setLogLevel('debug')
    storeLogger.debug('a')
    agentLogger.debug('Tool: search')
    expect(spies.debug.mock.calls).toEqual([['[Store] a'], ['[Agent] Tool: search']])
    expect(localStorage.getItem('kavex.logLevel')).toBe('debug')
  })

  it('keeps the level when storage refuses to store it', async () => {
    const { setLogLevel, getLogLevel } = await loggerWithStored(null)
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError')
    })
    expect(() => setLogLevel('error')).not.toThrow()
    expect(getLogLevel()).toBe('error')
  })

  it('starts at warn when storage cannot be read', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError')
    })
    const { getLogLevel } = await loggerWithStored(null)
    expect(getLogLevel()).toBe('warn')
  })
})
