// The content of a picked story file or bundle checked against the chapter schema before
// anything is stored: every revision that is not encrypted is opened and built as a
// node, so a value that would become markup, a tag name or an address (a heading level,
// an image source, a link target) must have the shape the schema gives it. Encrypted
// revisions are checked in the same way when they are opened for the editor or an export.
import { chapterSchema } from '../export/schema'
import { unwrapContent, type Revision, type StoryBundle } from '../../story-db/index'
import { openContent } from '../../storage/index'

export const UNREADABLE_CONTENT_PREFIX = "That story can't be imported:"

async function checkRevision(revision: Revision, where: string): Promise<void> {
  if (revision.content.cipher !== 'none') return
  try {
    const node = unwrapContent(await openContent(revision.content, null))
    chapterSchema.nodeFromJSON(node).check()
  } catch (err) {
    throw new Error(`${UNREADABLE_CONTENT_PREFIX} ${where} holds content the editor can't open (${err instanceof Error && err.message !== '' ? err.message : 'invalid content'})`)
  }
}

/** Fails with a message naming the chapter when a plain revision does not fit the schema. */
export async function checkBundleContent(bundle: StoryBundle): Promise<void> {
  for (const [i, chapter] of bundle.chapters.entries()) {
    const where = `chapter ${i + 1}${typeof chapter.title === 'string' && chapter.title !== '' ? ` ("${chapter.title}")` : ''}`
    await Promise.all(chapter.pack.revisions.map((revision) => checkRevision(revision, where)))
  }
  await Promise.all((bundle.story_pack?.revisions ?? []).map((revision) => checkRevision(revision, 'the cut bin')))
}
