/** A page that failed to start says why instead of staying blank. */
export function showMountFailure(error: unknown): void {
  console.error('Kavex: Failed to mount app', error)
  const message = error instanceof Error ? error.message : String(error)
  document.body.replaceChildren()
  const block = document.createElement('pre')
  block.setAttribute('style', 'color:red;padding:20px')
  // Text, never markup: the message may carry anything.
  block.textContent = `Error: ${message}`
  document.body.appendChild(block)
}
