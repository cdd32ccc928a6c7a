import { describe, expect, it, vi } from 'vitest'
import { countWords, wrapContent, type EditResult } from '../../story-db/index'
import { openContent, sealContent, type ChapterDocument, type Story } from '../../storage/index'
import type { EditorStories } from '../screen/editor-stories'
import { doc, h, p } from '../testing/docs'
import { memoryStorage, mountScreen, serviceStories } from '../testing/screen-harness'
import { diffChapter } from './chapter-diff'
import { saveIndicator } from './indicator'
import { createSavePipeline } from './save-pipeline'
import { createGuestSaver, createSaverFor, GUEST_APPLY_NULL_MESSAGE, type ChapterSaver, type SealedChange } from './savers'

describe('diffChapter', () => {
  it.each([
    ['a top-level rule', doc(p('A'), { type: 'horizontal_rule' }), 'chapter-diff: nextDoc has a non-block top-level node of type "horizontal_rule"'],
    ['a block without identity', doc(p('A'), h(1, null, 'x')), 'chapter-diff: nextDoc has a "heading" block missing block_id'],
    ['an empty identity', doc(p('')), 'chapter-diff: nextDoc has a "paragraph" block missing block_id'],
    ['a repeated identity', doc(p('A', 'x'), p('A', 'y')), 'chapter-diff: nextDoc has a duplicate block_id "A"'],
  ])('refuses %s', (_name, next, message) => {
    expect(() => diffChapter(null, next)).toThrow(message)
    expect(() => diffChapter(next, doc(p('A')))).toThrow(message.replace('nextDoc', 'prevDoc'))
  })

  it('lists new and changed blocks in document order with their words; unchanged ones only in the order', () => {
    const prev = doc(p('A', 'one two'), p('B', 'three'), p('C', 'gone'))
    const next = doc(p('N', 'brand new words'), p('B', 'three!'), p('A', 'one two'))
    const { order, changed } = diffChapter(prev, next)
    expect(order).toEqual(['N', 'B', 'A'])
    expect(changed.map((c) => [c.blockId, c.wordCount])).toEqual([
      ['N', 3],
      ['B', 1],
    ])
  })

  it('compares exact JSON text, member order included; without a previous document every block is new', () => {
    const a = { type: 'paragraph', attrs: { block_id: 'A' }, content: [{ type: 'text', text: 'x' }] }
    const reordered = { type: 'paragraph', content: [{ type: 'text', text: 'x' }], attrs: { block_id: 'A' } }
    expect(diffChapter(doc(a), doc(reordered)).changed).toHaveLength(1)
    expect(diffChapter(doc(a), doc(a)).changed).toHaveLength(0)
    expect(diffChapter(null, doc(a, p('B'))).changed.map((c) => c.blockId)).toEqual(['A', 'B'])
  })
})

describe('savers and the indicator', () => {
  it('the device saver answers the base manifest with the new counter, refuses a null answer', async () => {
    const applyEdit = vi.fn<(id: string, edit: unknown) => Promise<EditResult | null>>()
    const saver = createGuestSaver('c1', { applyEdit })
    applyEdit.mockResolvedValueOnce({ ok: true, counter: 8 })
    expect(await saver.save(['A'], [], 'm1', 7, 99)).toEqual({ ok: true, manifestId: 'm1', counter: 8 })
    expect(applyEdit).toHaveBeenCalledWith('c1', { order: ['A'], changed: [], baseManifestId: 'm1', baseCounter: 7 })
    applyEdit.mockResolvedValueOnce({ ok: false, conflict: { counter: 9 } })
    expect(await saver.save([], [], 'm1', 7, 0)).toEqual({ ok: false })
    applyEdit.mockResolvedValueOnce(null)
    await expect(saver.save([], [], 'm1', 7, 0)).rejects.toThrow(GUEST_APPLY_NULL_MESSAGE)
  })

  it('saverFor picks by story kind and refuses account stories until an account saver is given', () => {
    const device = { save: vi.fn() }
    let isDevice = true
    const saverFor = createSaverFor({ isDeviceStory: () => isDevice, device: () => device })
    expect(saverFor('c1')).toBe(device)
    isDevice = false
    expect(() => saverFor('c1')).toThrow()
  })

  it.each([
    ['saving', { icon: 'mdi-sync', text: 'Saving…' }],
    ['saved', { icon: 'mdi-check', text: 'Saved', color: 'success' }],
    ['error', { icon: 'mdi-alert', text: 'Save failed', color: 'error' }],
    ['offline', { icon: 'mdi-cloud-off-outline', text: 'Offline — saved locally', color: 'warning' }],
    ['idle', null],
  ])('indicator %s', (state, view) => {
    expect(saveIndicator(state)).toEqual(view)
  })
})

