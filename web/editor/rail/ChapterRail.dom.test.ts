import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { ref } from 'vue'
import { createVuetify } from 'vuetify'
import type { Segment } from '../../storage/index'
import ChapterRail from './ChapterRail.vue'

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

const seg = (id: string, title: string, extra: Partial<Segment> = {}): Segment =>
  ({ id, kind: 'chapter', title, word_count: 1204, proofed_blocks: 0, touched_blocks: 0, total_blocks: 0, created_at: 0, updated_at: 0, ...extra }) as Segment

/** Re-renders since the last mount, by component name. */
const updates = new Map<string, number>()
const countUpdates = {
  updated(this: { $options: { __name?: string } }) {
    const name = this.$options.__name ?? ''
    updates.set(name, (updates.get(name) ?? 0) + 1)
  },
}

async function rail(props: Record<string, unknown>) {
  updates.clear()
  wrapper = mount(ChapterRail, {
    props: { frontMatter: [], chapters: [], selectedId: null, ...props },
    attachTo: document.body,
    global: { plugins: [createVuetify()], stubs: { transition: false }, mixins: [countUpdates] },
  })
  await flushPromises()
  return wrapper
}

const button = (label: string) => document.querySelector(`button[aria-label="${label}"]`) as HTMLButtonElement | null
const rows = (testid: string) => [...document.querySelectorAll(`[data-testid="${testid}"] .qv-chapter-rail__row`)] as HTMLElement[]
const emitted = (name: string) => wrapper!.emitted(name) ?? []

