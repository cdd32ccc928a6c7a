// The device store: one SQLite story file per story in the application data
// folder's `vorls`, with the order of stories in `vorls/order.json`.
// Ids are checked against the UUID pattern before any path is built, and a
// story file is created only when a story is being made (`create`).
import { hostFs, hostPath, vorlDb } from '../host'
import type { FileStore, OpenedStory, OpenOptions } from './file-store'
import { createHostDriver } from './host-driver'

const VORLS = 'vorls'
const ORDER_FILE = `${VORLS}/order.json`
const EXTENSION = '.vorl'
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

export const deviceFileStore: FileStore = {
  async open(id, options) {
    checkId(id)
    return openStoryFile(`${id}${EXTENSION}`, options)
  },

  async commit(id) {
    const ids = await readOrder()
    if (!ids.includes(id)) await writeOrder([...ids, id])
  },

  async list() {
    await ensureFolder()
    const entries = await hostFs.readDir(VORLS, APP_DATA)
    const onDevice = new Set<string>()
    for (const e of entries) {
      if (!e.isDirectory && e.name.endsWith(EXTENSION)) onDevice.add(e.name.slice(0, -EXTENSION.length))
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
  },
}
