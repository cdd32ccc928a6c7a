// A story bundle sealed for real: revisions with history, a conflict manifest, passes,
// plan texts, book details and a cut with a note, all under one story key (or none).
import {
  buildStoryBundle, wrapContent, type BundleChapter, type ChapterPack, type EncryptionMeta, type Revision, type StoryBundle,
} from '../../../story-db/index'
import { createEncryption, sealContent, sealText } from '../../../storage/index'

export const TEXTS = {
  a1: 'It was late.',
  a2: 'It was very late.',
  b1: 'Rain on the door.',
  t1: 'The Title Page',
  cut: 'A line that went.',
  synopsis: 'She waits for the storm.',
  notes: 'Check the tide tables.',
  cutNote: 'too slow here',
  author: 'Ann Example',
}

export interface SealedStory {
  bundle: StoryBundle
  key: CryptoKey | null
  encryption: EncryptionMeta | null
}

const para = (id: string, text: string) => ({ type: 'paragraph', attrs: { block_id: id }, content: [{ type: 'text', text }] })

async function revision(key: CryptoKey | null, blockId: string, revNo: number, text: string, at: number): Promise<Revision> {
  return {
    block_id: blockId, rev_no: revNo, content: await sealContent(wrapContent(para(blockId, text)), key),
    created_in_phase: 'editing', created_at: at, last_edited_at: at, settled_at: at, word_count: text.split(' ').length,
  }
}

/** With `protect`, a real story key seals everything sealable; without, envelopes have cipher "none" and texts are plain. */
export async function sealedStory(protect: boolean): Promise<SealedStory> {
  const { encryption, key } = protect ? await createEncryption('correct horse battery') : { encryption: null, key: null }
  const sealed = (text: string) => (key ? sealText(text, key) : Promise.resolve(text))
  const one: ChapterPack = {
    format: 'vorl-chapter-pack', version: 1,
    manifests: [
      { id: 'm1', name: 'main', is_active: true, save_counter: 4, created_at: 100, entries: [{ block_id: 'a', rev_no: 2 }, { block_id: 'b', rev_no: 1 }] },
      { id: 'm2', name: 'conflict 2025-03-01T09:30:00.000Z', is_active: false, save_counter: 1, created_at: 150, entries: [{ block_id: 'a', rev_no: 1 }] },
    ],
    revisions: [
      await revision(key, 'a', 1, TEXTS.a1, 100), await revision(key, 'a', 2, TEXTS.a2, 200), await revision(key, 'b', 1, TEXTS.b1, 100),
    ],
    passes: [{ id: 'p1', block_id: 'a', rev_no: 1, pass_type: 'proofread', agent: 'author', notes: null, created_at: 120 }],
  }
  const synopsis = await sealed(TEXTS.synopsis)
  const notes = await sealed(TEXTS.notes)
  one.plan = JSON.stringify({ synopsis, notes, meta: { pov: 'Ann' }, color: 'gold' })
  const title: ChapterPack = {
    format: 'vorl-chapter-pack', version: 1,
    manifests: [{ id: 'm3', name: 'main', is_active: true, save_counter: 1, created_at: 100, entries: [{ block_id: 't', rev_no: 1 }] }],
    revisions: [await revision(key, 't', 1, TEXTS.t1, 100)],
    passes: [],
    plan: null,
  }
  const chapters: BundleChapter[] = [
    { kind: 'front-matter', title: 'Title', pack: title },
    { kind: 'chapter', title: 'One', pack: one, synopsis, notes, meta: { pov: 'Ann' }, color: 'gold' },
  ]
  const bookMeta = key ? await sealText(JSON.stringify({ author: TEXTS.author, genre: 'Mystery' }), key) : { author: TEXTS.author, genre: 'Mystery' }
  const storyPack = {
    format: 'vorl-story-pack' as const, version: 1 as const, counter: 0,
    cuts: [{
      id: 'cut1', source_chapter_id: null, source_title: 'One', source_manifest_name: 'main', position: 1,
      prev_block_id: 'a', next_block_id: 'b', note: await sealText(TEXTS.cutNote, key), cut_at: 300, blocks: [{ block_id: 'x', rev_no: 1 }],
    }],
    revisions: [await revision(key, 'x', 1, TEXTS.cut, 250)],
  }
  const bundle = buildStoryBundle(
    {
      title: 'My Story: Part 1', status: 'editing', book_meta: bookMeta, page_size: 'a5', chapter_numbering: 'Chapter {n}',
      paragraph_style: { indent: 'none', line_spacing: 'double', paragraph_spacing: 'none', align: 'justify' }, target_wordcount: 80_000,
    },
    chapters, 1_000, storyPack, encryption,
  )
  return { bundle, key, encryption }
}
