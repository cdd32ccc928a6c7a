// The bench page: the browser store over local storage (base64 images) or IndexedDB (chunks
// of `chunkSize` bytes, the store's own size unless told).
import { createBrowserFileStore, createIndexedDbFileStore, localStorageKeyValue } from '../../../web/storage/stores/browser-store'
import { countPuts, storeFigures, type StoryInput } from '../figures-core'
import { longTransactionFigures, storePartFigures } from '../store-part'

const chunkPuts = countPuts(IDBObjectStore.prototype, 'chunks')

function fromBase64(text: string): Uint8Array {
  const binary = atob(text)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

;(window as unknown as Record<string, unknown>).__qvStoreBench = async (
  kind: 'local storage' | 'IndexedDB',
  inputs: Array<{ words: number; base64: string }>,
  runs: { reorders: number; saves: number },
  chunkSize?: number,
) => {
  localStorage.clear()
  const stories: StoryInput[] = inputs.map((i) => ({ words: i.words, bytes: fromBase64(i.base64) }))
  if (kind === 'local storage') return storeFigures(createBrowserFileStore(localStorageKeyValue(localStorage)), stories, runs)
  return storeFigures(createIndexedDbFileStore(indexedDB, null, { name: 'qv-vorls-bench', chunkSize }), stories, runs, chunkPuts)
}

;(window as unknown as Record<string, unknown>).__qvStorePart = async (inputs: Array<{ words: number; base64: string }>, saves: number) =>
  storePartFigures(
    inputs.map((i) => ({ words: i.words, bytes: fromBase64(i.base64) })),
    saves,
    chunkPuts,
  )
;(window as unknown as Record<string, unknown>).__qvLongTransaction = longTransactionFigures
document.title = 'ready'
