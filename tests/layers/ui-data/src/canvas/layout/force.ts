import { state } from '../view/state'
export const force = state
