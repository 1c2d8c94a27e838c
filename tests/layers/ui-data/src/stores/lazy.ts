export const lazy = () => import('../panels/panel')
