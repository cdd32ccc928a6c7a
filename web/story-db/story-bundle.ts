// The bundle of an open story database: its story row, live chapters as chapter packs
// with their plans, and its cuts as a story pack with counter 0. Read-only.
import { buildStoryBundle, type BundleChapter, type BundleStory, type StoryBundle } from './bundle'
import type { EncryptionMeta } from './envelopes'
import { exportChapterPack, exportStoryPack } from './pack-export'
import type { StoryDatabase } from './story-database'
import { readPlanFields } from './story-file'

/** Binned chapters and chapter ids are not carried; the cuts' counter is 0. */
export async function exportStoryBundle(engine: StoryDatabase, now: number): Promise<StoryBundle> {
  const row = await engine.getStory()
  const story: BundleStory = { title: row.title, status: row.phase }
  if (row.book_meta !== undefined && row.book_meta !== null) story.book_meta = row.book_meta as BundleStory['book_meta']
  if (row.page_size !== undefined) story.page_size = row.page_size
  story.chapter_numbering = row.chapter_numbering
  if (row.paragraph_style !== undefined) story.paragraph_style = row.paragraph_style as BundleStory['paragraph_style']
  if (row.target_wordcount !== undefined) story.target_wordcount = row.target_wordcount
  const chapters: BundleChapter[] = []
  for (const c of await engine.listChapters()) {
    const plan = await engine.getChapterPlan(c.id)
    const pack = await exportChapterPack(engine.db, c.id, plan)
    chapters.push({ kind: c.kind, title: c.title, pack, ...readPlanFields(plan) })
  }
  const cuts = await engine.listCuts()
  const storyPack = cuts.length > 0 ? await exportStoryPack(engine.db, cuts, 0) : undefined
  const encryption = row.encryption === undefined || row.encryption === null ? undefined : (row.encryption as EncryptionMeta)
  return buildStoryBundle(story, chapters, now, storyPack, encryption)
}
