import { describe, expect, it, vi } from 'vitest'
import type { Comment } from '../../storage/index'
import { commentAuthors, useComments, type CommentEditor, type CommentOps, type CommentsOptions } from './use-comments'

const thread = (id: string, over: Partial<Comment> = {}): Comment => ({
  id,
  segment_id: 'seg',
  author_uid: 'me',
  body: 'b',
  quote: 'q',
  resolved: false,
  replies: [],
  created_at: 1,
  ...over,
})

/** A controller over a recording editor and ops; `log` holds every call in order. */
function setup(over: { selection?: string; ops?: Partial<CommentOps>; settle?: () => Promise<void>; self?: string | null } = {}) {
  const log: string[] = []
  const editor: CommentEditor = {
    getSelectionText: () => over.selection ?? 'the quoted words',
    applyComment: (id) => log.push(`apply ${id}`),
    removeComment: (id) => log.push(`unmark ${id}`),
    focusComment: (id) => log.push(`focus ${id}`),
    flush: () => log.push('flush'),
  }
  const states: string[] = []
  const ops: CommentOps = {
    create: async (id, segmentId, body, quote) => (log.push(`create ${id} ${segmentId} ${body} / ${quote}`), thread(id, { body, quote, segment_id: segmentId })),
    reply: async (id, text) => log.push(`reply ${id} ${text}`),
    setResolved: async (id, value) => log.push(`resolved ${id} ${value}`),
    remove: async (id) => log.push(`delete ${id}`),
    resolveNames: async (uids) => new Map(uids.map((u) => [u, `Name of ${u}`])),
    ...over.ops,
  }
  const options: CommentsOptions = {
    selfUid: () => (over.self === undefined ? 'me' : over.self),
    editor: () => editor,
    settleContentSave: over.settle ?? (async () => void log.push('saved')),
    onSaveState: (s) => states.push(s),
    ops,
    newId: () => 'c1',
    now: () => 99,
  }
  return { c: useComments(options), log, states }
}

describe('comments controller', () => {
  it('adds a thread: created on the web API, then marked and saved, then listed, shown and active', async () => {
    const { c, log, states } = setup()
    await c.add('seg', { body: 'New comment' })
    expect(log).toEqual(['create c1 seg New comment / the quoted words', 'apply c1', 'flush', 'saved'])
    expect(c.comments.value.map((t) => [t.body, t.quote])).toEqual([['New comment', 'the quoted words']])
    expect([c.showComments.value, c.activeCommentId.value]).toEqual([true, 'c1'])
    expect(states).toEqual(['saving', 'saved'])
  })

  it.each([
    ['an empty selection', { selection: '' }, []],
    ['no signed-in writer', { self: null }, []],
  ])('adding with %s does nothing and calls nothing', async (_name, over, states) => {
    const { c, log, states: seen } = setup(over)
    await c.add('seg', { body: 'New comment' })
    expect([log, seen, c.comments.value]).toEqual([[], states, []])
  })

  it('a failed create leaves the text unmarked and shows "error"; a failed chapter save shows "error" too', async () => {
    const failed = setup({ ops: { create: () => Promise.reject(new Error('409')) } })
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    await failed.c.add('seg', { body: 'New comment' })
    expect([failed.log, failed.states, failed.c.comments.value]).toEqual([[], ['saving', 'error'], []])
    const unsaved = setup({ settle: () => Promise.reject(new Error('save failed')) })
    await unsaved.c.add('seg', { body: 'New comment' })
    expect(unsaved.states).toEqual(['saving', 'error'])
    expect(unsaved.c.showComments.value).toBe(false)
  })

  it('replies are appended as the own writer once the web API took them; a failed reply adds nothing', async () => {
    const { c } = setup()
    c.setComments([thread('t')])
    await c.reply('t', 'Agreed.')
    expect(c.comments.value[0].replies).toEqual([{ author_uid: 'me', body: 'Agreed.', created_at: 99 }])
    const failing = setup({ ops: { reply: () => Promise.reject(new Error('offline')) } })
    failing.c.setComments([thread('t')])
    await failing.c.reply('t', 'Lost?')
    expect(failing.c.comments.value[0].replies).toEqual([])
  })

  it('resolve sets the flag at once and puts it back when the web API refuses', async () => {
    let fail: (e: Error) => void = () => undefined
    const { c } = setup({ ops: { setResolved: () => new Promise((_r, reject) => (fail = reject)) } })
    c.setComments([thread('t')])
    const done = c.setResolved('t', true)
    expect(c.comments.value[0].resolved).toBe(true)
    fail(new Error('500'))
    await done
    expect(c.comments.value[0].resolved).toBe(false)
  })

  it('remove takes the mark away and saves the chapter before deleting; a failed save keeps the thread', async () => {
    const { c, log } = setup()
    c.setComments([thread('t'), thread('u')])
    c.focusFromEditor('t')
    await c.remove('t')
    expect(log).toEqual(['unmark t', 'flush', 'saved', 'delete t'])
    expect([c.comments.value.map((t) => t.id), c.activeCommentId.value]).toEqual([['u'], null])

    const unsaved = setup({ settle: () => Promise.reject(new Error('save failed')) })
    unsaved.c.setComments([thread('t')])
    await unsaved.c.remove('t')
    expect(unsaved.log).toEqual(['unmark t', 'flush'])
    expect(unsaved.c.comments.value.map((t) => t.id)).toEqual(['t'])

    const refused = setup({ ops: { remove: () => Promise.reject(new Error('404')) } })
    refused.c.setComments([thread('t')])
    await refused.c.remove('t')
    expect(refused.c.comments.value).toEqual([])
  })

  it('names: the other authors of threads and replies are looked up; reset keeps the drawer and names', async () => {
    const threads = [thread('t', { author_uid: 'ann', replies: [{ author_uid: 'me', body: 'x', created_at: 2 }, { author_uid: 'bo', body: 'y', created_at: 3 }] }), thread('u', { author_uid: '' })]
    expect(commentAuthors(threads, 'me')).toEqual(['ann', 'bo'])
    const { c } = setup()
    c.setComments(threads)
    await vi.waitFor(() => expect(c.commentNames.value).toEqual({ ann: 'Name of ann', bo: 'Name of bo' }))
    c.focusFromEditor('t')
    c.reset()
    expect([c.comments.value, c.activeCommentId.value, c.showComments.value, Object.keys(c.commentNames.value)]).toEqual([[], null, true, ['ann', 'bo']])
  })

  it('a card selected in the panel selects its marked text in the editor', () => {
    const { c, log } = setup()
    c.focusFromPanel('t')
    expect([c.activeCommentId.value, log]).toEqual(['t', ['focus t']])
  })
})
