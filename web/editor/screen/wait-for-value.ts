// Waiting for a value that arrives later (the workspace uid at start-up).
import { watch, type WatchSource } from 'vue'

/** True once `source` gives a value other than null or undefined; false after `timeoutMs`. */
export function waitForValue<T>(source: WatchSource<T | null | undefined>, timeoutMs: number): Promise<boolean> {
  return new Promise((resolve) => {
    let timer: ReturnType<typeof setTimeout> | null = null
    let stop: (() => void) | null = null
    const done = (value: boolean) => {
      if (timer !== null) clearTimeout(timer)
      timer = null
      stop?.()
      stop = null
      resolve(value)
    }
    let settled = false
    stop = watch(
      source,
      (value) => {
        if (!settled && value !== null && value !== undefined) {
          settled = true
          done(true)
        }
      },
      { immediate: true },
    )
    if (settled) {
      stop()
      return
    }
    timer = setTimeout(() => {
      settled = true
      done(false)
    }, timeoutMs)
  })
}
