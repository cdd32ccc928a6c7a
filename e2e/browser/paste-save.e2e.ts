// Pastes the save must take: a horizontal rule and a code block pasted into a chapter (as
// a web page or Word puts them on the clipboard) become a scene-break paragraph and one
// paragraph a line, the indicator says "Saved" (never "Save failed") and the story file
// holds every pasted and typed word.
// Screenshot: browser-paste-rule-code.png.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { createStory, editorText, indicatorTexts, pasteHtml, recordIndicator, saveIndicator } from '../support/app'
import { artifactPath } from '../support/artifacts'
import { storedStories } from '../support/browser-store'
import { activeBlocks } from '../support/story-file'

const PASTED =
  '<p>The door closed.</p><hr><p>Morning came late.</p>' +
  '<pre><code>TIDE TABLE\nhigh 06:12\nlow 12:30</code></pre>' +
  '<div class="WordSection1"><p class="MsoNormal">From Word.</p><hr size="2" width="100%" align="center"></div>'

describe('a pasted rule and code block', () => {
  let session: BrowserSession
  let page: Page
  let dir: string
  beforeAll(async () => {
    session = await openSession(inject('webUrl'), { guest: true })
    page = session.page
    dir = mkdtempSync(join(tmpdir(), 'qv-paste-e2e-'))
  })
  afterAll(async () => {
    await session.close()
    rmSync(dir, { recursive: true, force: true })
  })

  it('save, and the story file holds the scene breaks, each code line and the typed text', async () => {
    const route = await createStory(page)
    const id = route.split('/').pop()!
    await editorText(page).click()
    await page.keyboard.type('Chapter opens.', { delay: 10 })
    await saveIndicator(page).getByText('Saved').waitFor({ timeout: 15_000 })
    await recordIndicator(page)
    await page.keyboard.press('Enter')
    await pasteHtml(page, PASTED, 'The door closed.\n---\nMorning came late.')
    await page.keyboard.type('Typed after.', { delay: 10 })
    const sinceSaving = (texts: string[]) => texts.slice(texts.indexOf('Saving…'))
    await expect.poll(() => indicatorTexts(page).then((t) => t.includes('Saving…') && t.at(-1)), { timeout: 15_000 }).toBe('Saved')
    expect(sinceSaving(await indicatorTexts(page))).toEqual(['Saving…', 'Saved'])
    await page.screenshot({ path: artifactPath('browser-paste-rule-code.png') })

    const image = (await storedStories(page)).find((s) => s.id === id)?.image
    expect(image).toBeTruthy()
    const file = join(dir, `${id}.vorl`)
    writeFileSync(file, Buffer.from(image!, 'base64'))
    expect((await activeBlocks(file)).map((b) => b.text)).toEqual([
      'Chapter opens.', 'The door closed.', '* * *', 'Morning came late.', 'TIDE TABLE', 'high 06:12', 'low 12:30', 'From Word.', '* * *Typed after.',
    ])
  })
})
