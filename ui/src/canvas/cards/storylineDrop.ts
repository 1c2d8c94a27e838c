// NOT BUILT YET: the storyline panels work sets this flag from its drop zones while a card drag
// hovers one of them (and clears it on the tick after every release); until then nothing sets it,
// so a drag never ends on a storyline.

import { readonly, ref, type Ref } from 'vue'

const active = ref(false)

/** On while a dragged card hovers a storyline drop zone; read by the card drag at its release. */
export const storylineDropActive: Readonly<Ref<boolean>> = readonly(active)

export function setStorylineDropActive(flag: boolean): void {
  active.value = flag
}
