// The command modifier as the key hints name it. The key handlers take Ctrl or Cmd alike; the
// hints name the key this build's one platform, Linux, has: Ctrl, in the language's own word
// ("Strg" in German). Every hint takes the name from here, so none says Cmd.

import { t } from './translate'

type Translate = (key: string) => string

/** The command modifier's name, such as "Ctrl"; in the page's language unless `translate` says another. */
export function commandKeyName(translate: Translate = t): string {
  return translate('shortcuts.commandKey')
}

/** A hint for the command modifier with `rest`: "Ctrl+K" for "K". */
export function commandHint(rest: string): string {
  return `${commandKeyName()}+${rest}`
}

/** The values a catalogue text with a `{mod}` placeholder is filled with. */
export function keyHintValues(translate: Translate = t): { mod: string } {
  return { mod: commandKeyName(translate) }
}
