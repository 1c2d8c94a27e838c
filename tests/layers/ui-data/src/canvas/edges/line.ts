import { force } from '../layout/force'
export const line = force
