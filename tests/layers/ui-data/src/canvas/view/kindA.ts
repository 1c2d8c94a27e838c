import type { Kind } from './kindB'
export type Shape = { kind: Kind }
