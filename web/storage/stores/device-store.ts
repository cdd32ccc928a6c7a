// The device store: one SQLite story file per story in the application data
// folder's `vorls`, with the order of stories in `vorls/order.json`.
// Ids are checked against the UUID pattern before any path is built, and a
// story file is created only when a story is being made (`create`).
//
// Invariants:
// 1. A story being made has a mark file "<id>.making" beside its story file,
//    written before the story file is created and removed by `commit`, before
//    the order list names it. `list` never answers a marked story.
// 2. A mark that this page did not write is a leftover of a page that ended
//    while making the story (a crash, a kill): `list` removes that story's file,
//    its journal files, its order entry and the mark.
import { hostBridge, hostFs, hostPath, vorlDb } from '../host'
import type { FileStore, OpenedStory, OpenOptions } from './file-store'
import { createHostDriver } from './host-driver'

const VORLS = 'vorls'
const ORDER_FILE = `${VORLS}/order.json`
const EXTENSION = '.vorl'
const MAKING = '.making'
/** What SQLite may leave beside a story file. */
const JOURNALS = ['-journal', '-wal', '-shm']
const APP_DATA = { baseDir: 'AppData' } as const
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i

/** True for ids the device store accepts: UUID text. */
export function isDeviceStoryId(id: unknown): id is string {
  return typeof id === 'string' && UUID.test(id)
}

function checkId(id: unknown): asserts id is string {
  if (!isDeviceStoryId(id)) throw new Error(`Invalid device story id: ${JSON.stringify(id)}`)
}

function ensureFolder(): Promise<null> {
  return hostFs.mkdir(VORLS, { ...APP_DATA, recursive: true })
}

// What a page remembers of its host's data folder, by bridge (a new page starts afresh).
interface PageState {
  /** The `vorls` path: the data folder does not move while the page runs. */
  folder: Promise<string> | null
  /** The order as this page last read or wrote it. */
  knownOrder: string[] | null
  /** The order file's changes, one at a time (see `changeOrder`). */
  orderChanges: Promise<unknown>
}

const pages = new WeakMap<object, PageState>()
let noBridge: PageState | null = null

function page(): PageState {
  const key = hostBridge()
  const fresh = (): PageState => ({ folder: null, knownOrder: null, orderChanges: Promise.resolve() })
  if (!key) return (noBridge ??= fresh())
  let state = pages.get(key)
  if (!state) pages.set(key, (state = fresh()))
  return state
}

function vorlsPath(): Promise<string> {
  const state = page()
  if (!state.folder) {
    const asked = hostPath.resolveDirectory('AppData').then((appData) => hostPath.join(appData, VORLS))
    asked.catch(() => {
      if (state.folder === asked) state.folder = null
    })
    state.folder = asked
  }
  return state.folder
}

/**
 * Opens the story file `fileName` ("<uuid>.vorl") in `vorls`. Without `create`
 * a missing file fails with "Story not found: " and the id, and nothing is made.
 */
export async function openStoryFile(fileName: string, options: OpenOptions = {}): Promise<OpenedStory> {
  const id = fileName.endsWith(EXTENSION) ? fileName.slice(0, -EXTENSION.length) : null
  if (!isDeviceStoryId(id)) throw new Error(`Invalid story file name: ${JSON.stringify(fileName)}`)
  if (options.create) await ensureFolder()
  // The check and the path are asked for together: every answer waits on a busy page.
  const [present, path] = await Promise.all([
    options.create ? true : hostFs.exists(`${VORLS}/${fileName}`, APP_DATA),
    vorlsPath().then((folder) => hostPath.join(folder, fileName)),
  ])
  if (!present) throw new Error(`Story not found: ${id}`)
  await vorlDb.open(path)
  return {
    driver: createHostDriver(path),
    close: async () => {
      await vorlDb.close(path)
    },
  }
}

function parseOrder(text: string): string[] {
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    return []
  }
  const ids = value !== null && typeof value === 'object' ? (value as { ids?: unknown }).ids : undefined
  return Array.isArray(ids) ? ids.filter((x): x is string => typeof x === 'string') : []
}

async function readOrder(): Promise<string[]> {
  let text: string
  try {
    text = await hostFs.readTextFile(ORDER_FILE, APP_DATA)
  } catch {
    text = '' // missing or unreadable reads as empty; the next write replaces it
  }
  const ids = parseOrder(text)
  page().knownOrder = ids
  return ids
}

