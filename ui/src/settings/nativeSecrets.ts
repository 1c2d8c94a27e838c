// The secret store of the desktop shell: the native side keeps each entry in the desktop keyring,
// or in a private file when no keyring answers. The browser rig keeps the memory store.

import { invoke, isDesktopShell } from '../bridge/invoke'
import { setSecretStore, type SecretStore } from './secrets'

export class NativeSecretStore implements SecretStore {
  async get(name: string): Promise<string | null> {
    return invoke('secret_get', { name })
  }

  async set(name: string, value: string): Promise<void> {
    await invoke('secret_set', { name, value })
  }

  async remove(name: string): Promise<void> {
    await invoke('secret_delete', { name })
  }
}

/** Installs the native store when the page runs in the desktop shell; else keeps the current one. */
export function installNativeSecretStore(): void {
  if (isDesktopShell()) setSecretStore(new NativeSecretStore())
}
