// Export and import in Chromium: a two-chapter bundle imported from My Stories' button,
// exported from the editor's top bar as Markdown, Word, EPUB and a story file (each
// download checked by name and with the real tools), the story file and the Word file
// imported back; files that fail their checks leave the library as it was.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest'
import type { Download, Page } from 'playwright-core'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { openSession, type BrowserSession } from '../support/browser'
import { editorText, openRoute } from '../support/app'
import { buildWordBundle } from '../../web/io/import/word-bundle'
import { docxReport, epubcheck } from '../../web/io/testing/export/tools'

const TITLE = 'Harbour Lights'
const ONE = 'The ferry was late again.'
const TWO = 'Nobody on the quay waved.'
const doc = (text: string) => ({ type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text }] }] })

describe('export and import', () => {
  let session: BrowserSession
  let page: Page
  let dir: string
  let bundleFile: string
  const saved: Record<string, string> = {}

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-io-e2e-'))
    const bundle = await buildWordBundle(TITLE, [{ title: 'Arrival', doc: doc(ONE) }, { title: 'Departure', doc: doc(TWO) }], Date.now())
    bundleFile = join(dir, 'harbour.json')
    writeFileSync(bundleFile, JSON.stringify(bundle))
    session = await openSession(inject('webUrl'), { guest: true })
    page = session.page
  })
  afterAll(async () => {
    await session.close()
    rmSync(dir, { recursive: true, force: true })
  })

  const storyLinks = () => page.locator('main').getByRole('link', { name: new RegExp(TITLE) })
  const snackbar = () => page.locator('.v-snackbar__content')

  async function importFile(path: string): Promise<void> {
    await page.getByRole('main').locator('[data-test="import-input"]').setInputFiles(path)
  }

  async function exportRow(row: string): Promise<Download> {
    const download = page.waitForEvent('download')
    await page.getByRole('button', { name: 'Export' }).click()
    await page.locator(`[data-test="${row}"]`).click()
    const file = await download
    const path = join(dir, file.suggestedFilename())
    await file.saveAs(path)
    saved[row] = path
    return file
  }

  it('a bundle imports from the button: the editor opens it and My Stories lists it', async () => {
    await openRoute(page, '/stories')
    await importFile(bundleFile)
    await page.waitForURL(/#\/stories\/[0-9a-f-]{36}/)
    await expect.poll(() => editorText(page).innerText().then((t) => t.trim()), { timeout: 20_000 }).toBe(ONE)
    await page.getByRole('link', { name: 'Back to My Stories' }).click()
    await expect.poll(() => storyLinks().count()).toBe(1)
    await storyLinks().first().click()
    await editorText(page).waitFor()
  })

  it('Markdown from the editor: its name and both chapters', async () => {
    const file = await exportRow('export-markdown')
    expect(file.suggestedFilename()).toBe('Harbour_Lights.md')
    const text = readFileSync(saved['export-markdown'], 'utf8')
    expect(text).toContain('# Arrival')
    expect(text).toContain(ONE)
    expect(text.indexOf(TWO)).toBeGreaterThan(text.indexOf('# Departure'))
  })

  it('Word from the editor: python-docx reads its headings and paragraphs', async () => {
    const file = await exportRow('export-docx')
    expect(file.suggestedFilename()).toBe('Harbour_Lights.docx')
    const report = await docxReport(saved['export-docx'])
    const rows = report.paragraphs.filter((p) => p.text !== '').map((p) => [p.style, p.text])
    expect(rows).toEqual([
      ['Heading1', 'Arrival'],
      [expect.any(String), ONE],
      ['Heading1', 'Departure'],
      [expect.any(String), TWO],
    ])
  })

  it('EPUB from the editor passes EPUBCheck', async () => {
    const file = await exportRow('export-epub')
    expect(file.suggestedFilename()).toBe('Harbour_Lights.epub')
    const { errors, report } = await epubcheck(saved['export-epub'])
    expect(errors, report).toBe(0)
  })

  it('the story file from the editor imports back as a second copy with its chapters', async () => {
    const file = await exportRow('export-vorl')
    expect(file.suggestedFilename()).toBe('Harbour_Lights.vorl')
    expect(readFileSync(saved['export-vorl']).subarray(0, 15).toString('latin1')).toBe('SQLite format 3')
    await openRoute(page, '/stories')
    await importFile(saved['export-vorl'])
    await page.waitForURL(/#\/stories\/[0-9a-f-]{36}/)
    await expect.poll(() => editorText(page).innerText().then((t) => t.trim()), { timeout: 20_000 }).toBe(ONE)
    await expect.poll(() => page.locator('.qv-chapter-rail').innerText().catch(() => '')).toMatch(/Arrival[\s\S]*Departure/)
    await openRoute(page, '/stories')
    await expect.poll(() => storyLinks().count()).toBe(2)
  })

  it('the Word file imports split at its first-level headings', async () => {
    await openRoute(page, '/stories')
    await importFile(saved['export-docx'])
    const dialog = page.getByRole('dialog')
    await dialog.getByText('Import Word document').waitFor()
    await expect.poll(() => dialog.locator('[data-test="draft"]').allInnerTexts(), { timeout: 20_000 }).toEqual([
      expect.stringContaining('Arrival'),
      expect.stringContaining('Departure'),
    ])
    await dialog.locator('[data-test="story-title"] input').fill('From Word')
    await dialog.locator('[data-test="import"]').click()
    await page.waitForURL(/#\/stories\/[0-9a-f-]{36}/)
    await expect.poll(() => editorText(page).innerText().then((t) => t.trim()), { timeout: 20_000 }).toBe(ONE)
    await openRoute(page, '/stories')
    await expect.poll(() => page.locator('main').getByRole('link', { name: /From Word/ }).count()).toBe(1)
  })

  it.each([
    ['a story file that fails its checks', 'broken.vorl', () => Buffer.from('not a database at all'), 'Not a .vorl file (no meta table)'],
    ['a truncated story file', 'cut.vorl', () => readFileSync(saved['export-vorl']).subarray(0, 4096), null],
    [
      'a bundle with a bad chapter',
      'bad.json',
      () => {
        const bundle = JSON.parse(readFileSync(bundleFile, 'utf8'))
        bundle.chapters.push({ kind: 'chapter', title: 'Bad', pack: {} })
        return Buffer.from(JSON.stringify(bundle))
      },
      'Invalid story bundle: a chapter has a malformed pack',
    ],
  ])('%s gives its message and leaves the library as it was', async (_, name, bytes, message) => {
    await openRoute(page, '/stories')
    const links = page.locator('main').getByRole('link')
    await expect.poll(() => links.count()).toBe(3)
    const before = await links.allInnerTexts()
    const path = join(dir, name)
    writeFileSync(path, bytes())
    await importFile(path)
    await snackbar().waitFor({ timeout: 20_000 })
    const shown = (await snackbar().innerText()).trim()
    if (message) expect(shown).toBe(message)
    else expect(shown).not.toBe('')
    expect(page.url()).toMatch(/#\/stories$/)
    await openRoute(page, '/stories')
    await expect.poll(() => links.count()).toBe(3)
    expect(await links.allInnerTexts()).toEqual(before)
    expect(await page.getByTestId('story-error-row').count()).toBe(0)
  })
})
