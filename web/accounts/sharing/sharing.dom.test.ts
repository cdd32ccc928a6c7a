import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h, nextTick, reactive, type Component } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { settle, widgetMount } from '../../shell/testing/widgets'
import { useUserState } from '../../shell/index'
import type { Story } from '../../storage/index'

const api = vi.hoisted(() => ({
  updateSharing: vi.fn(),
  listSharedStories: vi.fn(),
  fetchSharedStory: vi.fn(),
  fetchSharedChapterPack: vi.fn(),
  listSharedComments: vi.fn(),
  createSharedComment: vi.fn(),
  replySharedComment: vi.fn(),
  fetchProfile: vi.fn(),
  readerChapterDoc: vi.fn(),
  dismissFeedbackRequests: vi.fn(),
  selection: { text: '' },
}))
vi.mock('./share-requests', async (original) => ({ ...(await original<typeof import('./share-requests')>()), ...api }))
vi.mock('../requests', async (original) => ({ ...(await original<typeof import('../requests')>()), fetchProfile: api.fetchProfile }))
vi.mock('./reader-doc', () => ({ readerChapterDoc: api.readerChapterDoc }))
vi.mock('./feedback-dismissal', async (original) => ({ ...(await original<typeof import('./feedback-dismissal')>()), dismissFeedbackRequests: api.dismissFeedbackRequests }))
// The editor's own components are tested with the editor; here they stand in.
vi.mock('../../editor/index', async () => {
  const { defineComponent, h } = await import('vue')
  return {
    ProseMirror: defineComponent({
      props: ['content', 'editable', 'toolbar', 'pageSize', 'paragraphStyle'],
      setup: (props, { expose }) => {
        expose({ getSelectionText: () => api.selection.text })
        return () => h('div', { 'data-testid': 'reader-sheet', 'data-editable': String(props.editable) }, JSON.stringify(props.content))
      },
    }),
    CommentsPanel: defineComponent({
      props: ['comments', 'activeId', 'names', 'canResolve', 'canRemove', 'emptyHint'],
      setup: (props) => () =>
        h('section', { 'data-testid': 'panel' }, [
          props.comments.length === 0 ? props.emptyHint : props.comments.map((c: { body: string; replies: { body: string }[] }) => [c.body, ...c.replies.map((r) => r.body)].join(' / ')).join(' | '),
          ` active=${props.activeId} names=${JSON.stringify(props.names)} resolve=${props.canResolve} remove=${props.canRemove}`,
        ]),
    }),
  }
})

import { setShareWebAddress } from './share-link'
import { storeShareState } from './share-state'
import { isFeedbackRequestFor } from './feedback-dismissal'
import type { ShareState } from './share-requests'
import StoryShareDialog from './StoryShareDialog.vue'
import SharedWithMeScreen from './SharedWithMeScreen.vue'
import SharedReaderScreen from './SharedReaderScreen.vue'

let wrapper: VueWrapper | null = null
beforeEach(() => {
  setActivePinia(createPinia())
  for (const fn of Object.values(api)) if (typeof fn === 'function') fn.mockReset()
  api.selection.text = ''
  setShareWebAddress('https://quorvel.example')
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

const text = () => (document.body.textContent ?? '').replace(/\s+/g, ' ')
const buttons = (label: string) => [...document.querySelectorAll('button')].filter((b) => b.textContent?.trim() === label) as HTMLButtonElement[]
const button = (label: string) => buttons(label)[0]
async function click(label: string) {
  button(label).click()
  await settle()
}

function story(extra: Partial<Story> = {}): Story {
  return {
    id: 'story-1', owner_uid: 'owner', title: 'Lighthouse', status: 'drafting', segment_order: [], target_wordcount: 0, chapter_numbering: null,
    book_meta: null, created_at: 1, updated_at: 1, encryption: null, shared_uids: [], share_token: null, ...extra,
  }
}

/** The dialog in a host that stores each answer in its story record, as the editor screen does. */
async function showDialog(record: Story): Promise<{ changed: unknown[][]; record: Story }> {
  const changed: unknown[][] = []
  const held = reactive(record) as Story
  const host = defineComponent({
    setup: () => () =>
      h(StoryShareDialog, {
        modelValue: true,
        story: held,
        uid: 'owner',
        onChanged: (state: ShareState) => {
          changed.push([state])
          void storeShareState(held, state)
        },
      }),
  })
  wrapper = mount(host, widgetMount())
  await settle()
  return { changed, record: held }
}

async function withRouter(component: Component, at: string) {
  const stub = defineComponent({ render: () => h('div', 'elsewhere') })
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/shared', component: stub },
      { path: '/shared/:storyid', component: stub },
    ],
  })
  await router.push(at)
  const options = widgetMount()
  wrapper = mount(component, { ...options, global: { ...options.global, plugins: [...options.global.plugins, router] } })
  await settle()
  return router
}

