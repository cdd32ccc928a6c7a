// The story interface: the one set of story operations the screens call.
// Every operation takes the workspace id first; "local" goes to the local story
// service (device store in the desktop shell, browser store elsewhere), any
// other id to the signed-in writer's account on the web API.
import type { ChapterPack, EditResult, ResealRecord, StoredValueResealer } from '../story-db/index'
import { createAccountStories } from './sync/account-stories'
import type { AccountStories, ChapterPackUpload, NewComment, StoryPackUpload } from './sync/account-stories'
import { browserFileStore } from './stores/browser-store'
import { deviceFileStore } from './stores/device-store'
import { isDesktopShell } from './host'
import { createStoryService } from './story-service'
import type { ActiveChapter, ChapterDocument, FullStory, SegmentEdit, SegmentEntry, SegmentSplit, SegmentSplitResult, StoryService, StorySummary } from './story-service'
import type { Segment, Story } from './sync/story-records'
import { createApiClient } from './sync/web-api-client'
import { LOCAL_UID } from './sync/workspace'

export type LocalStoryService = StoryService

/** What a chapter added without a kind or title is. */
export const NEW_SEGMENT_KIND = 'chapter'
export const NEW_SEGMENT_TITLE = 'New Chapter'

export const PACK_REFUSAL = ': guest stories use fetchChapterDoc/saveChapterEdit, not packs'

function refusePacks(operation: string): never {
  throw new Error(operation + PACK_REFUSAL)
}

/** A service segment entry as a `Segment`, both times set to `time`. */
export function toLocalSegment(entry: SegmentEntry & { deleted_at?: number }, time: number): Segment {
  const segment: Segment = {
    id: entry.id,
    kind: entry.kind,
    title: entry.title,
    word_count: entry.word_count,
    proofed_blocks: entry.proofed_blocks,
    touched_blocks: entry.touched_blocks,
    total_blocks: entry.total_blocks,
    created_at: time,
    updated_at: time,
  }
  for (const key of ['synopsis', 'notes', 'meta', 'color'] as const) if (entry[key] !== undefined) segment[key] = entry[key] as never
  if (entry.deleted_at !== undefined) segment.deleted_at = entry.deleted_at
  return segment
}

/** A service story summary or full story as a device `Story`. */
export function toLocalStory(source: StorySummary | FullStory): Story {
  const story: Story = {
    id: source.id,
    owner_uid: LOCAL_UID,
    title: source.title,
    status: source.status,
    segment_order: 'segment_order' in source ? [...source.segment_order] : [],
    target_wordcount: source.target_wordcount ?? 0,
    chapter_numbering: source.chapter_numbering ?? null,
    book_meta: source.book_meta ?? null,
    created_at: source.created_at,
    updated_at: source.updated_at,
    encryption: source.encryption ?? null,
    shared_uids: [],
    share_token: null,
  }
  if (source.open_error !== undefined) story.open_error = source.open_error
  if (source.page_size !== undefined && source.page_size !== null) story.page_size = source.page_size
  if (source.paragraph_style !== undefined && source.paragraph_style !== null) story.paragraph_style = source.paragraph_style
  if ('segments' in source) {
    story.segments = source.segments.map((s) => toLocalSegment(s, source.updated_at))
    story.deleted = source.deleted.map((s) => toLocalSegment(s, source.updated_at))
  }
  return story
}

/** The content of the revision named by the first entry of the pack's active manifest, or null. */
export function firstPackBlock(pack: ChapterPack | null | undefined): unknown {
  const entry = pack?.manifests?.find((m) => m.is_active === true)?.entries?.[0]
  if (!entry) return null
  return pack!.revisions.find((r) => r.block_id === entry.block_id && r.rev_no === entry.rev_no)?.content ?? null
}

/** `splitSegment` of the story interface: the new chapter as a `Segment` (with its manifest id and counter). */
export type SplitAnswer = { ok: true; counter: number; added: Segment } | Extract<SegmentSplitResult, { ok: false }>

export interface StoryInterfaceParts {
  /** The local story service, made on first use. */
  local: () => LocalStoryService
  account: AccountStories
  now?: () => number
}

