// A node-side harness for the editor screen's state: a stand-in editor that holds a
// pending document like the component does, and story interfaces to run it over
// (a recording fake, or the real story service over an in-memory browser store).
import { ref } from 'vue'
import { createBrowserFileStore, createStoryInterface, createStoryService, type AccountStories, type KeyValueStorage } from '../../storage/index'
import type { EditorStories } from '../screen/editor-stories'
import { useEditorScreen, type EditorHandle, type EditorScreen } from '../screen/use-editor-screen'

type DocJSON = Record<string, unknown>

export interface FakeEditor {
  handle: EditorHandle
  /** The writer changes the document; the change is pending until flushed. */
  type(doc: DocJSON): void
}

/** `account`: the screen of a signed-in writer with that uid (device stories otherwise). */
export function mountScreen(
  stories: EditorStories,
  storyId: string,
  options: { confirm?: () => Promise<boolean>; account?: string; splitAtCursor?: EditorHandle['splitAtCursor'] } = {},
) {
  let screen!: EditorScreen
  let pending: DocJSON | null = null
  let shown: DocJSON | null = null
  const editor: FakeEditor = {
    handle: {
      flush() {
        if (pending === null) return
        const doc = pending
        pending = null
        screen.onEditorChange(doc)
      },
      cancelPending() {
        pending = null
      },
      getContent: () => shown ?? screen.editorDoc.value,
      splitAtCursor: () => options.splitAtCursor?.() ?? null,
    },
    type(doc) {
      pending = doc
      shown = doc
    },
  }
  const remembered: string[] = []
  screen = useEditorScreen({
    storyId,
    localQuery: false,
    workspace: { uid: ref(options.account ?? 'local'), isGuest: ref(options.account === undefined) },
    stories,
    editor: () => (screen.editorDoc.value ? editor.handle : null),
    rememberLastStory: (_uid, id) => remembered.push(`+${id}`),
    forgetLastStory: (_uid, id) => remembered.push(`-${id}`),
    confirmReturnToDrafting: options.confirm ?? (() => Promise.resolve(true)),
  })
  return { screen, editor, remembered }
}

/** In-memory key-value storage; `failWrites` makes every write throw. */
export function memoryStorage() {
  const map = new Map<string, string>()
  let failing = false
  const storage: KeyValueStorage = {
    get: (k) => map.get(k) ?? null,
    set: (k, v) => {
      if (failing) throw new Error('QuotaExceededError: the storage is full')
      map.set(k, v)
    },
    remove: (k) => void map.delete(k),
    keys: () => [...map.keys()],
  }
  return {
    storage,
    failWrites(on: boolean) {
      failing = on
    },
  }
}

/** The story interface over a fresh story service on `storage` (device stories only). */
export function serviceStories(storage: KeyValueStorage, now: () => number = () => Date.now()) {
  const service = createStoryService(createBrowserFileStore(storage), now)
  const stories = createStoryInterface({ local: () => service, account: {} as AccountStories, now })
  return { service, stories }
}
