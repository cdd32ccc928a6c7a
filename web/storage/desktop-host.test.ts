// The device store and the story service through the real desktop host (probe
// flavour) under the test display. Skipped when no display or host build is there.
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { wrapContent } from '../story-db/index'
import { deviceFileStore } from './stores/device-store'
import { vorlDb } from './host'
import { sealContent } from './crypto/sealing'
import { createStoryService } from './story-service'
import { probeExecutable, startProbeHost, testDisplay, type ProbeHost } from './testing/probe-host'

const exe = probeExecutable()
const display = testDisplay()

describe.skipIf(!exe || !display)('device stories through the real desktop host', () => {
  let host: ProbeHost
  beforeAll(async () => {
    host = await startProbeHost(exe!, display!)
    vi.stubGlobal('window', { __QV_HOST__: host.bridge })
  }, 120_000)
  afterAll(async () => {
    vi.unstubAllGlobals()
    await host?.stop()
  })

  it('creates, saves, lists, reopens after a host restart and deletes a story', async () => {
    const service = createStoryService(deviceFileStore)
    const story = await service.createStory({ title: 'Through the host' })
    const chapter = story.segment_order[0]
    const doc = await service.fetchChapterDoc(story.id, chapter)
    const content = await sealContent(wrapContent({ type: 'paragraph', attrs: { block_id: 'b1' }, content: [{ type: 'text', text: 'Four words on disk' }] }), null)
    expect(
      await service.saveChapterEdit(story.id, chapter, { order: ['b1'], changed: [{ blockId: 'b1', content, wordCount: 4 }], baseManifestId: doc.manifestId, baseCounter: 0 }),
    ).toEqual({ ok: true, counter: 1 })
    expect((await service.listStories()).map((s) => s.title)).toEqual(['Through the host'])

    const vorls = join(host.appData, 'vorls')
    expect(readdirSync(vorls).filter((f) => f.endsWith('.vorl'))).toEqual([`${story.id}.vorl`])
    expect(readFileSync(join(vorls, 'order.json'), 'utf8')).toBe(`{"ids":["${story.id}"]}`)

    await host.restart()
    const nextPage = createStoryService(deviceFileStore)
    expect((await nextPage.listStories()).map((s) => [s.id, s.title])).toEqual([[story.id, 'Through the host']])
    const reopened = await nextPage.fetchChapterDoc(story.id, chapter)
    expect(reopened).toMatchObject({ counter: 1, blocks: [{ blockId: 'b1', content, revNo: 1 }] })
    expect((await nextPage.fetchStory(story.id)).segments[0].word_count).toBe(4)

    await nextPage.deleteStory(story.id)
    expect(existsSync(join(vorls, `${story.id}.vorl`))).toBe(false)
    expect(await nextPage.listStories()).toEqual([])
    await expect(nextPage.fetchStory(story.id)).rejects.toThrow(`Story not found: ${story.id}`)
    expect(readdirSync(vorls).filter((f) => f.endsWith('.vorl'))).toEqual([])
  }, 120_000)

  it('refuses a crafted id before any path is built, and the host refuses such a path', async () => {
    const service = createStoryService(deviceFileStore)
    await expect(service.fetchStory('../../escape')).rejects.toThrow('Invalid device story id: "../../escape"')
    const outside = join(host.appData, 'vorls', '..', '..', 'escape.vorl')
    const refused = await vorlDb.open(outside).then(
      () => null,
      (e: Error) => e,
    )
    expect(refused).toBeInstanceOf(Error)
    expect(refused!.message.startsWith('forbidden path: ')).toBe(true)
    expect(existsSync(join(host.appData, '..', 'escape.vorl'))).toBe(false)
  })

  it('passes host errors on verbatim', async () => {
    const service = createStoryService(deviceFileStore)
    const story = await service.createStory({ title: 'Errors' })
    const path = join(host.appData, 'vorls', `${story.id}.vorl`)
    await expect(vorlDb.query(path, 'SELECT * FROM no_such_table')).rejects.toThrow('no such table: no_such_table')
    await expect(vorlDb.execute(path, 'SELECT 1')).rejects.toThrow('Execute returned results - did you mean to call query?')
    await service.deleteStory(story.id)
  })
})
