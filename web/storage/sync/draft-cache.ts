// The draft cache over cache files, per signed-in writer: the account story
// list, and per story its record, the latest chapter packs and the pending
// uploads. On the desktop the files live under the application data folder's
// `drafts`; in a browser each path is a local-storage key "qv-drafts:"+path
// when "qv-draft-cache" holds "1". Used by the story list and the editor.
import type { ChapterPack, PackBase, StoryPack } from '../../story-db/index'
import { hostFs, isDesktopShell } from '../host'
import { createKeyedQueues } from '../serial-queue'
import { isNetworkError } from './network-error'
import type { Story } from './story-records'

export { isDesktopShell, isNetworkError }

export const DRAFT_CACHE_VERSION = 2
export const DRAFT_CACHE_FLAG = 'qv-draft-cache'
export const DRAFT_KEY_PREFIX = 'qv-drafts:'
const WARNING = 'draft cache unavailable:'

export interface DraftCacheList {
  version: number
  cached_at: number
  stories: Story[]
}

export interface CachedChapter {
  pack: ChapterPack
  manifestId: string
  counter: number
}

export interface PendingSave {
  segment_id: string
  pack: ChapterPack
  base: PackBase
  word_count: number
  queued_at: number
}

export interface PendingStoryPack {
  pack: StoryPack
  base: { counter: number }
  queued_at: number
}

export interface DraftCacheStory {
  version: number
  cached_at: number
  story: Story
  contents: Record<string, CachedChapter>
  pending: PendingSave[]
  pending_story_pack: PendingStoryPack | null
}

/** Reader and writer of whole texts by path; `read` answers null for a missing file. */
export interface DraftFiles {
  read(path: string): Promise<string | null>
  write(path: string, text: string): Promise<void>
}

export interface DraftCache {
  readStory(uid: string, storyId: string): Promise<DraftCacheStory | null>
  writeStory(uid: string, storyId: string, record: DraftCacheStory): Promise<void>
  readStoryList(uid: string): Promise<DraftCacheList | null>
  writeStoryList(uid: string, record: DraftCacheList): Promise<void>
}

/**
 * One path segment from an id: everything but ASCII letters, digits, "_" and
 * "-" percent-encoded, so no id can leave its folder, and a story id never
 * names the list file.
 */
export function encodePathPart(id: string): string {
  const out = Array.from(new TextEncoder().encode(id), (b) => {
    const c = String.fromCharCode(b)
    return /[A-Za-z0-9_-]/.test(c) ? c : `%${b.toString(16).toUpperCase().padStart(2, '0')}`
  }).join('')
  return out === 'stories' ? '%73tories' : out
}

export const storyListPath = (uid: string) => `drafts/${encodePathPart(uid)}/stories.json`
export const storyRecordPath = (uid: string, storyId: string) => `drafts/${encodePathPart(uid)}/${encodePathPart(storyId)}.json`

function parseRecord<T extends { version: number }>(text: string | null): T | null {
  if (!text) return null
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    return null
  }
  if (value === null || typeof value !== 'object' || (value as { version?: unknown }).version !== DRAFT_CACHE_VERSION) return null
  return value as T
}

/** A story record with its collections in shape (hand-edited files included). */
function normaliseStory(record: DraftCacheStory | null): DraftCacheStory | null {
  if (!record || record.story === null || typeof record.story !== 'object') return null
  const contents = record.contents !== null && typeof record.contents === 'object' && !Array.isArray(record.contents) ? record.contents : {}
  const pending = Array.isArray(record.pending)
    ? record.pending.filter((p) => p !== null && typeof p === 'object' && typeof p.segment_id === 'string' && p.pack !== null && typeof p.pack === 'object')
    : []
  const story = record.pending_story_pack
  return { ...record, contents, pending, pending_story_pack: story !== null && typeof story === 'object' ? story : null }
}

/** Where an unreadable record is kept before its path is written again. */
export const asidePath = (path: string, now: number) => `${path}.unreadable-${now}`

/**
 * Story records: a record that cannot be read or parsed reads as absent (with a
 * warning), and before its path is written again the file's text is kept
 * under `asidePath`, so saves queued in it by an earlier page survive.
 * Reads and writes of one path run one at a time in call order (the host runs
 * file commands on several workers, so two writes in flight may land either way).
 */
