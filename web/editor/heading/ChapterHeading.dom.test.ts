import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createVuetify } from 'vuetify'
import { chapterHeadingParts } from '../../story-db/index'
import ChapterHeading from './ChapterHeading.vue'

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

async function heading(props: Record<string, unknown>) {
  wrapper = mount(ChapterHeading, { props: { modelValue: 'Home', ...props }, attachTo: document.body, global: { plugins: [createVuetify()], stubs: { transition: false } } })
  await flushPromises()
  return wrapper
}
const fixed = () => [...document.querySelectorAll('.qv-chapter-heading__fixed')].map((e) => e.textContent)
const title = () => document.querySelector('input[aria-label="Chapter title"]') as HTMLInputElement | null

describe('chapter heading', () => {
  it.each([
    ['no numbering: the title alone, centred', null, [], true, false],
    ['"Chapter ##": the number alone, no title field', chapterHeadingParts('Chapter ##', 4), ['Chapter 4'], false, true],
    ['"##. {title}": the number, then the title, left-aligned', chapterHeadingParts('##. {title}', 4), ['4. '], true, true],
    ['"Part ## ({title})": the title sized between the fixed texts', chapterHeadingParts('Part ## ({title})', 2), ['Part 2 (', ')'], true, true],
  ])('%s', async (_name, parts, texts, hasTitle, numbered) => {
    await heading({ headingParts: parts })
    expect(fixed()).toEqual(texts)
    expect(title() !== null).toBe(hasTitle)
    expect(document.querySelector('.qv-chapter-heading')!.classList.contains('qv-chapter-heading--numbered')).toBe(numbered)
    if (hasTitle) expect(title()!.hasAttribute('size')).toBe(texts.length === 2)
  })

  it('typing updates the draft; Enter and a change ask to save', async () => {
    await heading({})
    title()!.value = 'Harbour'
    title()!.dispatchEvent(new Event('input'))
    title()!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    title()!.dispatchEvent(new Event('change'))
    expect(wrapper!.emitted('update:modelValue')).toEqual([['Harbour']])
    expect(wrapper!.emitted('save')).toHaveLength(2)
  })

  it('offers the twelve fields only on a front-matter page that is not read-only', async () => {
    await heading({ isFrontMatter: false })
    expect(document.body.textContent).not.toContain('Insert field')
    await wrapper!.setProps({ isFrontMatter: true, readOnly: true })
    expect(document.body.textContent).not.toContain('Insert field')
    expect(title()!.readOnly).toBe(true)
    await wrapper!.setProps({ readOnly: false })
    ;([...document.querySelectorAll('button')].find((b) => b.textContent?.includes('Insert field')) as HTMLButtonElement).click()
    await flushPromises()
    const entries = [...document.querySelectorAll('.v-overlay--active .v-list-item')] as HTMLElement[]
    expect(entries.map((e) => e.textContent?.trim())).toEqual([
      'Story title', 'Author', 'Address', 'Phone', 'Email', 'Genre', 'Copyright year', 'ISBN',
      'Word count (exact)', 'Word count (nearest 100)', 'Word count (nearest 500)', 'Word count (nearest 1,000)',
    ])
    entries[1].click()
    entries[11].click()
    expect(wrapper!.emitted('insertField')).toEqual([['author', null], ['word_count', '1000']])
  })
})