export function createStoryInterface({ local, account, now = () => Date.now() }: StoryInterfaceParts) {
  const isLocal = (uid: string) => uid === LOCAL_UID

  return {
    listStories: async (uid: string): Promise<Story[]> =>
      isLocal(uid) ? (await local().listStories()).map(toLocalStory) : account.listStories(uid),

    createStory: async (uid: string, title: string): Promise<Story> =>
      isLocal(uid) ? toLocalStory(await local().createStory({ title })) : account.createStory(uid, title),

    fetchStory: async (uid: string, storyId: string): Promise<Story> =>
      isLocal(uid) ? toLocalStory(await local().fetchStory(storyId)) : account.fetchStory(uid, storyId),

    async saveStoryMeta(uid: string, storyId: string, patch: Record<string, unknown>): Promise<unknown> {
      if (!isLocal(uid)) return account.saveStoryMeta(uid, storyId, patch)
      await local().saveStoryMeta(storyId, patch)
      return undefined
    },

    deleteStory: async (uid: string, storyId: string): Promise<unknown> =>
      isLocal(uid) ? local().deleteStory(storyId) : account.deleteStory(uid, storyId),

    async addSegment(uid: string, storyId: string, options: Record<string, unknown> = {}): Promise<Segment> {
      if (!isLocal(uid)) return account.addSegment(uid, storyId, options)
      const kind = typeof options.kind === 'string' ? options.kind : NEW_SEGMENT_KIND
      const title = typeof options.title === 'string' ? options.title : NEW_SEGMENT_TITLE
      const added = await local().addSegment(storyId, { kind, title })
      const time = now()
      return { ...added, created_at: time, updated_at: time }
    },

    fetchChapterPack: async (uid: string, storyId: string, segmentId: string) =>
      isLocal(uid) ? refusePacks('fetchChapterPack') : account.fetchChapterPack(uid, storyId, segmentId),
    saveChapterPack: async (uid: string, storyId: string, segmentId: string, upload: ChapterPackUpload) =>
      isLocal(uid) ? refusePacks('saveChapterPack') : account.saveChapterPack(uid, storyId, segmentId, upload),
    fetchStoryPack: async (uid: string, storyId: string) => (isLocal(uid) ? refusePacks('fetchStoryPack') : account.fetchStoryPack(uid, storyId)),
    saveStoryPack: async (uid: string, storyId: string, upload: StoryPackUpload) =>
      isLocal(uid) ? refusePacks('saveStoryPack') : account.saveStoryPack(uid, storyId, upload),

    async saveSegmentMeta(uid: string, storyId: string, segmentId: string, fields: Record<string, unknown>): Promise<unknown> {
      if (!isLocal(uid)) return account.saveSegmentMeta(uid, storyId, segmentId, fields)
      await local().saveSegmentMeta(storyId, segmentId, fields)
      return undefined
    },

    // Account chapters are edited as packs by the editor itself: these answer null there.
    fetchChapterDoc: async (uid: string, storyId: string, segmentId: string): Promise<ChapterDocument | null> =>
      isLocal(uid) ? local().fetchChapterDoc(storyId, segmentId) : null,
    /**
     * The stored content of the first block of each of the chapters (null when it has none
     * or cannot be read): one read of the story file for device stories; for account
     * stories each chapter's pack, fetched side by side.
     */
    async fetchFirstBlocks(uid: string, storyId: string, segmentIds: string[]): Promise<Record<string, unknown>> {
      const out: Record<string, unknown> = {}
      if (isLocal(uid)) {
        const stored = await local().fetchFirstBlocks(storyId)
        for (const id of segmentIds) out[id] = stored[id] ?? null
        return out
      }
      await Promise.all(
        segmentIds.map(async (id) => {
          try {
            out[id] = firstPackBlock((await account.fetchChapterPack(uid, storyId, id)).pack)
          } catch {
            out[id] = null
          }
        }),
      )
      return out
    },
    /** Device stories only (account stories answer null): each live chapter's active contents in one read. */
    fetchActiveChapters: async (uid: string, storyId: string): Promise<ActiveChapter[] | null> =>
      isLocal(uid) ? local().fetchActiveChapters(storyId) : null,
    saveChapterEdit: async (uid: string, storyId: string, segmentId: string, edit: SegmentEdit): Promise<EditResult | null> =>
      isLocal(uid) ? local().saveChapterEdit(storyId, segmentId, edit) : null,
    recordPass: async (uid: string, storyId: string, segmentId: string, blockId: string) =>
      isLocal(uid) ? local().recordPass(storyId, segmentId, blockId) : null,
    removePass: async (uid: string, storyId: string, segmentId: string, blockId: string) =>
      isLocal(uid) ? local().removePass(storyId, segmentId, blockId) : null,
    recordPasses: async (uid: string, storyId: string, segmentId: string, blockIds: string[]) =>
      isLocal(uid) ? local().recordPasses(storyId, segmentId, blockIds) : null,
    removePasses: async (uid: string, storyId: string, segmentId: string, blockIds: string[]) =>
      isLocal(uid) ? local().removePasses(storyId, segmentId, blockIds) : null,

    /**
     * Device stories only: a chapter split as one story-file transaction (the new chapter
     * right after the open one, with its content). Account stories answer null: the editor
     * uploads the new chapter before the trimmed one.
     */
    async splitSegment(
      uid: string,
      storyId: string,
      segmentId: string,
      split: Omit<SegmentSplit, 'kind' | 'title'> & Partial<Pick<SegmentSplit, 'kind' | 'title'>>,
    ): Promise<SplitAnswer | null> {
      if (!isLocal(uid)) return null
      const result = await local().splitSegment(storyId, segmentId, { kind: NEW_SEGMENT_KIND, title: NEW_SEGMENT_TITLE, ...split })
      if (!result.ok) return result
      const time = now()
      return { ...result, added: { ...result.added, created_at: time, updated_at: time } }
    },

    deleteSegment: async (uid: string, storyId: string, segmentId: string): Promise<unknown> =>
      isLocal(uid) ? local().deleteSegment(storyId, segmentId) : account.deleteSegment(uid, storyId, segmentId),
    restoreSegment: async (uid: string, storyId: string, segmentId: string): Promise<unknown> =>
      isLocal(uid) ? local().restoreSegment(storyId, segmentId) : account.restoreSegment(uid, storyId, segmentId),
    purgeSegment: async (uid: string, storyId: string, segmentId: string): Promise<unknown> =>
      isLocal(uid) ? local().purgeSegment(storyId, segmentId) : account.purgeSegment(uid, storyId, segmentId),
    reorderSegments: async (uid: string, storyId: string, order: string[]): Promise<unknown> =>
      isLocal(uid) ? local().reorderSegments(storyId, order) : account.reorderSegments(uid, storyId, order),

    exportPortableStory: async (uid: string, storyId: string): Promise<unknown> =>
      isLocal(uid) ? local().exportPortableStory(storyId) : account.exportPortableStory(uid, storyId),

    importPortableStory: async (uid: string, bundle: unknown): Promise<Story> =>
      isLocal(uid) ? toLocalStory(await local().importPortableStory(bundle)) : account.importPortableStory(uid, bundle),

    // Comments live only on the web API; only the listing looks at the workspace.
    listComments: async (uid: string, storyId: string, segmentId: string) => (isLocal(uid) ? [] : account.listComments(uid, storyId, segmentId)),
    createComment: (uid: string, storyId: string, comment: NewComment) => account.createComment(uid, storyId, comment),
    setCommentResolved: (uid: string, storyId: string, commentId: string, resolved: boolean) =>
      account.setCommentResolved(uid, storyId, commentId, resolved),
    replyToComment: (uid: string, storyId: string, commentId: string, body: unknown) => account.replyToComment(uid, storyId, commentId, body),
    updateComment: (uid: string, storyId: string, commentId: string, fields: Record<string, unknown>) =>
      account.updateComment(uid, storyId, commentId, fields),
    deleteComment: (uid: string, storyId: string, commentId: string) => account.deleteComment(uid, storyId, commentId),

    /** Device stories only: every sealed value of the story file rewritten in one transaction. */
    resealDeviceStory: async (
      uid: string,
      storyId: string,
      resealer: StoredValueResealer,
      onProgress?: (done: number, total: number) => void,
      record?: ResealRecord,
    ) => {
      if (!isLocal(uid)) throw new Error('resealDeviceStory: account stories are resealed pack by pack')
      return local().resealStory(storyId, resealer, onProgress, record)
    },

    async saveEncryption(uid: string, storyId: string, encryption: unknown): Promise<unknown> {
      if (!isLocal(uid)) return account.saveEncryption(uid, storyId, encryption)
      await local().saveStoryMeta(storyId, { encryption })
      return undefined
    },
  }
}

export type StoryInterface = ReturnType<typeof createStoryInterface>

let pageService: LocalStoryService | null = null

/** The page's local story service, made on the first local operation and then reused. */
export function localStoryService(): LocalStoryService {
  pageService ??= createStoryService(isDesktopShell() ? deviceFileStore : browserFileStore, () => Date.now())
  return pageService
}

const pageStories = createStoryInterface({ local: localStoryService, account: createAccountStories(createApiClient()) })

export const {
  listStories,
  createStory,
  fetchStory,
  saveStoryMeta,
  deleteStory,
  addSegment,
  splitSegment,
  fetchChapterPack,
  saveChapterPack,
  fetchStoryPack,
  saveStoryPack,
  saveSegmentMeta,
  fetchChapterDoc,
  fetchFirstBlocks,
  fetchActiveChapters,
  saveChapterEdit,
  recordPass,
  removePass,
  recordPasses,
  removePasses,
  deleteSegment,
  restoreSegment,
  purgeSegment,
  reorderSegments,
  exportPortableStory,
  importPortableStory,
  listComments,
  createComment,
  setCommentResolved,
  replyToComment,
  updateComment,
  deleteComment,
  saveEncryption,
  resealDeviceStory,
} = pageStories
