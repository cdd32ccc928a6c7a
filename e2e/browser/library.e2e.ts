// A story's status and deletion in Chromium: "Finished" makes the editor read-only and puts
// the story under "Finished Works"; "Drafting" makes the same text editable again; delete
// asks first (Cancel keeps the story, "Delete" removes it); My Stories itself loads no
// dialog or import and export code until one is asked for.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { clickInMenu, createStory, currentRoute, editorText, openMenu, openRoute, saveIndicator } from '../support/app'

const TEXT = 'The ledger was never balanced.'

async function chooseStatus(page: Page, label: string) {
  const list = page.getByRole('list', { name: 'Story status' })
  await openMenu(page.getByRole('button', { name: 'Status' }), list)
  await clickInMenu(list.getByText(label, { exact: true }))
  await list.waitFor({ state: 'hidden' })
}

const group = (page: Page, heading: string) => page.locator('main').getByRole('list', { name: heading })

describe('status and deletion', () => {
  let session: BrowserSession
  let page: Page
  let route = ''
  beforeAll(async () => {
    session = await openSession(inject('webUrl'), { guest: true })
    page = session.page
    route = await createStory(page)
    await editorText(page).click()
    await page.keyboard.type(TEXT, { delay: 10 })
    await saveIndicator(page).getByText('Saved').waitFor()
  })
  afterAll(() => session.close())

  it('"Finished" makes the editor read-only', async () => {
    await chooseStatus(page, 'Finished')
    await page.getByText('Finished — read-only').waitFor()
    await expect.poll(() => editorText(page).getAttribute('contenteditable')).toBe('false')
    expect(await page.getByRole('button', { name: 'Add chapter' }).isDisabled()).toBe(true)
    expect(await page.getByRole('textbox', { name: 'Title', exact: true }).getAttribute('readonly')).not.toBeNull()
    await editorText(page).click()
    await page.keyboard.type('xyz')
    expect((await editorText(page).innerText()).trim()).toBe(TEXT)
  })

  it('a finished story is listed under "Finished Works" with its status chip', async () => {
    await openRoute(page, '/stories')
    const finished = group(page, 'Finished Works')
    await finished.getByText('Untitled Story').waitFor()
    await finished.getByText('Finished', { exact: true }).waitFor()
    expect(await group(page, 'Works in Progress').count()).toBe(0)
  })

  it('"Drafting" gives the same text back, editable', async () => {
    await openRoute(page, route)
    await expect.poll(() => editorText(page).getAttribute('contenteditable')).toBe('false')
    await chooseStatus(page, 'Drafting')
    await expect.poll(() => editorText(page).getAttribute('contenteditable')).toBe('true')
    expect(await page.getByText('Finished — read-only').count()).toBe(0)
    expect((await editorText(page).innerText()).trim()).toBe(TEXT)
    await editorText(page).click()
    await page.keyboard.press('Control+End')
    await page.keyboard.type(' Nobody asked.', { delay: 10 })
    await saveIndicator(page).getByText('Saved').waitFor()
    await openRoute(page, route)
    await expect.poll(() => editorText(page).innerText().then((t) => t.trim())).toBe(`${TEXT} Nobody asked.`)
  })

  it("My Stories' first screen loads no dialog, overlay or import and export module until one is asked for", async () => {
    await openRoute(page, '/stories')
    await page.reload()
    await group(page, 'Works in Progress').getByText('Untitled Story').waitFor()
    const scripts = await page.evaluate(() =>
      performance
        .getEntriesByType('resource')
        .map((r) => r.name.split('/').pop() ?? '')
        .filter((name) => name.endsWith('.js')),
    )
    expect(scripts.some((name) => name.startsWith('MyStoriesPage-'))).toBe(true)
    expect(scripts.filter((name) => /^(BaseDialog|ConfirmDialog|VDialog|VOverlay|VSnackbar|io)-[\w-]+\.js$/.test(name))).toEqual([])
  })

  it('delete asks first: Cancel keeps the story, "Delete" removes it', async () => {
    await openRoute(page, '/stories')
    const row = group(page, 'Works in Progress').getByText('Untitled Story')
    await row.waitFor()
    await page.getByRole('button', { name: 'Delete Untitled Story' }).click()
    const dialog = page.getByRole('dialog')
    await dialog.getByText('Delete “Untitled Story”?').waitFor()
    await dialog.getByText('This permanently deletes the story and everything written in it. There is no undo.').waitFor()
    await dialog.getByRole('button', { name: 'Cancel' }).click()
    await dialog.waitFor({ state: 'hidden' })
    await row.waitFor()
    expect(await currentRoute(page)).toBe('/stories')

    await page.getByRole('button', { name: 'Delete Untitled Story' }).click()
    await dialog.getByRole('button', { name: 'Delete' }).click()
    await dialog.waitFor({ state: 'hidden' })
    await page.locator('main').getByText("You haven't written anything yet. Start your first story!").waitFor()
    await page.getByText('Your stories will show up here once you start writing.').waitFor()
    await openRoute(page, '/stories')
    await page.locator('main').getByText("You haven't written anything yet. Start your first story!").waitFor()
  })
})
