// The browser store's story files inside a Chromium page (IndexedDB "qv-vorls"): refusing
// their writes as a full quota does, and reading them back as base64 images (a file's record
// in "files", its bytes in chunks keyed [id, n] in "chunks"; a file of the earlier layout is
// its bytes in "files").
import type { Page } from 'playwright-core'

/** From now on every story file write of the page fails with a quota error. */
export async function refuseStoryWrites(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { __qvPut?: IDBObjectStore['put'] }
    const put = (w.__qvPut ??= IDBObjectStore.prototype.put)
    IDBObjectStore.prototype.put = function (this: IDBObjectStore, value: unknown, key?: IDBValidKey) {
      if (this.name === 'files') throw new DOMException('The quota has been exceeded.', 'QuotaExceededError')
      return put.call(this, value, key)
    }
  })
}

/** Story file writes are stored again. */
export async function allowStoryWrites(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { __qvPut?: IDBObjectStore['put'] }
    if (w.__qvPut) IDBObjectStore.prototype.put = w.__qvPut
  })
}

/** The stories of the order list with their stored files, each as base64. */
export async function storedStories(page: Page): Promise<Array<{ id: string; image: string }>> {
  return page.evaluate(
    () =>
      new Promise<Array<{ id: string; image: string }>>((resolve, reject) => {
        const req = indexedDB.open('qv-vorls')
        // No database yet: leave it for the app to make rather than make an empty one.
        req.onupgradeneeded = () => req.transaction!.abort()
        req.onerror = () => (req.error?.name === 'AbortError' ? resolve([]) : reject(req.error))
        req.onsuccess = () => {
          const db = req.result
          const chunked = db.objectStoreNames.contains('chunks')
          const tx = db.transaction(chunked ? ['files', 'chunks', 'meta'] : ['files', 'meta'])
          const index = tx.objectStore('meta').get('index')
          const out: Array<{ id: string; bytes: Uint8Array | undefined }> = []
          index.onsuccess = () => {
            for (const id of (index.result ?? []) as string[]) {
              const file = tx.objectStore('files').get(id)
              const entry: { id: string; bytes: Uint8Array | undefined } = { id, bytes: undefined }
              out.push(entry)
              file.onsuccess = () => {
                const value = file.result as Uint8Array | { length: number; chunks: number } | undefined
                if (value === undefined || value instanceof Uint8Array || !chunked) return void (entry.bytes = value as Uint8Array | undefined)
                const parts = tx.objectStore('chunks').getAll(IDBKeyRange.bound([id, 0], [id, value.chunks], false, true))
                parts.onsuccess = () => {
                  const bytes = new Uint8Array(value.length)
                  let at = 0
                  for (const part of parts.result as Uint8Array[]) {
                    bytes.set(part, at)
                    at += part.length
                  }
                  entry.bytes = bytes
                }
              }
            }
          }
          tx.oncomplete = () => {
            db.close()
            const base64 = (bytes: Uint8Array) => {
              let binary = ''
              for (let i = 0; i < bytes.length; i += 32768) binary += String.fromCharCode(...bytes.subarray(i, i + 32768))
              return btoa(binary)
            }
            resolve(out.map(({ id, bytes }) => ({ id, image: bytes ? base64(bytes) : '' })))
          }
          tx.onerror = () => reject(tx.error)
        }
      }),
  )
}