describe('StoryShareDialog', () => {
  it('a protected story: only the encrypted-story text, and no request at all', async () => {
    await showDialog(story({ encryption: { mode: 'password' } }))
    expect(text()).toContain(
      "This story is encrypted — readers could never decrypt it, since its password never leaves your devices. Remove the story's protection first if you want to share it.",
    )
    expect(text()).not.toContain('Friends')
    expect(api.fetchProfile).not.toHaveBeenCalled()
    expect(api.updateSharing).not.toHaveBeenCalled()
    expect(buttons('Done')).toHaveLength(1)
  })

  it('lists friends in profile order ("Unknown writer" when a profile cannot be read); Share and Remove send one change at a time', async () => {
    api.fetchProfile.mockImplementation(async (uid: string) => {
      if (uid === 'owner') return { friends: ['f-ann', 'f-gone', 'f-bo'] }
      if (uid === 'f-gone') throw new Error('404')
      return { display_name: uid === 'f-ann' ? 'Ann' : 'Bo' }
    })
    let answer!: (v: unknown) => void
    api.updateSharing.mockImplementation(() => new Promise((ok) => (answer = ok)))
    const record = story({ shared_uids: ['f-bo'] })
    const { changed } = await showDialog(record)
    expect(text()).toContain(
      "Invited readers can read every chapter and leave comments. They see only their own comment threads — never your notes or other readers' comments.",
    )
    const rows = [...document.querySelectorAll('[data-testid="share-friends"] .v-list-item')].map((r) => r.textContent?.replace(/\s+/g, ' ').trim())
    expect(rows).toEqual(['AnnShare', 'Unknown writerShare', 'BoRemove'])
    buttons('Share')[0].click()
    await settle()
    expect(api.updateSharing).toHaveBeenCalledWith('owner', 'story-1', { add_uid: 'f-ann' })
    for (const b of [...buttons('Share'), ...buttons('Remove'), ...buttons('Create share link')]) expect(b.disabled).toBe(true)
    buttons('Share')[1].click()
    await settle()
    expect(api.updateSharing).toHaveBeenCalledTimes(1)
    answer({ shared_uids: ['f-bo', 'f-ann'], share_token: null })
    await settle()
    expect(changed).toEqual([[{ shared_uids: ['f-bo', 'f-ann'], share_token: null }]])
    const after = [...document.querySelectorAll('[data-testid="share-friends"] .v-list-item')].map((r) => r.textContent?.replace(/\s+/g, ' ').trim())
    expect(after).toEqual(['AnnRemove', 'Unknown writerShare', 'BoRemove'])
    api.updateSharing.mockRejectedValueOnce(new Error('500'))
    buttons('Remove')[1].click()
    await settle()
    expect(api.updateSharing).toHaveBeenLastCalledWith('owner', 'story-1', { remove_uid: 'f-bo' })
    expect(text()).toContain("That didn't go through — try again.")
  })

  it('no friends, and a friends list that cannot be loaded', async () => {
    api.fetchProfile.mockResolvedValueOnce({})
    await showDialog(story())
    expect(text()).toContain('No friends yet — add some from Find Friends to share directly.')
    wrapper!.unmount()
    document.body.innerHTML = ''
    api.fetchProfile.mockRejectedValueOnce(new Error('offline'))
    await showDialog(story())
    expect(text()).toContain("Couldn't load your friends list.")
  })

  it('the link: created, shown from the configured address, copied ("Copied" for 2 s), rotated and turned off', async () => {
    api.fetchProfile.mockResolvedValue({ friends: [] })
    const record = story()
    const { changed } = await showDialog(record)
    expect(text()).toContain('Anyone signed in with this link can read and comment. Rotating or turning it off cuts old links immediately.')
    api.updateSharing.mockResolvedValueOnce({ shared_uids: [], share_token: 'tok-1' })
    await click('Create share link')
    expect(api.updateSharing).toHaveBeenLastCalledWith('owner', 'story-1', { link: 'enable' })
    expect(changed.at(-1)).toEqual([{ shared_uids: [], share_token: 'tok-1' }])

    wrapper!.unmount()
    document.body.innerHTML = ''
    const writeText = vi.fn().mockResolvedValue(undefined)
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    const linked = await showDialog(story({ share_token: 'tok-1' }))
    const field = document.querySelector('[data-testid="share-link"] input') as HTMLInputElement
    expect(field.value).toBe('https://quorvel.example/shared/story-1?t=tok-1')
    expect(field.readOnly).toBe(true)
    expect(buttons('Create share link')).toHaveLength(0)
    vi.useFakeTimers()
    button('Copy').click()
    await vi.advanceTimersByTimeAsync(0)
    expect(writeText).toHaveBeenCalledWith('https://quorvel.example/shared/story-1?t=tok-1')
    expect(button('Copied')).toBeDefined()
    await vi.advanceTimersByTimeAsync(1999)
    expect(button('Copied')).toBeDefined()
    await vi.advanceTimersByTimeAsync(1)
    await nextTick()
    expect(button('Copy')).toBeDefined()
    vi.useRealTimers()
    writeText.mockRejectedValueOnce(new Error('denied'))
    await click('Copy')
    expect(text()).toContain("Couldn't copy — select the link text manually.")
    api.updateSharing.mockResolvedValueOnce({ shared_uids: [], share_token: 'tok-2' })
    await click('Rotate')
    expect(field.value).toBe('https://quorvel.example/shared/story-1?t=tok-2')
    api.updateSharing.mockResolvedValueOnce({ shared_uids: [], share_token: null })
    await click('Turn off')
    expect(api.updateSharing.mock.calls.slice(-2).map((c) => c[2])).toEqual([{ link: 'rotate' }, { link: 'disable' }])
    expect(linked.record.share_token).toBeNull()
    expect(buttons('Create share link')).toHaveLength(1)
    expect(document.querySelector('[data-testid="share-link"]')).toBeNull()
  })

  it('the desktop app built without a web address shows no link it could not open', async () => {
    setShareWebAddress('')
    window.__QV_HOST__ = { invoke: async () => null }
    try {
      api.fetchProfile.mockResolvedValue({ friends: [] })
      await showDialog(story({ share_token: 'tok-1' }))
      expect(document.querySelector('[data-testid="share-link"]')).toBeNull()
      expect(text()).toContain('This build has no web address for share links.')
      expect(button('Copy').disabled).toBe(true)
    } finally {
      delete window.__QV_HOST__
    }
  })

  it('a browser build without a web address gives links at the page\'s own origin', async () => {
    setShareWebAddress('')
    api.fetchProfile.mockResolvedValue({ friends: [] })
    await showDialog(story({ share_token: 'tok-1' }))
    const field = document.querySelector('[data-testid="share-link"] input') as HTMLInputElement
    expect(field.value).toBe(`${location.origin}/shared/story-1?t=tok-1`)
    expect(location.origin).toMatch(/^https?:\/\//)
    expect(button('Copy').disabled).toBe(false)
  })
})

describe('Shared with Me', () => {
  it('rows lead to the reader without a token; empty and failed lists have their texts', async () => {
    api.listSharedStories.mockResolvedValueOnce([
      { id: 's-1', title: 'Lighthouse', owner_name: 'Ann' },
      { id: 's-2', title: '', owner_name: 'Bo' },
    ])
    await withRouter(SharedWithMeScreen, '/shared')
    expect(document.title).toBe('Shared with Me — Quorvel')
    expect(text()).toContain('Shared with Me')
    expect(text()).toContain('Lighthouseby Ann')
    expect(text()).toContain('Untitled Storyby Bo')
    const links = [...document.querySelectorAll('a')].map((a) => a.getAttribute('href'))
    expect(links).toEqual(['/shared/s-1', '/shared/s-2'])

    for (const [answer, shown] of [
      [() => Promise.resolve([]), 'No one has shared a story with you yet. When a friend invites you to read theirs, it shows up here.'],
      [() => Promise.reject(new Error('503')), "Couldn't load shared stories — try again in a moment."],
    ] as const) {
      wrapper!.unmount()
      document.body.innerHTML = ''
      api.listSharedStories.mockImplementationOnce(answer)
      await withRouter(SharedWithMeScreen, '/shared')
      expect(text()).toContain(shown)
    }
  })
})

describe('the shared reader', () => {
  const shared = {
    title: 'Lighthouse', owner_uid: 'owner', owner_name: 'Ann', page_size: null, paragraph_style: null,
    segments: [{ id: 'g-1', title: 'Arrival', word_count: 1234 }, { id: 'g-2', title: 'Storm' }],
  }

  it('a story not shared with the reader: the not-shared text and the way back', async () => {
    api.fetchSharedStory.mockRejectedValueOnce(new Error('404'))
    await withRouter(SharedReaderScreen, '/shared/s-1?t=old')
    expect(text()).toContain("This story isn't shared with you — the share may have been revoked, or the link changed. Back to Shared with Me")
    expect(document.querySelector('a')?.getAttribute('href')).toBe('/shared')
    expect(api.fetchSharedChapterPack).not.toHaveBeenCalled()
  })

  it('opened from a link: the token on every request; header, chapters, read-only chapter, own threads; a note with an empty quote', async () => {
    useUserState().uid = 'reader'
    api.fetchSharedStory.mockResolvedValueOnce(shared)
    api.fetchSharedChapterPack.mockResolvedValue({ content: { pack: true } })
    api.listSharedComments.mockResolvedValue([{ id: 'c-0', segment_id: 'g-1', author_uid: 'reader', body: 'Earlier thought', quote: '', resolved: false, replies: [], created_at: 1 }])
    api.readerChapterDoc.mockResolvedValue({ type: 'doc', content: [{ type: 'paragraph' }] })
    api.createSharedComment.mockImplementation(async (_s: string, c: Record<string, unknown>) => ({ ...c, author_uid: 'reader', resolved: false, replies: [], created_at: 2 }))
    api.replySharedComment.mockResolvedValue(undefined)
    await withRouter(SharedReaderScreen, '/shared/s-1?t=tok')
    expect(api.fetchSharedStory).toHaveBeenCalledWith('s-1', 'tok')
    expect(api.fetchSharedChapterPack).toHaveBeenCalledWith('s-1', 'g-1', 'tok')
    expect(api.listSharedComments).toHaveBeenCalledWith('s-1', 'g-1', 'tok')
    expect(api.readerChapterDoc).toHaveBeenCalledWith({ pack: true }, ['c-0'])
    expect(api.dismissFeedbackRequests).toHaveBeenCalledWith('reader', 's-1')
    const test = isFeedbackRequestFor('s-1')
    expect([test({ type: 'request-feedback', story_id: 's-1' }), test({ type: 'request-feedback', story_id: 's-2' }), test({ type: 'new-comment', story_id: 's-1' })]).toEqual([true, false, false])

    expect(text()).toContain('Lighthouse by Ann — shared for feedback')
    expect(document.querySelector('[aria-label="Back to Shared with Me"]')).not.toBeNull()
    expect(text()).toContain('Chapters')
    expect(text()).toContain(`Arrival${(1234).toLocaleString()} words`)
    expect(text()).toContain('Storm0 words')
    expect(document.querySelector('[data-testid="reader-sheet"]')?.getAttribute('data-editable')).toBe('false')
    expect(text()).toContain('Earlier thought')
    expect(text()).toContain('names={"owner":"Ann"} resolve=false remove=false')

    await click('Add note')
    expect(text()).toContain('Note on this chapter')
    const area = document.querySelector('textarea') as HTMLTextAreaElement
    expect(button('Send').disabled).toBe(true)
    area.value = '   '
    area.dispatchEvent(new Event('input'))
    await settle()
    expect(button('Send').disabled).toBe(true)
    area.value = '  The opening drags.  '
    area.dispatchEvent(new Event('input'))
    await settle()
    await click('Send')
    const [sid, comment, tok] = api.createSharedComment.mock.calls[0]
    expect([sid, tok, comment.segment_id, comment.body, comment.quote]).toEqual(['s-1', 'tok', 'g-1', 'The opening drags.', ''])
    expect(comment.id).toMatch(/^[0-9a-f-]{36}$/)
    expect(text()).toContain(`Earlier thought | The opening drags. active=${comment.id}`)
  })

  it('a comment on selected text carries the quote; a failed send keeps the text and says so', async () => {
    api.fetchSharedStory.mockResolvedValueOnce(shared)
    api.fetchSharedChapterPack.mockResolvedValue({ content: {} })
    api.listSharedComments.mockResolvedValue([])
    api.readerChapterDoc.mockResolvedValue({ type: 'doc', content: [] })
    await withRouter(SharedReaderScreen, '/shared/s-1')
    expect(api.fetchSharedStory).toHaveBeenCalledWith('s-1', undefined)
    expect(text()).toContain('Use “Add note” — or select text and “Comment” — to leave feedback on this chapter.')
    api.selection.text = 'the keeper slept'
    await click('Add note')
    expect(text()).toContain('Comment on selection')
    expect(text()).toContain('“the keeper slept”')
    const area = document.querySelector('textarea') as HTMLTextAreaElement
    area.value = 'Lovely line'
    area.dispatchEvent(new Event('input'))
    await settle()
    api.createSharedComment.mockRejectedValueOnce(new Error('500'))
    await click('Send')
    expect(text()).toContain("Couldn't send the comment — try again.")
    expect(area.value).toBe('Lovely line')
    expect(api.createSharedComment.mock.calls[0][1].quote).toBe('the keeper slept')
  })

  it('a chapter that cannot be loaded says so; a story without chapters shows its header and empty columns', async () => {
    api.fetchSharedStory.mockResolvedValueOnce(shared)
    api.fetchSharedChapterPack.mockResolvedValue({ content: {} })
    api.listSharedComments.mockResolvedValue([])
    api.readerChapterDoc.mockRejectedValue(new Error('Invalid segment content'))
    await withRouter(SharedReaderScreen, '/shared/s-1')
    expect(text()).toContain('Could not load this chapter.')
    expect(button('Add note').disabled).toBe(true)
    wrapper!.unmount()
    document.body.innerHTML = ''
    api.fetchSharedStory.mockResolvedValueOnce({ ...shared, title: '', segments: [] })
    await withRouter(SharedReaderScreen, '/shared/s-2')
    expect(text()).toContain('Untitled Story by Ann — shared for feedback')
    expect(text()).toContain('Chapters')
    expect(api.fetchSharedChapterPack).toHaveBeenCalledTimes(1)
  })
})