// ---- the screen's saves over a recording story interface ----

function deferred<T>() {
  let resolve!: (v: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

const story = (status = 'drafting'): Story => ({
  id: 's1',
  owner_uid: 'local',
  title: 'A story',
  status,
  segment_order: ['c1', 'c2'],
  target_wordcount: 0,
  chapter_numbering: null,
  book_meta: null,
  created_at: 1,
  updated_at: 1,
  encryption: null,
  shared_uids: [],
  share_token: null,
  segments: [
    { id: 'c1', kind: 'chapter', title: 'One', word_count: 2, proofed_blocks: 0, touched_blocks: 0, total_blocks: 1, created_at: 1, updated_at: 1 },
    { id: 'c2', kind: 'chapter', title: 'Two', word_count: 0, proofed_blocks: 0, touched_blocks: 0, total_blocks: 0, created_at: 1, updated_at: 1 },
  ],
  deleted: [],
})

interface RecordedEdit {
  segmentId: string
  order: string[]
  changed: { blockId: string; wordCount: number; content: unknown }[]
  baseManifestId: string
  baseCounter: number
}

/** A recording story interface: chapter c1 holds one paragraph "Old text." at counter 3. */
function recordingStories(status = 'drafting') {
  const edits: RecordedEdit[] = []
  let counter = 3
  const fetched: string[] = []
  let answer: (edit: RecordedEdit) => Promise<EditResult | null> = async () => ({ ok: true, counter: ++counter })
  const stories: EditorStories = {
    fetchStory: async () => story(status),
    fetchChapterDoc: async (_uid: string, _story: string, segmentId: string): Promise<ChapterDocument> => {
      fetched.push(segmentId)
      if (storedOverride && segmentId === 'c1') {
        const nodes = (storedOverride.doc.content as Record<string, unknown>[]) ?? []
        const blocks = await Promise.all(
          nodes.map(async (node) => ({
            blockId: (node.attrs as { block_id: string }).block_id,
            content: await sealContent(wrapContent(node), null),
            revNo: 1,
            settled: false,
            createdInPhase: 'drafting',
            passed: false,
            everPassed: false,
          })),
        )
        return { manifestId: 'm-c1', counter: storedOverride.counter, blocks }
      }
      const blocks =
        segmentId === 'c1'
          ? [
              {
                blockId: 'A',
                content: await sealContent(wrapContent(p('A', 'Old text.')), null),
                revNo: 1,
                settled: false,
                createdInPhase: 'drafting',
                passed: true,
                everPassed: true,
              },
            ]
          : []
      return { manifestId: `m-${segmentId}`, counter, blocks }
    },
    saveChapterEdit: async (_uid: string, _story: string, segmentId: string, edit: unknown) => {
      const recorded = { segmentId, ...(edit as Omit<RecordedEdit, 'segmentId'>) }
      edits.push(recorded)
      return answer(recorded)
    },
    saveStoryMeta: vi.fn(async () => undefined),
    addSegment: vi.fn(),
    reorderSegments: vi.fn(),
  } as unknown as EditorStories
  return {
    stories,
    edits,
    fetched,
    answerWith(next: (edit: RecordedEdit) => Promise<EditResult | null>) {
      answer = next
    },
  }
}

/** Makes the recording store answer `stored` (at the base counter + 1) for chapter c1 from now on. */
function recordingStoredAs(screen: ReturnType<typeof mountScreen>['screen'], stored: Record<string, unknown>) {
  const counter = screen.pipeline.base.value!.counter + 1
  storedOverride = { counter, doc: stored }
  return { counter }
}
let storedOverride: { counter: number; doc: Record<string, unknown> } | null = null

async function opened(status = 'drafting') {
  storedOverride = null
  const rec = recordingStories(status)
  const harness = mountScreen(rec.stories, 's1')
  await harness.screen.mount()
  return { ...rec, ...harness }
}

describe('saving a device chapter', () => {
  it('opens the first chapter against its stored base and saves only what changed, sealed without a key', async () => {
    const { screen, editor, edits, remembered } = await opened()
    expect(remembered).toEqual(['+s1'])
    expect(screen.editorDoc.value).toEqual(doc(p('A', 'Old text.')))
    expect(screen.pipeline.base.value).toMatchObject({ manifestId: 'm-c1', counter: 3 })

    editor.type(doc(p('A', 'Old text.'), p('B', 'New words here.')))
    await screen.saveBarrier()
    expect(screen.indicator.value).toBe('saved')
    expect(edits).toHaveLength(1)
    expect(edits[0]).toMatchObject({ segmentId: 'c1', order: ['A', 'B'], baseManifestId: 'm-c1', baseCounter: 3 })
    expect(edits[0].changed.map((c) => [c.blockId, c.wordCount])).toEqual([['B', 3]])
    const sealed = edits[0].changed[0].content as { cipher: string }
    expect(sealed.cipher).toBe('none')
    expect((await openContent(sealed as never, null)).doc).toEqual(p('B', 'New words here.'))
    expect(screen.story.value!.segments![0].word_count).toBe(5)
    expect(screen.pipeline.proofRows.value).toEqual([
      { blockId: 'A', passed: true, everPassed: true },
      { blockId: 'B', passed: false, everPassed: false },
    ])

    editor.type(doc(p('A', 'Old text, changed.'), p('B', 'New words here.')))
    await screen.saveBarrier()
    expect(edits[1]).toMatchObject({ baseCounter: 4, order: ['A', 'B'] })
    expect(edits[1].changed.map((c) => c.blockId)).toEqual(['A'])
    expect(screen.pipeline.proofRows.value[0]).toEqual({ blockId: 'A', passed: false, everPassed: true })
  })

  it('a second save waits for the running one and is made against the base it leaves', async () => {
    const { screen, editor, edits, answerWith } = await opened()
    const first = deferred<EditResult>()
    answerWith(() => first.promise)
    editor.type(doc(p('A', 'one')))
    editor.handle.flush()
    await Promise.resolve()
    editor.type(doc(p('A', 'one two')))
    editor.handle.flush()
    await new Promise((r) => setTimeout(r, 10))
    expect(edits).toHaveLength(1)
    answerWith(async () => ({ ok: true, counter: 5 }))
    first.resolve({ ok: true, counter: 4 })
    await screen.saveBarrier()
    expect(edits.map((e) => e.baseCounter)).toEqual([3, 4])
    expect(edits[1].changed.map((c) => c.blockId)).toEqual(['A'])
    expect(screen.pipeline.base.value!.counter).toBe(5)
  })

  it('a base conflict shows "Save failed" and reloads the chapter from the store', async () => {
    const { screen, editor, fetched, answerWith } = await opened()
    answerWith(async () => ({ ok: false, conflict: { counter: 9 } }))
    editor.type(doc(p('A', 'mine')))
    await screen.saveBarrier()
    expect(screen.indicator.value).toBe('error')
    expect(fetched).toEqual(['c1', 'c1'])
    expect(screen.editorDoc.value).toEqual(doc(p('A', 'Old text.')))
  })

  it('a refused save first saves what was typed while it ran, and the last refusal reloads once', async () => {
    const { screen, editor, fetched, edits, answerWith } = await opened()
    const first = deferred<EditResult>()
    answerWith(() => first.promise)
    editor.type(doc(p('A', 'mine')))
    editor.handle.flush()
    await new Promise((r) => setTimeout(r, 10))
    editor.type(doc(p('A', 'mine, and more')))
    answerWith(async () => ({ ok: false, conflict: { counter: 9 } }))
    first.resolve({ ok: false, conflict: { counter: 9 } })
    await new Promise((r) => setTimeout(r, 10))
    await screen.saveBarrier()
    expect(edits).toHaveLength(2)
    expect(edits.map((e) => e.baseCounter)).toEqual([3, 3])
    expect((await openContent(edits[1].changed[0].content as never, null)).doc).toEqual(p('A', 'mine, and more'))
    expect(fetched).toEqual(['c1', 'c1'])
    expect(screen.indicator.value).toBe('error')
  })

  it('any other failure shows "Save failed", keeps the base and reloads nothing; the next change tries again', async () => {
    const { screen, editor, fetched, edits, answerWith } = await opened()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    answerWith(async () => {
      throw new Error('disk full')
    })
    editor.type(doc(p('A', 'kept')))
    await screen.saveBarrier()
    expect(screen.indicator.value).toBe('error')
    expect(fetched).toEqual(['c1'])
    expect(screen.pipeline.base.value!.counter).toBe(3)
    answerWith(async () => ({ ok: true, counter: 4 }))
    editor.type(doc(p('A', 'kept again')))
    await screen.saveBarrier()
    expect(screen.indicator.value).toBe('saved')
    expect(edits.map((e) => e.baseCounter)).toEqual([3, 3])
    errors.mockRestore()
  })

  it('after a failed save whose edit the store kept anyway, the next save goes on from it; anything else reloads', async () => {
    const { screen, editor, edits, fetched, answerWith } = await opened()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    // The store takes the edit but the call fails (a browser store that could not write its image).
    answerWith(async () => {
      throw new Error('QuotaExceededError')
    })
    editor.type(doc(p('A', 'Old text.'), p('B', 'Kept.')))
    await screen.saveBarrier()
    expect(screen.indicator.value).toBe('error')
    const stored = recordingStoredAs(screen, doc(p('A', 'Old text.'), p('B', 'Kept.')))
    answerWith(async (edit) => ({ ok: true, counter: edit.baseCounter + 1 }))
    editor.type(doc(p('A', 'Old text.'), p('B', 'Kept.'), p('C', 'More.')))
    await screen.saveBarrier()
    expect(screen.indicator.value).toBe('saved')
    expect(edits.at(-1)).toMatchObject({ baseCounter: stored.counter })
    expect(edits.at(-1)!.changed.map((c) => c.blockId)).toEqual(['C'])
    expect(fetched).toEqual(['c1', 'c1'])
    errors.mockRestore()
  })

  it('after a failed save, a store holding something else is a conflict: the chapter reloads', async () => {
    const { screen, editor, edits, fetched, answerWith } = await opened()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    answerWith(async () => {
      throw new Error('lost answer')
    })
    editor.type(doc(p('A', 'mine')))
    await screen.saveBarrier()
    recordingStoredAs(screen, doc(p('T', 'theirs')))
    editor.type(doc(p('A', 'mine, more')))
    await screen.saveBarrier()
    expect(screen.indicator.value).toBe('error')
    expect(edits).toHaveLength(1)
    expect(fetched).toEqual(['c1', 'c1', 'c1'])
    expect(screen.editorDoc.value).toEqual(doc(p('T', 'theirs')))
    errors.mockRestore()
  })

  it('a document the diff refuses fails every save until mended, sending nothing', async () => {
    const { screen, editor, edits } = await opened()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    editor.type(doc(p('A', 'x'), { type: 'horizontal_rule' }))
    await screen.saveBarrier()
    expect(screen.indicator.value).toBe('error')
    expect(edits).toHaveLength(0)
    errors.mockRestore()
  })

  it('switching chapters emits the pending change and waits for its save before loading', async () => {
    const { screen, editor, fetched, edits, answerWith } = await opened()
    const slow = deferred<EditResult>()
    answerWith(() => slow.promise)
    editor.type(doc(p('A', 'typed just now')))
    const switching = screen.selectChapter('c2')
    await new Promise((r) => setTimeout(r, 10))
    expect(edits).toHaveLength(1)
    expect(fetched).toEqual(['c1'])
    slow.resolve({ ok: true, counter: 4 })
    await switching
    expect(fetched).toEqual(['c1', 'c2'])
    expect(screen.loader.selectedSegmentId.value).toBe('c2')
    // An empty chapter shows one new empty paragraph; its first save stores it.
    const shown = screen.editorDoc.value as { content: { attrs: { block_id: string } }[] }
    expect(shown.content).toHaveLength(1)
    editor.type(shown as never)
    await screen.saveBarrier()
    expect(edits[1]).toMatchObject({ segmentId: 'c2', order: [shown.content[0].attrs.block_id] })
    expect(edits[1].changed).toHaveLength(1)
  })

  it('a finished story ignores editor changes; the status change to finished saves first', async () => {
    const { screen, editor, edits, stories } = await opened()
    editor.type(doc(p('A', 'last words')))
    await screen.changeStatus('finished')
    expect(edits).toHaveLength(1)
    expect(stories.saveStoryMeta).toHaveBeenCalledWith('local', 's1', { status: 'finished' })
    expect(screen.finished.value).toBe(true)
    expect(screen.editorDoc.value).toEqual(doc(p('A', 'last words')))
    editor.type(doc(p('A', 'read-only now')))
    editor.handle.flush()
    await screen.saveBarrier()
    expect(edits).toHaveLength(1)
    await screen.changeStatus('drafting')
    expect(screen.finished.value).toBe(false)
  })

  it('going back to drafting from proofreading asks first; a no keeps the status', async () => {
    const rec = recordingStories('proofreading')
    let answer = false
    const { screen } = mountScreen(rec.stories, 's1', { confirm: async () => answer })
    await screen.mount()
    await screen.changeStatus('drafting')
    expect(screen.story.value!.status).toBe('proofreading')
    answer = true
    await screen.changeStatus('drafting')
    expect(screen.story.value!.status).toBe('drafting')
  })
})

// ---- the same road over the real story service and browser store ----

async function newStory(service: ReturnType<typeof serviceStories>['service']) {
  const created = await service.createStory({ title: 'Rain' })
  return created.id
}

describe('saving through the story service', () => {
  it('a paragraph saved is there after reopening', async () => {
    const mem = memoryStorage()
    const first = serviceStories(mem.storage)
    const id = await newStory(first.service)
    const { screen, editor } = mountScreen(first.stories, id)
    await screen.mount()
    const shown = screen.editorDoc.value as { content: { attrs: { block_id: string } }[] }
    const blockId = shown.content[0].attrs.block_id
    editor.type(doc(p(blockId, 'It was late. The rain had stopped.')))
    await screen.saveBarrier()
    expect(screen.indicator.value).toBe('saved')

    const again = mountScreen(serviceStories(mem.storage).stories, id)
    await again.screen.mount()
    expect(again.screen.editorDoc.value).toEqual(doc(p(blockId, 'It was late. The rain had stopped.')))
    expect(again.screen.story.value!.segments![0].word_count).toBe(7)
  })

  it('a base conflict (the chapter changed underneath) reloads the stored version', async () => {
    const mem = memoryStorage()
    const { service, stories } = serviceStories(mem.storage)
    const id = await newStory(service)
    const { screen, editor } = mountScreen(stories, id)
    await screen.mount()
    const chapterId = screen.loader.selectedSegmentId.value!
    const base = screen.pipeline.base.value!
    const theirs = p('T', 'Theirs.')
    await service.saveChapterEdit(id, chapterId, {
      order: ['T'],
      changed: [{ blockId: 'T', wordCount: 1, content: await sealContent(wrapContent(theirs), null) }],
      baseManifestId: base.manifestId,
      baseCounter: base.counter,
    })
    editor.type(doc(p('M', 'Mine.')))
    await screen.saveBarrier()
    expect(screen.indicator.value).toBe('error')
    await vi.waitFor(() => expect(screen.editorDoc.value).toEqual(doc(theirs)))
  })

  it('a store that cannot write shows "Save failed", keeps the base, and the next save stores everything', async () => {
    const mem = memoryStorage()
    const { service, stories } = serviceStories(mem.storage)
    const id = await newStory(service)
    const { screen, editor } = mountScreen(stories, id)
    await screen.mount()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const before = screen.pipeline.base.value
    mem.failWrites(true)
    editor.type(doc(p('A', 'Kept in the editor.')))
    await screen.saveBarrier()
    expect(screen.indicator.value).toBe('error')
    expect(screen.saveFailure.value).toContain('the storage is full')
    expect(screen.pipeline.base.value).toBe(before)
    mem.failWrites(false)
    editor.type(doc(p('A', 'Kept in the editor.'), p('B', 'And more.')))
    await screen.saveBarrier()
    expect(screen.indicator.value).toBe('saved')
    expect(screen.saveFailure.value).toBeNull()
    const reopened = mountScreen(serviceStories(mem.storage).stories, id)
    await reopened.screen.mount()
    expect(reopened.screen.editorDoc.value).toEqual(doc(p('A', 'Kept in the editor.'), p('B', 'And more.')))
    errors.mockRestore()
  })

  it('a document the save refuses says why, keeps the text, and saves once it is mended', async () => {
    const mem = memoryStorage()
    const { service, stories } = serviceStories(mem.storage)
    const id = await newStory(service)
    const { screen, editor } = mountScreen(stories, id)
    await screen.mount()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    editor.type(doc(p('A', 'Before.'), { type: 'horizontal_rule' }, p('B', 'After.')))
    await screen.saveBarrier()
    expect(screen.indicator.value).toBe('error')
    expect(screen.saveFailure.value).toBe('The chapter holds an element (horizontal_rule) that cannot be saved; remove it and the chapter saves again.')
    editor.type(doc(p('A', 'Before.'), p('B', 'After.')))
    await screen.saveBarrier()
    expect(screen.indicator.value).toBe('saved')
    expect(screen.saveFailure.value).toBeNull()
    errors.mockRestore()
  })

  it('add chapter appends a "New Chapter" and opens it after the open chapter is saved', async () => {
    const mem = memoryStorage()
    const { service, stories } = serviceStories(mem.storage)
    const id = await newStory(service)
    const { screen, editor } = mountScreen(stories, id)
    await screen.mount()
    const firstId = screen.loader.selectedSegmentId.value!
    const blockId = (screen.editorDoc.value as { content: { attrs: { block_id: string } }[] }).content[0].attrs.block_id
    editor.type(doc(p(blockId, 'Chapter one text.')))
    await screen.addChapter()
    expect(screen.chapters.value.map((c) => c.title)).toEqual([expect.any(String), 'New Chapter'])
    expect(screen.loader.selectedSegmentId.value).not.toBe(firstId)
    const reopened = mountScreen(serviceStories(mem.storage).stories, id)
    await reopened.screen.mount()
    expect(reopened.screen.story.value!.segments).toHaveLength(2)
    expect(reopened.screen.editorDoc.value).toEqual(doc(p(blockId, 'Chapter one text.')))
  })

  it('an unknown story shows as not found and is forgotten as the last story', async () => {
    const mem = memoryStorage()
    const { screen, remembered } = mountScreen(serviceStories(mem.storage).stories, '00000000-0000-4000-8000-000000000000')
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    await screen.mount()
    expect(screen.story.value).toBeNull()
    expect(screen.loading.value).toBe(false)
    expect(remembered).toEqual(['-00000000-0000-4000-8000-000000000000'])
    vi.restoreAllMocks()
  })
})

describe('a save in proportion to its change', () => {
  function bare(sealBlock: (node: Record<string, unknown>) => Promise<unknown> = async (node) => node) {
    const saves: { order: string[]; changed: SealedChange[]; words: number }[] = []
    const ticksAtSave: number[] = []
    let ticks = 0
    const saver: ChapterSaver = {
      save: async (order, changed, _m, _c, words) => {
        ticksAtSave.push(ticks)
        saves.push({ order, changed, words })
        return { ok: true, manifestId: 'm', counter: saves.length }
      },
    }
    const counted: number[] = []
    const indicated: string[] = []
    const failures: unknown[] = []
    const pipeline = createSavePipeline({
      isFinished: () => false,
      workspaceUid: () => 'u',
      openChapterId: () => 'c1',
      hasStory: () => true,
      isDeviceStory: () => true,
      sealBlock,
      saverFor: () => saver,
      setIndicator: (state) => void indicated.push(state),
      onSaveFailure: (error) => void failures.push(error),
      setSegmentWordCount: (_id, words) => void counted.push(words),
      reloadChapter: () => undefined,
      flushEditor: () => undefined,
    })
    pipeline.setBase({ manifestId: 'm', counter: 0, doc: doc() })
    /** Counts event-loop turns (macrotasks, each scheduled by `later`) until `stop`. */
    const ticking = (later: (tick: () => void) => void = (tick) => setTimeout(tick, 0)) => {
      let on = true
      const tick = () => {
        if (!on) return
        ticks++
        later(tick)
      }
      later(tick)
      return () => void (on = false)
    }
    return { pipeline, saves, ticksAtSave, counted, ticking, indicated, failures }
  }

  it('a big save asks for every block\'s seal before it waits for any: seals made elsewhere overlap the asking', async () => {
    const held: (() => void)[] = []
    const { pipeline, saves } = bare((node) => new Promise((resolve) => held.push(() => resolve({ sealed: node.attrs }))))
    const blocks = Array.from({ length: 1_000 }, (_, i) => p(`b${i}`, `line ${i}`))
    pipeline.onEditorChange(doc(...blocks))
    for (let turn = 0; turn < 1_000 && held.length < blocks.length; turn++) await new Promise((r) => setImmediate(r))
    expect(held).toHaveLength(blocks.length)
    expect(saves).toHaveLength(0)
    held.reverse().forEach((answer) => answer())
    await pipeline.saveBarrier()
    expect(saves[0].changed.map((c) => [c.blockId, c.content])).toEqual(blocks.map((b) => [(b.attrs as { block_id: string }).block_id, { sealed: b.attrs }]))
  })

  it.each([
    ['rejects', () => Promise.reject(new Error('sealing broke'))],
    ['throws before answering', () => {
      throw new Error('sealing broke')
    }],
  ])('a big save whose seal of one block %s fails with that error, shows "Save failed" and stores nothing', async (_name, broken) => {
    let asked = 0
    const { pipeline, saves, indicated, failures } = bare(async (node) => (++asked === 300 ? broken() : node))
    const unhandled: unknown[] = []
    const onUnhandled = (reason: unknown) => void unhandled.push(reason)
    process.on('unhandledRejection', onUnhandled)
    try {
      pipeline.onEditorChange(doc(...Array.from({ length: 1_000 }, (_, i) => p(`b${i}`, `line ${i}`))))
      await pipeline.saveBarrier()
      await new Promise((r) => setImmediate(r))
    } finally {
      process.off('unhandledRejection', onUnhandled)
    }
    expect(saves).toHaveLength(0)
    expect(indicated.at(-1)).toBe('error')
    expect(failures.map((e) => (e as Error).message)).toEqual(['sealing broke'])
    expect(unhandled).toEqual([])
  })

  it('a paste of 50,000 blocks is diffed and sealed in slices that give the event loop turns, and saved whole', async () => {
    const { pipeline, saves, ticksAtSave, counted, ticking } = bare()
    const blocks = Array.from({ length: 50_000 }, (_, i) => p(`b${i}`, `line ${i} of the paste`))
    const stop = ticking()
    pipeline.onEditorChange(doc(...blocks))
    await pipeline.saveBarrier()
    stop()
    expect(ticksAtSave[0]).toBeGreaterThan(0)
    expect(saves[0].order).toHaveLength(50_000)
    expect(saves[0].changed.map((c) => c.blockId)).toEqual(blocks.map((b) => (b.attrs as { block_id: string }).block_id))
    expect(saves[0].words).toBe(countWords(doc(...blocks)))
    expect(counted).toEqual([saves[0].words])
  })

  it('a big save takes its turns as tasks, not timers: with every timer held it still finishes, letting other tasks run', async () => {
    const { pipeline, saves, ticksAtSave, ticking } = bare()
    const blocks = Array.from({ length: 50_000 }, (_, i) => p(`b${i}`, `line ${i} of the paste`))
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
    try {
      const stop = ticking((tick) => setImmediate(tick))
      let done = false
      pipeline.onEditorChange(doc(...blocks))
      void pipeline.saveBarrier().then(() => (done = true))
      // A save that waits on a timer never ends here; one slice per turn ends well within the bound.
      for (let turn = 0; turn < 100_000 && !done; turn++) await new Promise((r) => setImmediate(r))
      stop()
      expect(done).toBe(true)
      expect(ticksAtSave[0]).toBeGreaterThan(0)
      expect(saves[0].order).toHaveLength(50_000)
    } finally {
      vi.useRealTimers()
    }
  })

  it('keeps the proof rows as they are when the save changes none of them, and updates them when it does', async () => {
    const { pipeline, saves } = bare()
    const rows = [
      { blockId: 'A', passed: true, everPassed: true },
      { blockId: 'B', passed: false, everPassed: true },
    ]
    pipeline.setBase({ manifestId: 'm', counter: 0, doc: doc(p('A', 'one'), p('B', 'two')) })
    pipeline.setProofRows(rows)
    pipeline.onEditorChange(doc(p('A', 'one'), p('B', 'two, edited')))
    await pipeline.saveBarrier()
    expect(saves[0].changed.map((c) => c.blockId)).toEqual(['B'])
    expect(pipeline.proofRows.value).toBe(rows)
    pipeline.onEditorChange(doc(p('A', 'one, edited'), p('B', 'two, edited')))
    await pipeline.saveBarrier()
    expect(pipeline.proofRows.value).toEqual([
      { blockId: 'A', passed: false, everPassed: true },
      { blockId: 'B', passed: false, everPassed: true },
    ])
  })
})
