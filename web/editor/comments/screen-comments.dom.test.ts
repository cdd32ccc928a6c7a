import { afterEach, describe, expect, it, vi } from 'vitest'
import { computed, nextTick, ref } from 'vue'
import { isSealedEnvelope } from '../../story-db/index'
import { forgetStoryKey, openSealedText, sealText, setStoryKey, type Comment } from '../../storage/index'
import type { EditorScreen } from '../screen/use-editor-screen'
import { useScreenComments, type CommentRequests } from './screen-comments'
import type { CommentEditor } from './use-comments'

const STORY = 'story-1'
afterEach(() => forgetStoryKey(STORY))

function fakeScreen() {
  const indicator = ref('idle')
  const screen = {
    indicator,
    workspaceUid: computed(() => 'me'),
    deviceStory: computed(() => false),
    account: { offline: computed(() => false) },
    story: ref<unknown>(null),
    loader: { currentContent: ref<unknown>(null), selectedSegmentId: ref<string | null>(null) },
    saveBarrier: async () => undefined,
  }
  return screen
}

function harness(stored: Comment[]) {
  const sent: { op: string; fields: unknown }[] = []
  const requests: CommentRequests = {
    listComments: async () => structuredClone(stored),
    createComment: async (_u, _s, c) => (sent.push({ op: 'create', fields: c }), { ...c, author_uid: 'me', resolved: false, replies: [], created_at: 5 }) as Comment,
    replyToComment: async (_u, _s, _id, body) => sent.push({ op: 'reply', fields: body }),
    setCommentResolved: async () => ({}),
    deleteComment: async () => ({}),
    resolveNames: async () => new Map(),
    dismissNewComments: async (uid, story) => void sent.push({ op: 'dismiss', fields: [uid, story] }),
  }
  const editor: CommentEditor = { getSelectionText: () => 'a grey sea', applyComment: () => {}, removeComment: () => {}, focusComment: () => {}, flush: () => {} }
  const screen = fakeScreen()
  const comments = useScreenComments(screen as unknown as EditorScreen, { storyId: STORY, selfUid: () => 'me', editor: () => editor, requests })
  const load = async (segmentId: string) => {
    screen.loader.selectedSegmentId.value = segmentId
    screen.loader.currentContent.value = { type: 'doc' }
    await nextTick()
  }
  return { comments, sent, screen, load }
}

describe('editor screen comments', () => {
  it('in a protected story the web API gets sealed quote, body and replies while the controller holds plain text', async () => {
    const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt'])
    setStoryKey(STORY, key)
    const stored = [
      { id: 't', segment_id: 'seg', author_uid: 'ann', body: await sealText('Too long?', key), quote: await sealText('the harbour', key), resolved: false, replies: [{ author_uid: 'me', body: await sealText('Cut it.', key), created_at: 2 }], created_at: 1 },
    ]
    const { comments, sent, load } = harness(stored)
    await load('seg')
    await vi.waitFor(() => expect(comments.comments.value).toHaveLength(1))
    const [t] = comments.comments.value
    expect([t.quote, t.body, t.replies[0].body]).toEqual(['the harbour', 'Too long?', 'Cut it.'])

    await comments.add('seg', { body: 'New comment' })
    await comments.reply('t', 'Agreed')
    const created = sent[0].fields as { body: unknown; quote: unknown }
    expect(isSealedEnvelope(created.body) && isSealedEnvelope(created.quote) && isSealedEnvelope(sent[1].fields)).toBe(true)
    expect([await openSealedText(created.quote as never, key), await openSealedText(created.body as never, key), await openSealedText(sent[1].fields as never, key)]).toEqual([
      'a grey sea',
      'New comment',
      'Agreed',
    ])
    expect(comments.comments.value.map((c) => [c.body, c.quote])).toEqual([['Too long?', 'the harbour'], ['New comment', 'a grey sea']])
  })

  it('an unprotected story sends plain texts; a chapter switch empties the list before the next one answers', async () => {
    const { comments, sent, load, screen } = harness([{ id: 't', segment_id: 'seg', author_uid: 'me', body: 'Plain', quote: '', resolved: false, replies: [], created_at: 1 }])
    await load('seg')
    await vi.waitFor(() => expect(comments.comments.value).toHaveLength(1))
    await comments.add('seg', { body: 'New comment' })
    expect(sent[0].fields).toEqual({ id: expect.any(String), segment_id: 'seg', body: 'New comment', quote: 'a grey sea' })
    screen.loader.currentContent.value = null
    expect(comments.comments.value).toEqual([])
  })

  it("the writer's new-comment notifications of the story are dismissed once, when it has opened", async () => {
    const { sent, screen } = harness([])
    expect(sent).toEqual([])
    screen.story.value = { id: STORY }
    await nextTick()
    screen.story.value = { id: STORY, title: 'again' }
    await nextTick()
    expect(sent).toEqual([{ op: 'dismiss', fields: ['me', STORY] }])
  })

  it('a chapter save that failed makes adding a comment show "error"', async () => {
    const { comments, screen, load } = harness([])
    await load('seg')
    screen.saveBarrier = async () => {
      screen.indicator.value = 'error'
    }
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    await comments.add('seg', { body: 'New comment' })
    expect(screen.indicator.value).toBe('error')
    expect(comments.comments.value).toEqual([])
  })
})
