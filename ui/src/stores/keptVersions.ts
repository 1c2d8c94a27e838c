// A save that found a note's file changed by another program keeps that version in the trash
// folder beside the file before writing. The user is told where it went: otherwise the other
// program's text would vanish from the file without a word.

import { listen } from '../bridge/invoke'
import { t } from '../i18n/translate'
import { notify } from './notifications'

/**
 * Shows a warning for each version kept from now on, until the user closes it: two paths take
 * longer to read than a passing toast lasts. Resolves with the unsubscriber.
 */
export function announceKeptVersions(): Promise<() => void> {
  return listen('vault-file-kept', ({ path, kept_path }) => {
    notify('warning', t('vaultSync.outsideVersionKept', { path, kept: kept_path }), { timeout: 0 })
  })
}
