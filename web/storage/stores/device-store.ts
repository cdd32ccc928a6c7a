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
import { hostFs, hostPath, vorlDb } from '../host'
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

/**
 * Opens the story file `fileName` ("<uuid>.vorl") in `vorls`. Without `create`
 * a missing file fails with "Story not found: " and the id, and nothing is made.
 */
export async function openStoryFile(fileName: string, options: OpenOptions = {}): Promise<OpenedStory> {
  const id = fileName.endsWith(EXTENSION) ? fileName.slice(0, -EXTENSION.length) : null
  if (!isDeviceStoryId(id)) throw new Error(`Invalid story file name: ${JSON.stringify(fileName)}`)
  await ensureFolder()
  if (!options.create && !(await hostFs.exists(`${VORLS}/${fileName}`, APP_DATA))) {
    throw new Error(`Story not found: ${id}`)
  }
  const appData = await hostPath.resolveDirectory('AppData')
  const folder = await hostPath.join(appData, VORLS)
  const path = await hostPath.join(folder, fileName)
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
  if (!(await hostFs.exists(ORDER_FILE, APP_DATA))) return []
  let text: string
  try {
    text = await hostFs.readTextFile(ORDER_FILE, APP_DATA)
  } catch {
    return [] // unreadable reads as empty; the next write replaces it
  }
  return parseOrder(text)
}

async function writeOrder(ids: string[]): Promise<void> {
  await ensureFolder()
  await hostFs.writeTextFile(ORDER_FILE, JSON.stringify({ ids }), APP_DATA)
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
  const order = await readOrder()
  if (order.some((id) => ids.includes(id))) await writeOrder(order.filter((id) => !ids.includes(id)))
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
    const ids = await readOrder()
    if (!ids.includes(id)) await writeOrder([...ids, id])
  },

  async list() {
    await ensureFolder()
    const entries = await hostFs.readDir(VORLS, APP_DATA)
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
    for (const id of await readOrder()) if (onDevice.has(id)) answer.add(id)
    for (const id of onDevice) answer.add(id)
    return [...answer]
  },

  async remove(id) {
    checkId(id)
    const file = `${VORLS}/${id}${EXTENSION}`
    if (await hostFs.exists(file, APP_DATA)) await hostFs.remove(file, APP_DATA)
    await writeOrder((await readOrder()).filter((x) => x !== id))
    if (making.has(id)) {
      if (await hostFs.exists(markOf(id), APP_DATA)) await hostFs.remove(markOf(id), APP_DATA)
      making.delete(id)
    }
  },
}
