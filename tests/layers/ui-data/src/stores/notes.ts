import { invoke } from '../bridge/invoke'
export const notes = invoke
