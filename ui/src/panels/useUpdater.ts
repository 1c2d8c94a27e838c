// Updates of the application itself: the launch's one check, the offer the user takes or leaves,
// and the install followed by a restart. Nothing is downloaded before the user chooses to install.
// The frame's instance checks and drives the notice; the settings window's instance only shows
// and changes the on/off setting.

import { ref, type Ref } from 'vue'
import { checkForAppUpdate, createChannel, downloadAndInstallUpdate, errorText, restartApp } from '../bridge/invoke'
import { updaterStorage } from '../settings/storage'

/** The update on offer. */
export interface AvailableUpdate {
  /** The version the manifest offers. */
  version: string
  /** The running version, as the shell reports it. */
  currentVersion: string
}

export interface Updater {
  /** Whether `checkForUpdate` may run; read from the setting once, when the instance is made. */
  enabled: Readonly<Ref<boolean>>
  /** The update on offer; the notice shows while it is set. */
  available: Readonly<Ref<AvailableUpdate | null>>
  checking: Readonly<Ref<boolean>>
  installing: Readonly<Ref<boolean>>
  /** The last install failure's text. */
  error: Readonly<Ref<string | null>>
  /** Stores the setting for the next launch; it neither starts nor cancels a check. */
  setEnabled(on: boolean): void
  /** Asks the shell for a newer version; a failure is silent and leaves no offer. */
  checkForUpdate(): Promise<void>
  /** Downloads and installs the offered update, then restarts; a failure lands in `error`. */
  installUpdate(): Promise<void>
  /** Drops the offer for the rest of this run. */
  dismiss(): void
}

export function useUpdater(): Updater {
  const enabled = ref(updaterStorage.getEnabled())
  const available = ref<AvailableUpdate | null>(null)
  const checking = ref(false)
  const installing = ref(false)
  const error = ref<string | null>(null)
  // The shell's handle of the offered update, which the install call needs.
  let handle: number | null = null

  function setEnabled(on: boolean): void {
    enabled.value = on
    updaterStorage.setEnabled(on)
  }

  function dropOffer(): void {
    handle = null
    available.value = null
  }

  async function checkForUpdate(): Promise<void> {
    if (!enabled.value || checking.value) return
    checking.value = true
    try {
      const update = await checkForAppUpdate()
      if (update) {
        handle = update.rid
        available.value = { version: update.version, currentVersion: update.currentVersion }
      } else {
        dropOffer()
      }
    } catch {
      // Offline, no manifest, no updater on this platform: the next launch asks again, and there
      // is nothing the user could do about it now.
      dropOffer()
    } finally {
      checking.value = false
    }
  }

  async function installUpdate(): Promise<void> {
    if (handle === null || installing.value) return
    // Taken now: "Later" during the install drops the handle, but the install goes on.
    const rid = handle
    installing.value = true
    error.value = null
    try {
      // Progress is not shown; the install call only needs a channel to report to.
      await downloadAndInstallUpdate(rid, await createChannel<unknown>(() => {}))
      await restartApp()
    } catch (e) {
      error.value = errorText(e)
    } finally {
      installing.value = false
    }
  }

  return { enabled, available, checking, installing, error, setEnabled, checkForUpdate, installUpdate, dismiss: dropOffer }
}
