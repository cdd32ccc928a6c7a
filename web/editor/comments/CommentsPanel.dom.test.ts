import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createVuetify } from 'vuetify'
import { useUserState } from '../../shell/index'
import type { Comment } from '../../storage/index'
import CommentsPanel from './CommentsPanel.vue'

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

const thread = (id: string, created_at: number, over: Partial<Comment> = {}): Comment => ({
  id,
  segment_id: 's',
  author_uid: 'me',
  body: `Body ${id}`,
  quote: '',
  resolved: false,
  replies: [],
  created_at,
  ...over,
})

async function panel(props: Record<string, unknown>) {
  const pinia = createPinia()
  setActivePinia(pinia)
  useUserState().uid = 'me'
  wrapper = mount(CommentsPanel, { props, attachTo: document.body, global: { plugins: [createVuetify(), pinia], stubs: { transition: false } } })
  await flushPromises()
  return wrapper
}
const cards = () => [...document.querySelectorAll<HTMLElement>('[data-comment-thread]')]
const cardTexts = () => cards().map((c) => c.querySelector('.qv-comments__body')!.textContent)

describe('comments panel', () => {
  it('without threads: the header and the hint', async () => {
    await panel({ comments: [] })
    expect(document.body.textContent).toContain('Comments')
    expect(document.body.textContent).toContain('Select text in the editor, then use the toolbar’s comment button, to annotate this chapter.')
  })

  it('unresolved threads first, newest first; quote in curly quotes; names "You", looked-up or the uid; replies "name: body"', async () => {
    await panel({
      comments: [
        thread('old', 1, { quote: 'the grey sea', author_uid: 'ann' }),
        thread('done', 9, { resolved: true }),
        thread('new', 5, { author_uid: 'x9', replies: [{ author_uid: 'me', body: 'Fixed.', created_at: 6 }, { author_uid: 'ann', body: 'Thanks', created_at: 7 }] }),
      ],
      names: { ann: 'Ann Reader' },
      activeId: 'old',
    })
    expect(cardTexts()).toEqual(['Body new', 'Body old', 'Body done'])
    const [newest, old, done] = cards()
    expect(old.querySelector('.qv-comments__quote')!.textContent).toBe('“the grey sea”')
    expect(newest.querySelector('.qv-comments__quote')).toBeNull()
    expect([newest, old].map((c) => c.querySelector('.qv-comments__author')!.textContent)).toEqual(['x9', 'Ann Reader'])
    expect([...newest.querySelectorAll('.qv-comments__reply')].map((r) => r.textContent)).toEqual(['You: Fixed.', 'Ann Reader: Thanks'])
    expect(old.classList.contains('qv-comments__card--active')).toBe(true)
    expect(done.classList.contains('qv-comments__card--resolved')).toBe(true)
    expect([newest, done].map((c) => c.querySelector('button')!.textContent!.trim())).toEqual(['Resolve', 'Resolved'])
  })

  it('a card click selects; the actions row does not; reply sends trimmed text on Enter and never blanks; resolve and delete emit', async () => {
    await panel({ comments: [thread('t', 1)] })
    const card = cards()[0]
    card.click()
    const input = card.querySelector('input')!
    for (const text of ['   ', '  Good point  ']) {
      input.value = text
      input.dispatchEvent(new Event('input'))
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
      await flushPromises()
    }
    expect(input.value).toBe('')
    const buttons = card.querySelectorAll('button')
    buttons[0].click()
    ;(card.querySelector('button[aria-label="Delete comment"]') as HTMLElement).click()
    expect(wrapper!.emitted('select')).toEqual([['t']])
    expect(wrapper!.emitted('reply')).toEqual([['t', 'Good point']])
    expect(wrapper!.emitted('resolve')).toEqual([['t', true]])
    expect(wrapper!.emitted('remove')).toEqual([['t']])
  })

  it('without resolve and delete rights the buttons are absent; a custom hint shows', async () => {
    await panel({ comments: [thread('t', 1)], canResolve: false, canRemove: false })
    expect(cards()[0].querySelectorAll('button')).toHaveLength(0)
    await wrapper!.setProps({ comments: [], emptyHint: 'No comments yet.' })
    expect(document.body.textContent).toContain('No comments yet.')
  })
})
