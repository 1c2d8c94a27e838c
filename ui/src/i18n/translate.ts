// Texts for code outside components (stores, services): the same catalogue as the components.

import { i18n } from './index'

export function t(key: string, values?: Record<string, unknown>): string {
  return values ? i18n.global.t(key, values) : i18n.global.t(key)
}
