// Proofreading on the editor screen's state, over the real story service (browser store in
// memory): marks, the cursor, editing a proofread block, mark all, reset, a moved manifest.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { wrapContent } from '../../story-db/index'
import { sealContent } from '../../storage/index'
import { doc, p } from '../testing/docs'
import { memoryStorage, mountScreen, serviceStories } from '../testing/screen-harness'
import { PROOF_LEGEND_SEEN_KEY, proofStateMap } from './proof-rows'
import type { ProofStories } from './proof-stories'
import { useScreenProofreading } from './screen-proofreading'

const words = (n: number) => Array.from({ length: n }, (_, i) => `p${i}`)

async function story(service: ReturnType<typeof serviceStories>['service'], ids: string[], status = 'proofreading') {
  const created = await service.createStory({ title: 'Proof' })
  const chapterId = created.segment_order[0]
  const base = await service.fetchChapterDoc(created.id, chapterId)
  const changed = await Promise.all(
    ids.map(async (id) => ({ blockId: id, wordCount: 1, content: await sealContent(wrapContent({ type: 'paragraph', attrs: { block_id: id }, content: [{ type: 'text', text: id }] }), null) })),
  )
  await service.saveChapterEdit(created.id, chapterId, { order: ids, changed, baseManifestId: base.manifestId, baseCounter: base.counter })
  await service.saveStoryMeta(created.id, { status })
  return { storyId: created.id, chapterId }
}

async function open(ids: string[], options: { status?: string; wrap?: (s: ProofStories) => ProofStories } = {}) {
  const mem = memoryStorage()
  const { service, stories } = serviceStories(mem.storage)
  const { storyId, chapterId } = await story(service, ids, options.status)
  const { screen, editor } = mountScreen(stories, storyId)
  await screen.mount()
  let caret: string | null = null
  const fake = {
    blurred: 0,
    focusBlock: (id: string) => void (caret = id),
    currentBlockId: () => caret,
    selectionBlockIds: () => (caret ? [caret] : []),
    blurEditor: () => void fake.blurred++,
    getContent: () => screen.editorDoc.value,
  }
  const calls: string[] = []
  const proofStories: ProofStories = {
    recordPasses: (...args) => (calls.push(`record ${args[3].length}`), stories.recordPasses(...args)),
    removePasses: (...args) => (calls.push(`remove ${args[3].length}`), stories.removePasses(...args)),
  }
  const proof = useScreenProofreading(screen, { storyId, stories: options.wrap ? options.wrap(proofStories) : proofStories, editor: () => fake })
  await nextTick()
  const stored = async () => (await service.fetchStory(storyId)).segments[0]
  const states = () => proofStateMap(proof.rows.value)
  return { service, stories, screen, editor, proof, fake, calls, stored, states, storyId, chapterId, caret: () => caret }
}

let storage: Map<string, string>
beforeEach(() => {
  storage = new Map()
  vi.stubGlobal('localStorage', { getItem: (k: string) => storage.get(k) ?? null, setItem: (k: string, v: string) => void storage.set(k, v) })
})
afterEach(() => vi.unstubAllGlobals())

