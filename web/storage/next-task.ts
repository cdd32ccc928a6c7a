// How long-running work gives the page its turn: a promise that settles in a later task.
// Used by the browser store between slices of a transaction and by the editor's save
// between slices of a big diff or seal.

/** Resolves in a later task, not a microtask: input, paint and timers run first. */
export function nextTask(): Promise<void> {
  // Not scheduler.yield, whose answer goes before the page's waiting timers; not
  // setTimeout, whose nested calls wait at least 4 ms each.
  if (typeof MessageChannel === 'function') {
    return new Promise((resolve) => {
      const channel = new MessageChannel()
      channel.port1.onmessage = () => {
        channel.port1.close()
        resolve()
      }
      channel.port2.postMessage(null)
    })
  }
  return new Promise((resolve) => setTimeout(resolve, 0))
}
