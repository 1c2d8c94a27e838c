// The set-up the literature tests share: a literature fake for each test, and the Zotero
// credentials stored where the clients and the settings panel read them.

import { afterEach, vi } from 'vitest'
import { installNativeSecretStore } from '../../../src/settings/nativeSecrets'
import type { FakeNative } from '../../fakeNative'
import { installRelayStandIns } from '../llm/relayStandIns'
import { startSemanticScholarFake, type SemanticScholarFake } from './semanticScholarFake'
import { ZOTERO_KEY, ZOTERO_USER } from './zoteroFake'

/**
 * Call once in a test file: each test opens its literature fake with `start`, and after it the
 * fake is closed and the real clock is back. `fake` is the open one.
 */
export function scholarFakeEachTest(): {
  start(...routes: Parameters<typeof startSemanticScholarFake>): Promise<SemanticScholarFake>
  readonly fake: SemanticScholarFake
} {
  let open: SemanticScholarFake | null = null
  afterEach(async () => {
    await open?.close()
    open = null
    vi.useRealTimers()
  })
  return {
    async start(...routes) {
      await open?.close()
      open = await startSemanticScholarFake(...routes)
      return open
    },
    get fake() {
      if (open === null) throw new Error('this test has started no literature fake')
      return open
    },
  }
}

/**
 * Relayed requests answered through the fake native, its secret store in use, and local storage
 * holding only the user id; the key goes to the secret store. Either is left out when empty.
 */
export function storeZoteroCredentials(native: FakeNative, { userId = ZOTERO_USER, key = ZOTERO_KEY } = {}): void {
  installRelayStandIns(native)
  installNativeSecretStore()
  localStorage.clear()
  if (userId) localStorage.setItem('kavex_zotero_user_id', userId)
  if (key) native.secrets.set('kavex_zotero_api_key', key)
}
