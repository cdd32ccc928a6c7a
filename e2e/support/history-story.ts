// A story with history, made outside the app through the real story service with its own
// clock: two chapters in "editing", each with a kept paragraph and a paragraph revised
// after the session window (so its first revision is settled history), plan notes on the
// first chapter. Given as a portable bundle and as a browser-store image; and the reverse:
// the bundle of a browser-store image taken from a page.
import { wrapContent, type StoryBundle } from '../../web/story-db/index'
import { createBrowserFileStore, createStoryService, sealContent, type KeyValueStorage } from '../../web/storage/index'

const HOUR_AND_HALF = 91 * 60_000

function memory(): KeyValueStorage & { map: Map<string, string> } {
  const map = new Map<string, string>()
  return { map, get: (k) => map.get(k) ?? null, set: (k, v) => void map.set(k, v), remove: (k) => void map.delete(k), keys: () => [...map.keys()] }
}

const sealed = (id: string, text: string) => sealContent(wrapContent({ type: 'paragraph', attrs: { block_id: id }, content: [{ type: 'text', text }] }), null)

export interface HistoryStory {
  id: string
  bundle: StoryBundle
  /** The browser store's image of the story file (base64). */
  image: string
  /** Per chapter: [kept paragraph, revised paragraph] texts as they stand. */
  texts: string[][]
  synopsis: string
}

export async function storyWithHistory(title: string): Promise<HistoryStory> {
  let clock = Date.now() - 10 * HOUR_AND_HALF
  const store = memory()
  const service = createStoryService(createBrowserFileStore(store), () => clock)
  const story = await service.createStory({ title })
  await service.saveStoryMeta(story.id, { status: 'editing' })
  const first = story.segment_order[0]
  const second = (await service.addSegment(story.id, { kind: 'chapter', title: 'Chapter Two' })).id
  const synopsis = 'She finds the letter under the floorboards.'
  await service.saveSegmentMeta(story.id, first, { synopsis, notes: 'Tuesday, not Monday.' })
  const texts: string[][] = []
  for (const [n, chapter] of [first, second].entries()) {
    const keep = `${chapter}-keep`
    const revised = `${chapter}-revised`
    let doc = await service.fetchChapterDoc(story.id, chapter)
    const one = await service.saveChapterEdit(story.id, chapter, {
      order: [keep, revised],
      changed: [
        { blockId: keep, content: await sealed(keep, `Chapter ${n + 1} begins here.`), wordCount: 4 },
        { blockId: revised, content: await sealed(revised, `First draft of the end of chapter ${n + 1}.`), wordCount: 8 },
      ],
      baseManifestId: doc.manifestId,
      baseCounter: doc.counter,
    })
    if (!one.ok) throw new Error('seeding conflicted')
    clock += HOUR_AND_HALF
    doc = await service.fetchChapterDoc(story.id, chapter)
    const end = `The end of chapter ${n + 1}, rewritten.`
    const two = await service.saveChapterEdit(story.id, chapter, {
      order: [keep, revised],
      changed: [{ blockId: revised, content: await sealed(revised, end), wordCount: 6 }],
      baseManifestId: doc.manifestId,
      baseCounter: doc.counter,
    })
    if (!two.ok) throw new Error('seeding conflicted')
    texts.push([`Chapter ${n + 1} begins here.`, end])
  }
  const bundle = await service.exportPortableStory(story.id)
  const image = store.map.get(`qv-vorls:${story.id}`)
  if (!image) throw new Error('the story service kept no image')
  return { id: story.id, bundle, image, texts, synopsis }
}

/** The bundle of a story file image from a page's browser store. */
export async function bundleOfImage(id: string, image: string): Promise<StoryBundle> {
  const store = memory()
  store.set(`qv-vorls:${id}`, image)
  store.set('qv-vorls:index', JSON.stringify([id]))
  const service = createStoryService(createBrowserFileStore(store))
  return service.exportPortableStory(id)
}

/** Every revision of the bundle as "chapter index: block id #rev". */
export function revisionsOf(bundle: StoryBundle): string[] {
  return bundle.chapters.flatMap((c, i) => c.pack.revisions.map((r) => `${i}:${r.block_id}#${r.rev_no}`)).sort()
}
