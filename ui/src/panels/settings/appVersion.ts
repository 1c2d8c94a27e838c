// The running version as the shell reports it, for the settings window's about block.

import { appVersion } from '../../bridge/invoke'

/** The version text, or the empty text when the shell cannot say (the line then reads "Version "). */
export async function readAppVersion(): Promise<string> {
  try {
    return await appVersion()
  } catch {
    return ''
  }
}