export function createDraftCache(files: DraftFiles): DraftCache {
  const unreadable = new Set<string>()
  const byPath = createKeyedQueues()

  async function setAside(path: string): Promise<void> {
    let text: string | null
    try {
      text = await files.read(path)
    } catch (err) {
      // The text commands cannot carry these bytes; the fresh record replaces them.
      console.warn(WARNING, err)
      return
    }
    if (text) await files.write(asidePath(path, Date.now()), text)
  }

  async function readRecord(path: string): Promise<DraftCacheStory | null> {
    let text: string | null
    try {
      text = await files.read(path)
    } catch (err) {
      console.warn(WARNING, err)
      unreadable.add(path)
      return null
    }
    const record = normaliseStory(parseRecord<DraftCacheStory>(text))
    if (text && !record) {
      console.warn(WARNING, new Error(`unreadable draft record ${path}`))
      unreadable.add(path)
    }
    return record
  }

  return {
    readStory: (uid, storyId) => {
      const path = storyRecordPath(uid, storyId)
      return byPath(path, () => readRecord(path))
    },
    writeStory: (uid, storyId, record) => {
      const path = storyRecordPath(uid, storyId)
      const text = JSON.stringify(record)
      return byPath(path, async () => {
        if (unreadable.has(path)) {
          await setAside(path)
          unreadable.delete(path)
        }
        await files.write(path, text)
      })
    },
    readStoryList: (uid) =>
      byPath(storyListPath(uid), async () => {
        const list = parseRecord<DraftCacheList>(await files.read(storyListPath(uid)))
        return list && Array.isArray(list.stories) ? list : null
      }),
    writeStoryList: (uid, record) => {
      const text = JSON.stringify(record)
      return byPath(storyListPath(uid), () => files.write(storyListPath(uid), text))
    },
  }
}

const APP_DATA = { baseDir: 'AppData' } as const

/** Cache files in the application data folder through the host's fs plugin. */
export const desktopDraftFiles: DraftFiles = {
  async read(path) {
    if (!(await hostFs.exists(path, APP_DATA))) return null
    return hostFs.readTextFile(path, APP_DATA)
  },
  async write(path, text) {
    await hostFs.mkdir(path.slice(0, path.lastIndexOf('/')), { ...APP_DATA, recursive: true })
    await hostFs.writeTextFile(path, text, APP_DATA)
  },
}

/** Cache files as local-storage keys "qv-drafts:" followed by the path. */
export function browserDraftFiles(storage: Pick<Storage, 'getItem' | 'setItem'>): DraftFiles {
  return {
    read: async (path) => storage.getItem(DRAFT_KEY_PREFIX + path),
    write: async (path, text) => storage.setItem(DRAFT_KEY_PREFIX + path, text),
  }
}

function browserFlagSet(): boolean {
  try {
    return globalThis.localStorage?.getItem(DRAFT_CACHE_FLAG) === '1'
  } catch {
    return false
  }
}

let pageCache: DraftCache | null | undefined

/** The page's cache, made once: files on the desktop, flagged local storage in a browser, else none. */
export function getDraftCache(): DraftCache | null {
  if (pageCache === undefined) {
    if (isDesktopShell()) pageCache = createDraftCache(desktopDraftFiles)
    else if (browserFlagSet()) pageCache = createDraftCache(browserDraftFiles(globalThis.localStorage))
    else pageCache = null
  }
  return pageCache
}

/** Replaces the page's cache (undefined: detect again at the next use). For tests and start-up. */
export function setDraftCache(cache: DraftCache | null | undefined): void {
  pageCache = cache
}

export async function cacheStoryList(uid: string | null | undefined, stories: Story[]): Promise<void> {
  const cache = getDraftCache()
  if (!cache || !uid) return
  try {
    await cache.writeStoryList(uid, { version: DRAFT_CACHE_VERSION, cached_at: Date.now(), stories })
  } catch (err) {
    console.warn(WARNING, err)
  }
}

export async function readCachedStoryList(uid: string | null | undefined): Promise<DraftCacheList | null> {
  const cache = getDraftCache()
  if (!cache || !uid) return null
  try {
    return await cache.readStoryList(uid)
  } catch {
    return null
  }
}

export type SyncState = 'pending' | 'complete' | 'partial'

export async function storySyncState(uid: string | null | undefined, story: Pick<Story, 'id' | 'segment_order'>): Promise<SyncState | null> {
  const cache = getDraftCache()
  if (!cache || !uid) return null
  try {
    const record = await cache.readStory(uid, story.id)
    if (!record) return null
    if (record.pending.length > 0 || record.pending_story_pack) return 'pending'
    const order = Array.isArray(story.segment_order) ? story.segment_order : []
    return order.length > 0 && order.every((id) => Object.prototype.hasOwnProperty.call(record.contents, id)) ? 'complete' : 'partial'
  } catch {
    return null
  }
}

/**
 * The list without the entry's segment, with the entry at the end; the entry
 * keeps the base of the segment's older pending entry, the last one the web API confirmed.
 */
export function coalescePending(pending: PendingSave[], entry: PendingSave): PendingSave[] {
  const older = pending.find((p) => p.segment_id === entry.segment_id)
  const rest = pending.filter((p) => p.segment_id !== entry.segment_id)
  return [...rest, older ? { ...entry, base: older.base } : entry]
}

export const draftCacheModule = {
  DRAFT_CACHE_VERSION,
  DRAFT_CACHE_FLAG,
  isDesktopShell,
  isNetworkError,
  getDraftCache,
  createDraftCache,
  cacheStoryList,
  readCachedStoryList,
  storySyncState,
  coalescePending,
}