describe('chapter rail', () => {
  it('lists numbered titles with summaries and colour edges; labels use the stored titles', async () => {
    await rail({
      numberingFormat: 'Chapter ##: {title}',
      chapters: [seg('a', 'The Letter', { meta: { PoV: 'the narrator', Day: '3' }, color: 'moss' }), seg('b', 'Storm'), seg('c', '')],
      frontMatter: [seg('f', '', { kind: 'front-matter' })],
      selectedId: 'b',
    })
    const chapters = rows('rail-chapters')
    expect(chapters.map((r) => r.querySelector('.v-list-item-title')!.textContent)).toEqual(['Chapter 1: The Letter', 'Chapter 2: Storm', 'Chapter 3'])
    expect(chapters[0].querySelector('.v-list-item-subtitle')!.textContent).toBe('1,204 words · PoV: the narrator · Day: 3')
    expect(chapters[0].style.borderLeft).toBe('3px solid #81b29a')
    expect(chapters[1].style.borderLeft).toBe('3px solid transparent')
    expect(chapters[1].classList.contains('v-list-item--active')).toBe(true)
    expect(rows('rail-front-matter').map((r) => r.textContent?.trim())).toEqual(['Untitled page'])
    expect(button('Edit The Letter details')).not.toBeNull()
    expect(button('Delete The Letter')).not.toBeNull()
    expect(button('Edit  details')).not.toBeNull()
    expect(chapters.every((r) => r.getAttribute('draggable') === 'true')).toBe(true)
  })

  it('disables moves past the ends and the delete of a lone chapter; a lone page can go', async () => {
    await rail({ chapters: [seg('a', 'Only')], frontMatter: [seg('f', 'Dedication', { kind: 'front-matter' })] })
    expect(button('Delete Only')!.disabled).toBe(true)
    expect(button('Delete Dedication')!.disabled).toBe(false)
    for (const label of ['Move chapter up', 'Move chapter down', 'Move page up', 'Move page down']) expect(button(label)!.disabled).toBe(true)
  })

  it('emits its events; row buttons do not also select the row', async () => {
    const a = seg('a', 'One')
    const b = seg('b', 'Two')
    await rail({ chapters: [a, b] })
    rows('rail-chapters')[1].click()
    button('Move chapter down')!.click()
    button('Edit One details')!.click()
    button('Delete Two')!.click()
    button('Split chapter at cursor')!.click()
    button('Chapter numbering')!.click()
    button('Add chapter')!.click()
    expect(emitted('select')).toEqual([['b']])
    expect(emitted('move')).toEqual([['a', 1]])
    expect(emitted('details')).toEqual([[a]])
    expect(emitted('remove')).toEqual([[b]])
    expect([emitted('splitChapter').length, emitted('openNumbering').length, emitted('addChapter').length]).toEqual([1, 1, 1])

    button('Add front matter')!.click()
    await flushPromises()
    const entries = [...document.querySelectorAll('.v-overlay--active .v-list-item')] as HTMLElement[]
    expect(entries.map((e) => e.textContent?.trim())).toEqual(['Title Page (submission)', 'Title Page (book)', 'Copyright', 'Dedication', 'Epigraph', 'Blank page'])
    entries[2].click()
    expect(emitted('addFrontMatter')).toEqual([['copyright']])
  })

  it('drag and drop: the target is outlined and the drop emits the move; onto itself nothing', async () => {
    await rail({ chapters: [seg('a', 'One'), seg('b', 'Two'), seg('c', 'Three')] })
    const drag = (el: HTMLElement, type: string) => {
      const event = new Event(type, { bubbles: true, cancelable: true }) as DragEvent
      Object.defineProperty(event, 'dataTransfer', { value: { setData: () => undefined, effectAllowed: '', dropEffect: '' } })
      el.dispatchEvent(event)
      return event
    }
    let r = rows('rail-chapters')
    drag(r[2], 'dragstart')
    const over = drag(r[0], 'dragover')
    await flushPromises()
    expect(over.defaultPrevented).toBe(true)
    expect(rows('rail-chapters')[0].classList.contains('qv-chapter-rail__row--target')).toBe(true)
    drag(r[0], 'drop')
    await flushPromises()
    expect(emitted('reorder')).toEqual([[2, 0]])
    expect(rows('rail-chapters').some((x) => x.classList.contains('qv-chapter-rail__row--target'))).toBe(false)
    r = rows('rail-chapters')
    drag(r[1], 'dragstart')
    drag(r[1], 'dragover')
    drag(r[1], 'drop')
    expect(emitted('reorder')).toHaveLength(1)
    // Without a drag started here, nothing is dropped.
    expect(drag(r[1], 'dragover').defaultPrevented).toBe(false)
  })

  it('shows proof chips only when asked, labelled by their state', async () => {
    const chapters = [seg('a', 'One', { proofed_blocks: 3, touched_blocks: 2, total_blocks: 5 }), seg('b', 'Two', { proofed_blocks: 1, total_blocks: 4 })]
    await rail({ chapters })
    expect(document.querySelector('.qv-chapter-rail__proof')).toBeNull()
    await wrapper!.setProps({ showProof: true })
    const chips = [...document.querySelectorAll('.qv-chapter-rail__proof')]
    expect(chips.map((c) => c.getAttribute('aria-label'))).toEqual(['Changed since proofread', 'Proofreading'])
    expect(chips.map((c) => c.className.split(' ').pop())).toEqual(['qv-chapter-rail__proof--revisited', 'qv-chapter-rail__proof--in-progress'])
  })

  it('the bin: a closed toggle with its count; entries restore and purge by their untitled names too', async () => {
    const gone = seg('x', '', { deleted_at: 5, word_count: 8 })
    await rail({ chapters: [seg('a', 'One')], deleted: [gone, seg('y', 'Old')] })
    const toggle = [...document.querySelectorAll('button')].find((b) => b.textContent?.includes('Recently deleted')) as HTMLButtonElement
    expect(toggle.textContent?.trim()).toBe('Recently deleted (2)')
    expect(document.querySelector('[data-testid="rail-bin"]')).toBeNull()
    toggle.click()
    await flushPromises()
    expect(rows('rail-bin').map((r) => r.querySelector('.v-list-item-title')!.textContent)).toEqual(['Untitled chapter', 'Old'])
    expect(rows('rail-bin')[0].querySelector('.v-list-item-subtitle')!.textContent).toBe('8 words')
    button('Restore Untitled chapter')!.click()
    button('Permanently delete Old')!.click()
    expect(emitted('restore')).toEqual([['x']])
    expect((emitted('purge')[0][0] as Segment).id).toBe('y')
  })

  it('keeps each row light: its four actions are plain buttons, reached by the keyboard, not one widget each', async () => {
    const chapters = Array.from({ length: 50 }, (_, i) => seg(`c${i}`, `Chapter ${i + 1}`))
    await rail({ chapters, selectedId: 'c0' })
    const shown = rows('rail-chapters')
    expect(shown).toHaveLength(50)
    const actions = [...shown[1].querySelectorAll('.qv-chapter-rail__actions button')] as HTMLButtonElement[]
    expect(actions.map((b) => b.getAttribute('aria-label'))).toEqual(['Edit Chapter 2 details', 'Move chapter up', 'Move chapter down', 'Delete Chapter 2'])
    expect(actions.every((b) => b.type === 'button' && b.tabIndex === 0 && !b.classList.contains('v-btn'))).toBe(true)
    // What each row puts in the page, the list item's own parts included.
    expect(shown.every((r) => r.querySelectorAll('*').length <= 16)).toBe(true)
  })

  it('given the selection as a ref, a switch re-renders only the rows whose selection changes, not the rail', async () => {
    const chapters = Array.from({ length: 30 }, (_, i) => seg(`c${i}`, `Chapter ${i + 1}`))
    const frontMatter = [seg('f', 'Dedication', { kind: 'front-matter' })]
    const selectedId = ref<string | null>('c0')
    await rail({ chapters, frontMatter, selectedId })
    const active = () => [...document.querySelectorAll('.qv-chapter-rail__row.v-list-item--active')].map((r) => r.getAttribute('data-testid'))
    expect(active()).toEqual(['rail-row-c0'])
    updates.clear()
    selectedId.value = 'c5'
    await flushPromises()
    expect(active()).toEqual(['rail-row-c5'])
    expect([updates.get('ChapterRail') ?? 0, updates.get('ChapterRailRow')]).toEqual([0, 2])
    selectedId.value = 'f'
    await flushPromises()
    expect(active()).toEqual(['rail-row-f'])
  })

  it('read-only: only opening a segment; no front-matter header without pages', async () => {
    await rail({ readOnly: true, chapters: [seg('a', 'One'), seg('b', 'Two')], deleted: [seg('x', 'Old')] })
    expect(document.body.textContent).not.toContain('Front matter')
    for (const label of ['Delete One', 'Move chapter down', 'Edit One details', 'Add front matter']) expect(button(label)).toBeNull()
    for (const label of ['Chapter numbering', 'Split chapter at cursor', 'Add chapter']) expect(button(label)!.disabled).toBe(true)
    expect(rows('rail-chapters')[0].getAttribute('draggable')).toBe('false')
  })
})

