// The portable story bundle ("quorvel-story", version 3): a whole story as one JSON
// record (settings, every live chapter as a chapter pack with its plan, the cut bin
// as a story pack, encryption metadata). The builder checks nothing; the reader checks
// in a fixed order, stops at the first failure and cleans the story's members.
import { isEncryptionMeta, isSealedEnvelope, type EncryptionMeta, type SealedEnvelope } from './envelopes'
import { isChapterPack, isStoryPack, type ChapterPack, type StoryPack } from './packs'
import { isRecord, shownText, withinDepth } from './text'
import {
  isChapterKind, isNumberingFormat, isPageSize, isStoryStatus, normalizeStoryStatus, sanitizeBookMeta,
  sanitizeParagraphStyle, type BookMeta, type ParagraphStyle,
} from './values'

export const BUNDLE_FORMAT = 'quorvel-story'
export const BUNDLE_VERSION = 3

/** The story record of a bundle; members other than title and status are present only with a value. */
export interface BundleStory {
  title: string
  status: string
  book_meta?: BookMeta | SealedEnvelope | null
  page_size?: string | null
  chapter_numbering?: string | null
  paragraph_style?: ParagraphStyle | null
  target_wordcount?: number | null
}

/** A chapter of a bundle: no id (the importer gives one), its pack and its plan members. */
export interface BundleChapter {
  kind: string
  title: string
  pack: ChapterPack
  synopsis?: unknown
  notes?: unknown
  meta?: unknown
  color?: unknown
  [member: string]: unknown
}

export interface StoryBundle {
  format: typeof BUNDLE_FORMAT
  version: typeof BUNDLE_VERSION
  exported_at: number
  story: BundleStory
  chapters: BundleChapter[]
  story_pack?: StoryPack
  encryption?: EncryptionMeta
}

/** The story as the reader cleaned it: title and status as given, bad optional members dropped. */
export interface ReadBundleStory {
  title?: unknown
  status?: unknown
  book_meta?: BookMeta | SealedEnvelope
  page_size?: string
  chapter_numbering?: string | null
  paragraph_style?: ParagraphStyle
  target_wordcount?: number
}

export interface ReadBundle {
  story: ReadBundleStory
  chapters: BundleChapter[]
  story_pack?: StoryPack
}

const OPTIONAL_STORY_MEMBERS = ['book_meta', 'page_size', 'chapter_numbering', 'paragraph_style', 'target_wordcount'] as const

function has(record: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(record, key) && (record as Record<string, unknown>)[key] !== undefined
}

/** The bundle of a story; values come from a story database or the Word import, unchecked. */
export function buildStoryBundle(
  story: BundleStory,
  chapters: BundleChapter[],
  time: number,
  storyPack?: StoryPack | null,
  encryption?: EncryptionMeta | null,
): StoryBundle {
  const out: BundleStory = { title: story.title, status: story.status }
  for (const key of OPTIONAL_STORY_MEMBERS) {
    if (has(story, key)) (out as unknown as Record<string, unknown>)[key] = story[key]
  }
  const bundle: StoryBundle = { format: BUNDLE_FORMAT, version: BUNDLE_VERSION, exported_at: time, story: out, chapters }
  if (storyPack !== undefined && storyPack !== null) bundle.story_pack = storyPack
  if (encryption !== undefined && encryption !== null) bundle.encryption = encryption
  return bundle
}

/** The chapter's members; a plan or unknown member nested beyond any stored value is dropped. */
function copyChapter(chapter: Record<string, unknown>): BundleChapter {
  const out: Record<string, unknown> = {}
  for (const [key, member] of Object.entries(chapter)) {
    if (key === 'pack' || withinDepth(member)) out[key] = member
  }
  out.kind = isChapterKind(chapter.kind) ? chapter.kind : 'chapter'
  return out as BundleChapter
}

function cleanStory(story: Record<string, unknown>): ReadBundleStory {
  const out: ReadBundleStory = {}
  if (has(story, 'title') && withinDepth(story.title)) out.title = story.title
  if (has(story, 'status') && withinDepth(story.status)) out.status = isStoryStatus(story.status) ? normalizeStoryStatus(story.status) : story.status
  const meta = story.book_meta
  if (isSealedEnvelope(meta)) out.book_meta = meta
  else {
    const clean = sanitizeBookMeta(meta)
    if (clean && Object.keys(clean).length > 0) out.book_meta = clean
  }
  if (isPageSize(story.page_size)) out.page_size = story.page_size
  if (story.chapter_numbering === null || isNumberingFormat(story.chapter_numbering)) out.chapter_numbering = story.chapter_numbering
  const style = sanitizeParagraphStyle(story.paragraph_style)
  if (style) out.paragraph_style = style
  const goal = story.target_wordcount
  if (typeof goal === 'number' && Number.isFinite(goal) && goal >= 0) out.target_wordcount = Math.floor(goal)
  return out
}

/**
 * Checks a bundle from outside and answers its normalised content; the first failed
 * check ends the read with its message. The bundle's encryption is checked but not
 * answered: the importer reads it from the bundle itself.
 */
export function readStoryBundle(value: unknown): ReadBundle {
  if (!isRecord(value)) throw new Error('Invalid story bundle: not an object')
  if (value.format !== BUNDLE_FORMAT) throw new Error(`Unsupported story bundle format: ${shownText(value.format)}`)
  if (value.version !== BUNDLE_VERSION) {
    throw new Error(`Story bundle version ${shownText(value.version)} is not supported — this app reads version ${BUNDLE_VERSION} only`)
  }
  if (!Array.isArray(value.chapters)) throw new Error('Invalid story bundle: chapters is not an array')
  if (has(value, 'encryption') && !isEncryptionMeta(value.encryption)) {
    throw new Error('Invalid story bundle: malformed encryption metadata')
  }
  if (has(value, 'story_pack') && !isStoryPack(value.story_pack)) throw new Error('Invalid story bundle: malformed story_pack')
  const chapters: BundleChapter[] = []
  for (const chapter of value.chapters as unknown[]) {
    if (!isRecord(chapter) || !isChapterPack(chapter.pack)) throw new Error('Invalid story bundle: a chapter has a malformed pack')
    chapters.push(copyChapter(chapter))
  }
  // Nothing may be stored from a bundle without a story record.
  if (!isRecord(value.story)) throw new Error('Invalid story bundle: story is missing')
  const out: ReadBundle = { story: cleanStory(value.story), chapters }
  if (has(value, 'story_pack')) out.story_pack = value.story_pack as StoryPack
  return out
}
