// Where the user was in each storyline (or single note), saved while scrolling and put back when
// the reader loads it again.

import { getCurrentScope, onScopeDispose, ref, watch, type Ref } from 'vue'
import { storylinePositionStorage } from '../../settings/storage'

export const POSITION_SAVE_DELAY_MS = 500
const RESTORE_SETTLE_MS = 100

export function useReadingPosition(
  positionKey: () => string,
  container: Ref<HTMLElement | null>,
  currentIndex: Ref<number>,
) {
  // Also true from a change of key until its position has been looked up: scrolling in between
  // comes from the member list being swapped, not from the user, and must not overwrite it.
  const isRestoring = ref(true)
  let pending: { timer: ReturnType<typeof setTimeout>; save: () => void } | null = null

  function cancelPending(): void {
    if (pending) clearTimeout(pending.timer)
    pending = null
  }

  function schedulePositionSave(): void {
    if (isRestoring.value) return
    cancelPending()
    const key = positionKey()
    const save = () => {
      pending = null
      storylinePositionStorage.setPosition(key, {
        nodeIndex: currentIndex.value,
        scrollTop: container.value?.scrollTop ?? 0,
      })
    }
    pending = { timer: setTimeout(save, POSITION_SAVE_DELAY_MS), save }
  }

  // The last scroll of the storyline left still belongs to it.
  watch(positionKey, () => {
    const left = pending
    cancelPending()
    left?.save()
    isRestoring.value = true
  }, { flush: 'sync' })

  function restorePosition(): boolean {
    cancelPending()
    const saved = storylinePositionStorage.getPosition(positionKey())
    const el = container.value
    if (!saved || !el || typeof saved.scrollTop !== 'number') {
      isRestoring.value = false
      return false
    }
    isRestoring.value = true
    requestAnimationFrame(() => {
      el.scrollTop = saved.scrollTop
      setTimeout(() => {
        isRestoring.value = false
      }, RESTORE_SETTLE_MS)
    })
    return true
  }

  function clearPosition(): void {
    cancelPending()
    storylinePositionStorage.clearPosition(positionKey())
  }

  if (getCurrentScope()) onScopeDispose(cancelPending)

  return { schedulePositionSave, restorePosition, clearPosition, isRestoring }
}
