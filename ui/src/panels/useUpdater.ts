// NOT BUILT YET: the update notice work replaces this; until then a check never finds an update.

import { ref, type Ref } from 'vue'

export interface PendingUpdate {
  version: string
  currentVersion: string
  notes: string
}

export interface Updater {
  available: Ref<PendingUpdate | null>
  installing: Ref<boolean>
  error: Ref<string | null>
  checkForUpdate(): Promise<void>
  installUpdate(): Promise<void>
  dismiss(): void
}

export function useUpdater(): Updater {
  const available = ref<PendingUpdate | null>(null)
  return {
    available,
    installing: ref(false),
    error: ref(null),
    checkForUpdate: async () => {},
    installUpdate: async () => {},
    dismiss: () => {
      available.value = null
    },
  }
}
