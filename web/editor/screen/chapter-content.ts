// Loading a device chapter into the editor: the story file's chapter document, each
// block opened, assembled into the editor's document and the base of the next save.
import { EMPTY_DOC, stampBlockIds } from '../../story-db/index'
import type { ChapterDocument } from '../../storage/index'
import { docFromRevisionNodes } from '../../storage/index'
import { chapterSchema } from '../schema/chapter-schema'
import { rememberBuilt } from '../component/built-doc'
import { markOpen, OPEN_MARKS } from '../component/timing'
import type { ChapterBase, ProofRow } from '../save/save-pipeline'

type DocJSON = Record<string, unknown>

export const GUEST_FETCH_NULL_MESSAGE = 'fetchChapterDoc returned null for a guest story'

/**
 * The whole document and the base document of opened block nodes. A chapter
 * stored whole as one "doc" revision is stamped anew, so its base document is
 * null; a chapter without blocks shows one new empty paragraph against an empty base.
 */
export function docsFromBlocks(nodes: DocJSON[]): { doc: DocJSON; baseDoc: DocJSON | null } {
  if (nodes.length === 0) {
    return { doc: stampBlockIds({ ...EMPTY_DOC, content: [...(EMPTY_DOC.content ?? [])] } as DocJSON), baseDoc: { type: 'doc', content: [] } }
  }
  const { doc, needsRestamp } = docFromRevisionNodes(nodes)
  return { doc, baseDoc: needsRestamp ? null : doc }
}

export interface LoadedChapter {
  doc: DocJSON
  base: ChapterBase
  proofRows: ProofRow[]
}

/**
 * Opens and assembles a fetched device chapter; fails when the document does not fit the schema.
 * `openBlocks`, when given, opens every block's content in one call instead of `openBlock` each.
 */
export async function openDeviceChapter(
  chapter: ChapterDocument | null,
  openBlock: (content: unknown) => Promise<DocJSON>,
  openBlocks?: (contents: unknown[]) => Promise<DocJSON[]>,
): Promise<LoadedChapter> {
  if (!chapter) throw new Error(GUEST_FETCH_NULL_MESSAGE)
  markOpen(OPEN_MARKS.read)
  const nodes = openBlocks
    ? await openBlocks(chapter.blocks.map((b) => b.content))
    : await Promise.all(chapter.blocks.map((b) => openBlock(b.content)))
  markOpen(OPEN_MARKS.opened)
  const { doc, baseDoc } = docsFromBlocks(nodes)
  const node = chapterSchema.nodeFromJSON(doc)
  node.check()
  rememberBuilt(doc, node)
  markOpen(OPEN_MARKS.checked)
  return {
    doc,
    base: { manifestId: chapter.manifestId, counter: chapter.counter, doc: baseDoc },
    proofRows: chapter.blocks.map((b) => ({ blockId: b.blockId, passed: b.passed, everPassed: b.everPassed })),
  }
}
