import type { Shape } from './kindA'
export type Kind = Shape['kind'] | 'x'
