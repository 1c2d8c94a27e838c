// The modules that keep a store in step with the native side (file sync, vault import, edit
// locks, tag sync) hold timers, watchers and queues: each must exist once for its store.

/** An accessor that builds its module at the first call for a store and hands the same one after. */
export function onePerStore<S extends object, M>(make: (store: S) => M): (store: S) => M {
  const made = new WeakMap<S, M>()
  return (store) => {
    let module = made.get(store)
    if (module === undefined) {
      module = make(store)
      made.set(store, module)
    }
    return module
  }
}
