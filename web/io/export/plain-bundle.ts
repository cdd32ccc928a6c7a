// The unprotected copy of a story bundle, for the decrypted story-file export: every
// revision opened and sealed again without a key, and every other sealed value of the
// story opened too (book details, plan synopses and notes, cut notes), so nothing is
// left sealed under a key the file no longer describes. Pure over the bundle.
import {
  isRecord, isSealedEnvelope, sanitizeBookMeta,
  type BundleChapter, type BundleStory, type ChapterPack, type Revision, type SealedEnvelope, type StoryBundle, type StoryPack,
} from '../../story-db/index'
import { sealText } from '../../storage/index'

export type RevisionConverter = (revision: Revision) => Promise<Revision>
/** The text inside a sealed text envelope, opened with the story key. */
export type TextOpener = (envelope: SealedEnvelope) => Promise<string>

const PLAN_TEXTS = ['synopsis', 'notes'] as const

async function openedText(value: unknown, openText: TextOpener): Promise<unknown> {
  return isSealedEnvelope(value) ? openText(value) : value
}

async function openBookMeta(meta: BundleStory['book_meta'], openText: TextOpener): Promise<BundleStory['book_meta'] | undefined> {
  if (!isSealedEnvelope(meta)) return meta
  let parsed: unknown
  try {
    parsed = JSON.parse(await openText(meta))
  } catch (e) {
    // text that is not book details reads as none, as the editor reads it
    if (e instanceof SyntaxError) return undefined
    throw e
  }
  const clean = sanitizeBookMeta(parsed)
  return clean && Object.keys(clean).length > 0 ? clean : undefined
}

async function openPlanText(plan: string | null | undefined, openText: TextOpener): Promise<string | null | undefined> {
  if (typeof plan !== 'string') return plan
  let parsed: unknown
  try {
    parsed = JSON.parse(plan)
  } catch {
    return plan
  }
  if (!isRecord(parsed)) return plan
  const out: Record<string, unknown> = { ...parsed }
  for (const key of PLAN_TEXTS) if (out[key] !== undefined) out[key] = await openedText(out[key], openText)
  return JSON.stringify(out)
}

async function plainChapter(chapter: BundleChapter, convert: RevisionConverter, openText?: TextOpener): Promise<BundleChapter> {
  const revisions = await Promise.all(chapter.pack.revisions.map(convert))
  const pack: ChapterPack = { ...chapter.pack, revisions }
  const out: BundleChapter = { ...chapter, pack }
  if (openText) {
    if ('plan' in chapter.pack) pack.plan = await openPlanText(chapter.pack.plan, openText)
    for (const key of PLAN_TEXTS) if (out[key] !== undefined) out[key] = await openedText(out[key], openText)
  }
  return out
}

async function plainStoryPack(pack: StoryPack, convert: RevisionConverter, openText?: TextOpener): Promise<StoryPack> {
  const revisions = await Promise.all(pack.revisions.map(convert))
  const cuts = openText
    ? await Promise.all(pack.cuts.map(async (cut) => (isSealedEnvelope(cut.note) ? { ...cut, note: await sealText(await openText(cut.note), null) } : cut)))
    : pack.cuts
  return { ...pack, cuts, revisions }
}

/**
 * The bundle without `encryption`, its revisions converted (all at once, order kept).
 * With `openText`, the book details, plan texts and cut notes are opened as well:
 * book details and plan texts are written as plain values, cut notes as envelopes
 * without a key.
 */
export async function toPlainBundle(bundle: StoryBundle, convert: RevisionConverter, openText?: TextOpener): Promise<StoryBundle> {
  const { encryption: _dropped, ...rest } = bundle
  const [chapters, storyPack, bookMeta] = await Promise.all([
    Promise.all(bundle.chapters.map((c) => plainChapter(c, convert, openText))),
    bundle.story_pack ? plainStoryPack(bundle.story_pack, convert, openText) : Promise.resolve(undefined),
    openText ? openBookMeta(bundle.story.book_meta, openText) : Promise.resolve(bundle.story.book_meta),
  ])
  const story: BundleStory = { ...bundle.story }
  if (bookMeta === undefined) delete story.book_meta
  else story.book_meta = bookMeta
  const out: StoryBundle = { ...rest, story, chapters }
  if (storyPack) out.story_pack = storyPack
  return out
}