async function writeOrder(ids: string[]): Promise<void> {
  await ensureFolder()
  await hostFs.writeTextFile(ORDER_FILE, JSON.stringify({ ids }), APP_DATA)
  page().knownOrder = ids
}

// Changes of the order file run one at a time: stories opened side by side each add
// themselves, and two read-then-write changes at once would keep only one of them.
function changeOrder(change: (ids: string[]) => string[] | null): Promise<void> {
  const state = page()
  const next = state.orderChanges.then(async () => {
    const ids = change(await readOrder())
    if (ids) await writeOrder(ids)
  })
  state.orderChanges = next.catch(() => undefined)
  return next
}

/** Stories this page is making: their marks are not leftovers. */
const making = new Set<string>()
const markOf = (id: string) => `${VORLS}/${id}${MAKING}`

/** Removes what a page that ended while making stories left of them. */
async function removeLeftovers(ids: string[], names: Set<string>): Promise<void> {
  for (const id of ids) {
    for (const suffix of [EXTENSION, ...JOURNALS.map((j) => EXTENSION + j)]) {
      if (names.has(id + suffix)) await hostFs.remove(`${VORLS}/${id}${suffix}`, APP_DATA)
    }
    await hostFs.remove(markOf(id), APP_DATA)
  }
  await changeOrder((order) => (order.some((id) => ids.includes(id)) ? order.filter((id) => !ids.includes(id)) : null))
}

/** The entries of `vorls`, made first when it is missing. */
async function vorlsEntries() {
  try {
    return await hostFs.readDir(VORLS, APP_DATA)
  } catch {
    await ensureFolder()
    return hostFs.readDir(VORLS, APP_DATA)
  }
}

export const deviceFileStore: FileStore = {
  async open(id, options) {
    checkId(id)
    if (!options?.create) return openStoryFile(`${id}${EXTENSION}`, options)
    await ensureFolder()
    await hostFs.writeTextFile(markOf(id), '', APP_DATA)
    making.add(id)
    try {
      return await openStoryFile(`${id}${EXTENSION}`, options)
    } catch (err) {
      // Nothing was made; a mark left behind is cleared with the leftovers.
      making.delete(id)
      await hostFs.remove(markOf(id), APP_DATA).catch(() => undefined)
      throw err
    }
  },

  async commit(id) {
    if (making.has(id)) {
      if (await hostFs.exists(markOf(id), APP_DATA)) await hostFs.remove(markOf(id), APP_DATA)
      making.delete(id)
    }
    // Opening a listed story commits it again: the order just read already names it.
    if (page().knownOrder?.includes(id)) return
    await changeOrder((ids) => (ids.includes(id) ? null : [...ids, id]))
  },

  async list() {
    const [entries, order] = await Promise.all([vorlsEntries(), page().orderChanges.then(readOrder)])
    const names = new Set(entries.filter((e) => !e.isDirectory).map((e) => e.name))
    const ids = (suffix: string) => [...names].filter((n) => n.endsWith(suffix)).map((n) => n.slice(0, -suffix.length)).filter(isDeviceStoryId)
    const marked = new Set(ids(MAKING))
    const leftovers = [...marked].filter((id) => !making.has(id))
    if (leftovers.length > 0) await removeLeftovers(leftovers, names)
    const onDevice = new Set<string>()
    for (const e of entries) {
      if (e.isDirectory || !e.name.endsWith(EXTENSION)) continue
      const id = e.name.slice(0, -EXTENSION.length)
      if (!marked.has(id)) onDevice.add(id)
    }
    const answer = new Set<string>()
    for (const id of order) if (onDevice.has(id)) answer.add(id)
    for (const id of onDevice) answer.add(id)
    return [...answer]
  },

  async remove(id) {
    checkId(id)
    const file = `${VORLS}/${id}${EXTENSION}`
    if (await hostFs.exists(file, APP_DATA)) await hostFs.remove(file, APP_DATA)
    await changeOrder((ids) => ids.filter((x) => x !== id))
    if (making.has(id)) {
      if (await hostFs.exists(markOf(id), APP_DATA)) await hostFs.remove(markOf(id), APP_DATA)
      making.delete(id)
    }
  },
}