describe('rail visibility', () => {
  it('open unless "qv-chapter-rail" holds "closed"; every change is written', async () => {
    const { useRailVisibility, CHAPTER_RAIL_KEY } = await import('./rail-visibility')
    localStorage.removeItem(CHAPTER_RAIL_KEY)
    expect(useRailVisibility().open.value).toBe(true)
    localStorage.setItem(CHAPTER_RAIL_KEY, 'closed')
    const rail = useRailVisibility()
    expect(rail.open.value).toBe(false)
    rail.toggle()
    await flushPromises()
    expect(localStorage.getItem(CHAPTER_RAIL_KEY)).toBe('open')
    rail.toggle()
    await flushPromises()
    expect(localStorage.getItem(CHAPTER_RAIL_KEY)).toBe('closed')
    localStorage.setItem(CHAPTER_RAIL_KEY, 'anything')
    expect(useRailVisibility().open.value).toBe(true)
  })
})

describe('chapter rail of a long story', () => {
  it('renders the rows near the top, not all of them, with spacers for the rest', async () => {
    const chapters = Array.from({ length: 5_000 }, (_, i) => seg(`c${i}`, `Scene ${i}`))
    await rail({ chapters, selectedId: 'c0' })
    const shown = rows('rail-chapters')
    expect(shown.length).toBeGreaterThan(10)
    expect(shown.length).toBeLessThan(200)
    expect(shown[0].getAttribute('data-testid')).toBe('rail-row-c0')
    // Numbering and the move buttons still count from the whole list.
    await wrapper!.setProps({ numberingFormat: 'Chapter ##: {title}' })
    expect(rows('rail-chapters')[1].querySelector('.v-list-item-title')!.textContent).toBe('Chapter 2: Scene 1')
    expect(button('Move chapter up')?.disabled).toBe(true)
  })
})
