import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createVuetify } from 'vuetify'
import { nextTick, reactive } from 'vue'
import type { Segment } from '../../storage/index'
import ChapterRail from './ChapterRail.vue'

const summaries = vi.hoisted(() => ({ calls: 0 }))
vi.mock('../../story-db/index', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../../story-db/index')>()
  return {
    ...actual,
    chapterSummaryLine: (...args: Parameters<typeof actual.chapterSummaryLine>) => {
      summaries.calls++
      return actual.chapterSummaryLine(...args)
    },
  }
})

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

const seg = (id: string, words: number): Segment =>
  ({ id, kind: 'chapter', title: `Chapter ${id}`, word_count: words, proofed_blocks: 0, touched_blocks: 0, total_blocks: 0, created_at: 0, updated_at: 0 }) as Segment

describe('the rail after a save', () => {
  it("redraws only the saved chapter's row when its word count changes", async () => {
    const chapters = reactive(Array.from({ length: 40 }, (_, i) => seg(`c${i}`, 1000 + i)))
    wrapper = mount(ChapterRail, {
      props: { frontMatter: [], chapters, selectedId: 'c7' },
      attachTo: document.body,
      global: { plugins: [createVuetify()], stubs: { transition: false } },
    })
    await flushPromises()
    const rows = () => [...document.querySelectorAll('[data-testid="rail-chapters"] .qv-chapter-rail__row')] as HTMLElement[]
    expect(rows()).toHaveLength(40)
    summaries.calls = 0
    chapters[7].word_count = 2345
    await nextTick()
    expect(rows()[7].textContent).toContain('2,345')
    expect(summaries.calls).toBe(1)
  })
})
