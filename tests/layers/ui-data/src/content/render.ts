import { notes } from '../stores/notes'
export const render = notes
