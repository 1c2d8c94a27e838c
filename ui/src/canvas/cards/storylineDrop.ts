// Whether a card drag is over the storyline panel. The panel's drop tracking sets it while the
// pointer moves over the panel and clears it on the tick after every release, so that the card
// drag's own handling of that release still sees it and hands the cards to the panel.

import { readonly, ref, type Ref } from 'vue'

const active = ref(false)

/** On while a dragged card hovers the storyline panel; read by the card drag at its release. */
export const storylineDropActive: Readonly<Ref<boolean>> = readonly(active)

export function setStorylineDropActive(flag: boolean): void {
  active.value = flag
}
