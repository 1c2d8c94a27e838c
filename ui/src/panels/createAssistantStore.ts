// The nodes store as the assistant's tools see it: while a prompt runs on the notes selected when
// it was sent, that selection is theirs, whatever the user selects meanwhile.

export type AssistantStore<S extends { selectedNodeIds: readonly string[] }> = S

export function createAssistantStore<S extends { selectedNodeIds: readonly string[] }>(
  store: S,
  getRunSelection: () => readonly string[] | null,
): AssistantStore<S> {
  return new Proxy(store, {
    get(target, key, receiver) {
      if (key === 'selectedNodeIds') return getRunSelection() ?? target.selectedNodeIds
      const value = Reflect.get(target, key, receiver)
      return typeof value === 'function' ? value.bind(target) : value
    },
  })
}
