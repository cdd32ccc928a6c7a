// The bench page: the browser store over local storage (base64 images) or IndexedDB.
import { createBrowserFileStore, createIndexedDbFileStore, localStorageKeyValue } from '../../../web/storage/stores/browser-store'
import { storeFigures, type StoryInput } from '../figures-core'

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
) => {
  localStorage.clear()
  const files = kind === 'IndexedDB' ? createIndexedDbFileStore(indexedDB, null, 'qv-vorls-bench') : createBrowserFileStore(localStorageKeyValue(localStorage))
  const stories: StoryInput[] = inputs.map((i) => ({ words: i.words, bytes: fromBase64(i.base64) }))
  return storeFigures(files, stories, runs)
}
document.title = 'ready'
