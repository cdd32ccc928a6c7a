// The import button is on My Stories' first render: the story file reader, with the chapter
// schema its content check needs, loads with the first pick, not with the button.
import { flushPromises } from '@vue/test-utils'
import { expect, test, vi } from 'vitest'
import { deviceLibrary, mountInPage } from '../testing/import/mount'
import StoryImportButton from './StoryImportButton.vue'

const reader = vi.hoisted(() => ({ loads: 0 }))
vi.mock('./story-file', async (original) => {
  reader.loads++
  return original()
})

const WAIT = { timeout: 15_000 }

test('the reader loads with the first picked file and reads it', async () => {
  const { wrapper } = await mountInPage(StoryImportButton)
  await flushPromises()
  expect(reader.loads).toBe(0)

  const before = await deviceLibrary()
  const bundle = { format: 'quorvel-story', version: 3 }
  const input = wrapper.find('[data-test="import-input"]').element as HTMLInputElement
  Object.defineProperty(input, 'files', { value: [new File([JSON.stringify(bundle)], 'story.json')], configurable: true })
  input.dispatchEvent(new Event('change'))
  await vi.waitFor(() => expect(reader.loads).toBe(1), WAIT)
  // The reader ran on the picked file: this one is no story bundle, and says so.
  await vi.waitFor(async () => {
    await flushPromises()
    expect(document.body.querySelector('.v-snackbar')?.textContent ?? '').toContain('Invalid story bundle')
  }, WAIT)
  expect(await deviceLibrary()).toEqual(before)
})
