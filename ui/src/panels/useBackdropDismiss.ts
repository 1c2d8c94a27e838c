// The press and click on a dialog's backdrop. Only a press that both starts and ends on the
// backdrop dismisses: a text selection dragged out of the dialog ends its click on the backdrop too.
export function useBackdropDismiss(dismiss: () => void): {
  onBackdropDown: (e: PointerEvent) => void
  onBackdropClick: (e: MouseEvent) => void
} {
  let pressedOnBackdrop = false
  return {
    onBackdropDown(e) {
      pressedOnBackdrop = e.target === e.currentTarget
    },
    onBackdropClick(e) {
      if (pressedOnBackdrop && e.target === e.currentTarget) dismiss()
      pressedOnBackdrop = false
    },
  }
}
