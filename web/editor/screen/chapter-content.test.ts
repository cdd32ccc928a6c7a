import { beforeEach, describe, expect, it } from 'vitest'
import type { ChapterDocument } from '../../storage/index'
import { takeBuilt } from '../component/built-doc'
import { chapterSchema } from '../schema/chapter-schema'
import { OPEN_MARKS } from '../component/timing'
import { openDeviceChapter } from './chapter-content'

const block = (blockId: string, text: string) => ({
  blockId,
  content: { type: 'paragraph', attrs: { id: blockId }, content: [{ type: 'text', text }] },
  revNo: 1,
  settled: true,
  createdInPhase: 'draft',
  passed: false,
  everPassed: false,
})
const chapter: ChapterDocument = { manifestId: 'm1', counter: 3, blocks: [block('A', 'one'), block('B', 'two')] }
const marked = () => performance.getEntriesByType('mark').filter((m) => m.name.startsWith('qv-open:')).map((m) => m.name)

describe('opening a device chapter', () => {
  beforeEach(() => performance.clearMarks())

  it('marks the blocks read, then opened once every block is, then the document checked', async () => {
    const waiting: (() => void)[] = []
    const openBlock = (content: unknown) => new Promise<Record<string, unknown>>((resolve) => waiting.push(() => resolve(content as Record<string, unknown>)))
    const opening = openDeviceChapter(chapter, openBlock)
    expect(marked()).toEqual([OPEN_MARKS.read])
    waiting[0]()
    await Promise.resolve()
    expect(marked()).toEqual([OPEN_MARKS.read])
    waiting[1]()
    const loaded = await opening
    expect(marked()).toEqual([OPEN_MARKS.read, OPEN_MARKS.opened, OPEN_MARKS.checked])
    expect(loaded.doc).toEqual({ type: 'doc', content: chapter.blocks.map((b) => b.content) })
    expect(loaded.base).toEqual({ manifestId: 'm1', counter: 3, doc: loaded.doc })
  })

  it('the checked node is handed to the editor once, for that very document only', async () => {
    const loaded = await openDeviceChapter(chapter, async (content) => content as Record<string, unknown>)
    expect(takeBuilt({ ...loaded.doc })).toBeNull()
    expect(takeBuilt(loaded.doc)?.eq(chapterSchema.nodeFromJSON(loaded.doc))).toBe(true)
    expect(takeBuilt(loaded.doc)).toBeNull()
  })

  it('a document the schema refuses fails before the checked mark; a second opening keeps one mark of each', async () => {
    const open = async (content: unknown) => content as Record<string, unknown>
    const broken = { ...chapter, blocks: [{ ...block('A', 'one'), content: { type: 'no-such-node' } }] }
    await expect(openDeviceChapter(broken, open)).rejects.toThrow()
    expect(marked()).toEqual([OPEN_MARKS.read, OPEN_MARKS.opened])
    await openDeviceChapter(chapter, open)
    await openDeviceChapter(chapter, open)
    expect(marked()).toEqual([OPEN_MARKS.read, OPEN_MARKS.opened, OPEN_MARKS.checked])
  })
})