describe('proofreading on the editor screen', () => {
  it('marks and moves to the next block needing attention; after the last one the highlight goes and the editor loses focus', async () => {
    const t = await open(['a', 'b', 'c', 'd'])
    expect(t.proof.proofState.value).toEqual({ a: 'draft', b: 'draft', c: 'draft', d: 'draft' })
    t.proof.focusBlock('b')
    await t.proof.markSelection()
    expect(t.states()).toEqual({ a: 'draft', b: 'passed', c: 'draft', d: 'draft' })
    expect([t.caret(), t.proof.currentId.value, t.screen.indicator.value]).toEqual(['c', 'c', 'saved'])
    await nextTick()
    expect(t.screen.story.value!.segments![0]).toMatchObject({ proofed_blocks: 1, touched_blocks: 0, total_blocks: 4 })
    expect(await t.stored()).toMatchObject({ proofed_blocks: 1, total_blocks: 4 })

    // Shift+Ctrl+P on d: a and c still need attention, but none after d.
    t.proof.focusBlock('d')
    await t.proof.toggleProofread(['d'], true)
    expect([t.proof.showCurrentBlock.value, t.proof.currentId.value, t.fake.blurred]).toEqual([false, null, 1])
    t.proof.onSelectionChange()
    expect(t.proof.currentId.value).toBeNull() // hidden until the editor has the focus again
    t.proof.onEditorFocus()
    expect(t.proof.showCurrentBlock.value).toBe(true)

    // On a passed block the same key unmarks and stays; a selection with one block not passed marks all.
    t.proof.focusBlock('b')
    await t.proof.toggleProofread(['b'], true)
    expect([t.states().b, t.caret()]).toEqual(['draft', 'b'])
    await t.proof.toggleProofread(['a', 'b', 'd'], false)
    expect(t.states()).toEqual({ a: 'passed', b: 'passed', c: 'draft', d: 'passed' })
    expect(t.proof.targets.value).toMatchObject({ passed: true, hasCaret: true, prevId: 'a', nextId: 'c', nextUnapprovedId: 'c', prevUnapprovedId: null })
  })

  it('an edited proofread block shows as changed at once and stays so after its save and a reload', async () => {
    const t = await open(['a', 'b'])
    await t.proof.toggleProofread(['a', 'b'], false)
    t.proof.onBlocksChanged(['a'])
    expect(t.states()).toEqual({ a: 'touched', b: 'passed' })
    t.editor.type(doc(p('a', 'a, changed'), p('b', 'b')))
    await t.screen.saveBarrier()
    expect([t.states(), t.screen.indicator.value]).toEqual([{ a: 'touched', b: 'passed' }, 'saved'])
    await t.screen.loader.loadChapter(t.chapterId)
    await nextTick()
    expect(t.states()).toEqual({ a: 'touched', b: 'passed' })
    expect(await t.stored()).toMatchObject({ proofed_blocks: 1, touched_blocks: 1, total_blocks: 2 })
  })

  it('mark all is one call for 400 blocks; reset unmarks only passed blocks, and edited ones keep their older pass', async () => {
    const t = await open(words(400))
    await t.proof.toggleProofread(['p0', 'p1'], false)
    t.editor.type(doc(...words(400).map((id) => p(id, id === 'p1' ? 'p1 again' : id))))
    await t.screen.saveBarrier() // p1: touched
    t.calls.length = 0
    await t.proof.markAll()
    expect(t.calls).toEqual(['record 399'])
    expect(t.proof.progress.value).toEqual({ done: 400, total: 400 })
    expect(await t.stored()).toMatchObject({ proofed_blocks: 400, total_blocks: 400 })

    t.editor.type(doc(...words(400).map((id) => p(id, id === 'p1' || id === 'p2' ? `${id} again` : id))))
    await t.screen.saveBarrier() // p2: touched
    t.proof.askReset()
    expect(t.proof.resetOpen.value).toBe(true)
    await t.proof.confirmReset()
    expect([t.calls[1], t.proof.resetOpen.value]).toEqual(['remove 399', false])
    // p1's first revision and p2's keep their passes: changed since approved.
    expect(Object.entries(t.states()).filter(([, s]) => s !== 'draft')).toEqual([['p1', 'touched'], ['p2', 'touched']])
    expect(await t.stored()).toMatchObject({ proofed_blocks: 0, touched_blocks: 2, total_blocks: 400 })
  })

  it('does nothing in a finished story or outside proof mode; an empty chapter gives 0 / 0', async () => {
    for (const status of ['finished', 'drafting']) {
      const t = await open(['a'], { status })
      expect(t.proof.proofState.value).toBeUndefined()
      await t.proof.markAll()
      await t.proof.toggleProofread(['a'], true)
      t.proof.onBlocksChanged(['a'])
      expect([t.calls, await t.stored()]).toEqual([[], expect.objectContaining({ proofed_blocks: 0 })])
    }
    const empty = await open([])
    expect(empty.proof.progress.value).toEqual({ done: 0, total: 0 })
  })

  it('a chapter whose active manifest moved: "Save failed" and the rows come from the reloaded chapter', async () => {
    const t = await open(['a', 'b'], {
      wrap: (s) => ({ ...s, recordPasses: async (...args) => ({ ...(await s.recordPasses(...args))!, manifestId: 'another' }) }),
    })
    const loads = vi.spyOn(t.screen.loader, 'loadChapter')
    await t.proof.toggleProofread(['a'], false)
    expect(t.screen.indicator.value).toBe('error')
    expect(loads).toHaveBeenCalledWith(t.chapterId)
    await nextTick()
    expect(t.states()).toEqual({ a: 'passed', b: 'draft' }) // what the story file holds
  })

  it('opens the legend by itself only the first time a story in proof mode is shown', async () => {
    const first = await open(['a'])
    expect([first.proof.legendOpen.value, storage.get(PROOF_LEGEND_SEEN_KEY)]).toEqual([true, '1'])
    const again = await open(['a'])
    expect(again.proof.legendOpen.value).toBe(false)
    again.proof.openLegend()
    expect(again.proof.legendOpen.value).toBe(true)
  })
})
