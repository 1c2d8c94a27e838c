import { render } from '../content/render'
export const up = render
