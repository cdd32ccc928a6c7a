import { flushPromises } from '@vue/test-utils'
import { afterEach, describe, expect, test, vi } from 'vitest'
import { fetchStory, importPortableStory, LOCAL_UID, type Story } from '../../storage/index'
import { sealedStory, TEXTS } from '../testing/export/sealed-story'
import { mountInPage } from '../testing/import/mount'
import EditorExport from './EditorExport.vue'

// A device story exported from the editor's dialogs, the built file handed to `offer`.
const WAIT = { timeout: 15_000 }

afterEach(() => {
  document.body.innerHTML = ''
})

async function deviceStory(): Promise<Story> {
  const { bundle } = await sealedStory(false)
  const made = await importPortableStory(LOCAL_UID, bundle)
  return fetchStory(LOCAL_UID, made.id)
}

async function mountExport(story: Story, offer: (file: Blob, name: string) => unknown) {
  const saveBarrier = vi.fn(async () => undefined)
  const { wrapper } = await mountInPage(EditorExport, {
    props: {
      open: true, storyId: story.id, uid: LOCAL_UID, story, locked: false, saveBarrier, offer,
      metaContext: { title: story.title, totalWords: 10, bookMeta: {}, contact: null },
    },
  })
  await flushPromises()
  return { wrapper, saveBarrier }
}

const click = (test: string) => (document.querySelector(`[data-test="${test}"]`) as HTMLElement).click()

describe('exporting from the editor screen', () => {
  test.each([
    ['export-markdown', 'My_Story_Part_1.md', TEXTS.a2],
    ['export-vorl', 'My_Story_Part_1.vorl', null],
  ])('%s saves first, then offers the file by its name', async (row, name, text) => {
    const story = await deviceStory()
    const offered: [Blob, string][] = []
    const { wrapper, saveBarrier } = await mountExport(story, (file, n) => void offered.push([file, n]))
    click(row)
    await vi.waitFor(() => expect(offered).toHaveLength(1), WAIT)
    expect(offered[0][1]).toBe(name)
    expect(saveBarrier).toHaveBeenCalled()
    if (text) expect(await offered[0][0].text()).toContain(text)
    expect(wrapper.emitted('update:open')?.[0]).toEqual([false])
    expect(wrapper.emitted('exporting')).toEqual([[true], [false]])
  })

  test('a failed export shows its message', async () => {
    const story = await deviceStory()
    await mountExport(story, () => {
      throw new Error('Disk full')
    })
    click('export-docx')
    await vi.waitFor(() => expect(document.querySelector('[data-test="export-snackbar"]')?.textContent).toContain('Disk full'), WAIT)
  })
})
