// Promise queues: tasks run one at a time in call order; a failed task never
// blocks the next, and each caller gets its own task's outcome.

export type Enqueue = <T>(task: () => Promise<T>) => Promise<T>

export function createSerialQueue(): Enqueue {
  let tail: Promise<unknown> = Promise.resolve()
  return <T>(task: () => Promise<T>): Promise<T> => {
    const result = tail.then(task, task)
    tail = result.then(
      () => undefined,
      () => undefined,
    )
    return result
  }
}

/** One serial queue per key; keys are independent of each other. */
export function createKeyedQueues(): <T>(key: string, task: () => Promise<T>) => Promise<T> {
  const queues = new Map<string, Enqueue>()
  return (key, task) => {
    let q = queues.get(key)
    if (!q) queues.set(key, (q = createSerialQueue()))
    return q(task)
  }
}
