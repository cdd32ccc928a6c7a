// Chapter drafts as a portable story bundle: one chapter pack per draft holding the
// whole draft document as revision 0, unprotected, in "drafting".
import { buildStoryBundle, countWords, newChapterPack, trimText, wrapContent, type BundleChapter, type StoryBundle } from '../../story-db/index'
import { sealContent } from '../../storage/index'
import type { ChapterDraft } from './chapter-split'
import { assertStoryBundle } from './story-file'

export const UNTITLED_STORY = 'Untitled Story'
const STATUS = 'drafting'

export async function buildWordBundle(title: string, drafts: readonly ChapterDraft[], now: number): Promise<StoryBundle> {
  const chapters: BundleChapter[] = []
  for (const draft of drafts) {
    const content = await sealContent(wrapContent(draft.doc), null)
    chapters.push({ kind: 'chapter', title: draft.title, pack: newChapterPack(content, countWords(draft.doc), STATUS, now) })
  }
  const storyTitle = trimText(title) === '' ? UNTITLED_STORY : trimText(title)
  return assertStoryBundle(buildStoryBundle({ title: storyTitle, status: STATUS }, chapters, now))
}
