import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createVuetify } from 'vuetify'
import { FACTS_MAX } from '../../story-db/index'
import type { Segment } from '../../storage/index'
import ChapterDetailsDialog from './ChapterDetailsDialog.vue'
import ChapterNumberingDialog from './ChapterNumberingDialog.vue'

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

async function show(component: unknown, props: Record<string, unknown>) {
  const options = { props: { modelValue: true, ...props }, attachTo: document.body, global: { plugins: [createVuetify()], stubs: { transition: false } } }
  wrapper = mount(component as never, options as never)
  await flushPromises()
  return wrapper
}

const card = () => document.querySelector('.v-overlay--active .v-card') as HTMLElement
const byLabel = (label: string) => [...card().querySelectorAll(`input[aria-label="${label}"]`)] as HTMLInputElement[]
const buttonNamed = (text: string) => [...card().querySelectorAll('button')].find((b) => b.textContent?.trim() === text || b.getAttribute('aria-label') === text) as HTMLButtonElement
async function fill(input: HTMLInputElement, value: string) {
  input.value = value
  input.dispatchEvent(new Event('input', { bubbles: true }))
  await flushPromises()
}

const segment = (extra: Partial<Segment> = {}) => ({ id: 's', kind: 'chapter', title: 'Storm', word_count: 0, created_at: 0, updated_at: 0, ...extra }) as Segment

describe('chapter details dialog', () => {
  it('opens with the chapter\'s values and saves trimmed facts in order, blank rows dropped, the last value of a repeated key', async () => {
    await show(ChapterDetailsDialog, { segment: segment({ meta: { PoV: 'Ana' }, color: 'sky' }) })
    expect(card().querySelector('.v-card-title')!.textContent?.trim()).toBe('Storm')
    expect(byLabel('Chapter title (details)')[0].value).toBe('Storm')
    expect(buttonNamed('Sky').getAttribute('aria-pressed')).toBe('true')
    await fill(byLabel('Chapter title (details)')[0], '  Night Storm ')
    buttonNamed('Add fact').click()
    buttonNamed('Add fact').click()
    await flushPromises()
    const [, k2, k3] = byLabel('Fact name')
    const [, v2, v3] = byLabel('Fact value')
    await fill(k2, ' Day ')
    await fill(v2, '   ')
    await fill(k3, 'PoV')
    await fill(v3, ' Ben ')
    buttonNamed('Rose').click()
    await flushPromises()
    buttonNamed('Save').click()
    expect(wrapper!.emitted('save')).toEqual([[{ title: 'Night Storm', meta: { PoV: 'Ben' }, color: 'rose' }]])
    expect(wrapper!.emitted('update:modelValue')).toEqual([[false]])
  })

  it('without facts one empty row; "Add fact" stops at the limit; "None" clears the colour; Cancel saves nothing', async () => {
    await show(ChapterDetailsDialog, { segment: segment({ title: '', color: 'gold' }) })
    expect(card().querySelector('.v-card-title')!.textContent?.trim()).toBe('Chapter details')
    expect(byLabel('Fact name')).toHaveLength(1)
    for (let i = 0; i < FACTS_MAX + 2; i++) {
      buttonNamed('Add fact').click()
      await flushPromises()
    }
    expect(byLabel('Fact name')).toHaveLength(FACTS_MAX)
    expect(buttonNamed('Add fact').disabled).toBe(true)
    buttonNamed('Remove fact').click()
    await flushPromises()
    expect(byLabel('Fact name')).toHaveLength(FACTS_MAX - 1)
    buttonNamed('None').click()
    buttonNamed('Cancel').click()
    expect(wrapper!.emitted('save')).toBeUndefined()
    await wrapper!.setProps({ modelValue: false })
    await wrapper!.setProps({ modelValue: true })
    await flushPromises()
    expect(byLabel('Fact name')).toHaveLength(1)
    buttonNamed('None').click()
    buttonNamed('Save').click()
    expect(wrapper!.emitted('save')).toEqual([[{ title: '', meta: {}, color: null }]])
  })
})

describe('chapter numbering dialog', () => {
  const preview = () => card().querySelector('[data-testid="numbering-preview"]')!.textContent?.trim()
  const format = () => card().querySelector('input') as HTMLInputElement
  const checkbox = () => card().querySelector('input[type="checkbox"]') as HTMLInputElement | null

  it('previews the draft and offers to clean the titles that carry it', async () => {
    await show(ChapterNumberingDialog, { format: null, sampleTitle: '', titles: ['Chapter 1: The Letter', 'Storm'] })
    expect(format().value).toBe('')
    expect(preview()).toBe('Preview: The Letter')
    expect(checkbox()).toBeNull()
    await fill(format(), 'Chapter ##')
    expect(preview()).toBe('Preview: Chapter 2')
    expect(card().textContent).toContain('Clean 1 title that already carries this numbering (imported chapters)')
    expect(checkbox()!.checked).toBe(true)
    await fill(format(), 'Chapter ##: {title}')
    expect(preview()).toBe('Preview: Chapter 2: The Letter')
    buttonNamed('Save').click()
    expect(wrapper!.emitted('save')).toEqual([['Chapter ##: {title}', true]])
  })

  it.each([
    ['"No numbering"', 'Chapter ##', 'No numbering', [null, false]],
    ['a blank format saved', '   ', 'Save', [null, false]],
    ['the clean choice off', 'Chapter ##', 'Save', ['Chapter ##', false]],
  ])('%s', async (_name, draft, button, saved) => {
    await show(ChapterNumberingDialog, { format: 'Part ##', sampleTitle: 'Storm', titles: ['Chapter 1'] })
    expect(format().value).toBe('Part ##')
    await fill(format(), draft)
    if (_name === 'the clean choice off') {
      checkbox()!.click()
      await flushPromises()
    }
    buttonNamed(button).click()
    expect(wrapper!.emitted('save')).toEqual([saved])
  })
})
