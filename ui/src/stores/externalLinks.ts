// Links that leave the application, and text copied out of it. Components open them through here
// rather than through the bridge, which only the stores call; the bridge's opener refuses every
// scheme but http(s), mailto and tel.

import { openExternal as openWithSystem, writeClipboardText as copyWithSystem } from '../bridge/invoke'

/** Opens `url` with the system; a refused or failed link is logged there, never thrown. */
export function openExternal(url: string): Promise<void> {
  return openWithSystem(url)
}

/** Puts `text` on the system clipboard; a failure reaches the caller. */
export async function writeClipboardText(text: string): Promise<void> {
  await copyWithSystem(text)
}
