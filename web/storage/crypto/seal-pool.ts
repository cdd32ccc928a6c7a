// Keyless sealing of many values off the page's main thread: the values sealed in one turn
// go together to a small pool of workers, which answer the same octets (deflate.ts keeps no
// state that changes them). A turn of few values, a page without workers, and a pool that
// failed (a worker that could not start or broke) seal on the main thread instead, as
// before, so a save never depends on the workers. Called by sealing.ts only.
import type { SealAnswer, SealRequest } from './seal-worker'

/** A turn with fewer values than this seals them in place: one paragraph's save never waits for a worker. */
export const OFF_THREAD_MIN = 32
/** Most values one message to a worker carries. */
const CHUNK_MAX = 256
/** Most workers, whatever the cores: the page has its own work, and other windows theirs. */
const POOL_MAX = 4
/** A worker silent this long with values sent is taken as broken: a save never hangs on one. */
export const WORKER_SILENCE_MS = 10_000

/** The part of a Worker the pool uses. */
export interface SealWorker {
  postMessage(message: SealRequest): void
  addEventListener(type: 'message', listener: (e: MessageEvent<SealAnswer>) => void): void
  addEventListener(type: 'error' | 'messageerror', listener: (e: Event) => void): void
  terminate(): void
}

interface Job {
  text: string
  resolve: (data: string) => void
  reject: (reason: unknown) => void
}

interface Sent {
  jobs: Job[]
  worker: number
}

export interface SealPool {
  /** The base64 of the gzip of `text`, sealed with the others of this turn. */
  seal(text: string): Promise<string>
  /** Whether values go to workers (false once the pool has failed, or where there are none). */
  usable(): boolean
}

/**
 * `start` makes one worker (null or a throw: none here); `sealHere` seals on the main
 * thread (awaiting only the codecs' load).
 */
export function createSealPool(start: () => SealWorker | null, size: number, sealHere: (texts: string[]) => Promise<string[]>): SealPool {
  let workers: SealWorker[] | null = null
  let failed = size < 1
  let queue: Job[] = []
  let next = 0
  let ids = 0
  const sent = new Map<number, Sent>()
  let watchdog: ReturnType<typeof setTimeout> | null = null

  /** Re-armed by every answer; fires only while values are out. */
  const watch = () => {
    if (watchdog !== null) clearTimeout(watchdog)
    watchdog = sent.size > 0 && !failed ? setTimeout(fail, WORKER_SILENCE_MS) : null
  }

  const inPlace = (jobs: Job[]) => {
    if (jobs.length === 0) return
    sealHere(jobs.map((j) => j.text)).then(
      (data) => jobs.forEach((j, i) => j.resolve(data[i])),
      (reason: unknown) => jobs.forEach((j) => j.reject(reason)),
    )
  }

  /** Every worker stopped; what they still held is sealed here. */
  const fail = () => {
    if (failed) return
    failed = true
    for (const w of workers ?? []) w.terminate()
    workers = null
    const held = [...sent.values()].flatMap((s) => s.jobs)
    sent.clear()
    watch()
    inPlace(held)
  }

  const started = (): SealWorker[] | null => {
    if (workers || failed) return workers
    const made: SealWorker[] = []
    try {
      for (let i = 0; i < size; i++) {
        const w = start()
        if (!w) break
        const index = made.length
        w.addEventListener('message', (e) => {
          const s = sent.get(e.data?.id)
          if (!s || s.worker !== index) return
          sent.delete(e.data.id)
          const data = e.data.data
          if (!Array.isArray(data) || data.length !== s.jobs.length) {
            inPlace(s.jobs)
            fail()
            return
          }
          s.jobs.forEach((j, k) => j.resolve(data[k]))
          watch()
        })
        w.addEventListener('error', fail)
        w.addEventListener('messageerror', fail)
        made.push(w)
      }
    } catch {
      // A policy or platform that refuses workers: the main thread seals.
    }
    if (made.length === 0) {
      failed = true
      return null
    }
    workers = made
    return made
  }

  const flush = () => {
    const jobs = queue
    queue = []
    const pool = jobs.length >= OFF_THREAD_MIN ? started() : null
    if (!pool) {
      inPlace(jobs)
      return
    }
    const per = Math.min(CHUNK_MAX, Math.ceil(jobs.length / pool.length))
    for (let i = 0; i < jobs.length; i += per) {
      const part = jobs.slice(i, i + per)
      const id = ++ids
      const worker = next
      next = (next + 1) % pool.length
      sent.set(id, { jobs: part, worker })
      try {
        pool[worker].postMessage({ id, texts: part.map((j) => j.text) })
      } catch {
        fail()
        inPlace(jobs.slice(i + per))
        return
      }
    }
    if (watchdog === null) watch()
  }

  return {
    seal(text) {
      return new Promise<string>((resolve, reject) => {
        if (queue.length === 0) queueMicrotask(flush)
        queue.push({ text, resolve, reject })
      })
    },
    usable: () => !failed,
  }
}

/** The page's pool: module workers of seal-worker.ts, one fewer than the cores, at most four. */
export function pageSealPool(sealHere: (texts: string[]) => Promise<string[]>): SealPool {
  const hasWorkers = typeof Worker === 'function' && typeof document !== 'undefined'
  const cores = typeof navigator !== 'undefined' && navigator.hardwareConcurrency ? navigator.hardwareConcurrency : 2
  const size = hasWorkers ? Math.max(1, Math.min(POOL_MAX, cores - 1)) : 0
  return createSealPool(() => new Worker(new URL('./seal-worker.ts', import.meta.url), { type: 'module' }) as unknown as SealWorker, size, sealHere)
}
