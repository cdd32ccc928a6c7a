// Typing in long chapters, where the writer sees it: 300 real key presses, one every 40 ms,
// at the end of a middle paragraph of a 10,000-word (400 paragraphs) and a 40,000-word
// (1,600 paragraphs) chapter, in the desktop application (xdotool into the real window) and
// in Chromium. Per keystroke: keydown dispatch to the DOM change it makes (the first change
// inside the editor after it). Beside it, in the same page, the floor: a plain contenteditable
// of the same paragraphs with the same font and width. The two sides alternate.
// Also counted: keystrokes whose keydown had not been dispatched when the last key was sent
// ("still waiting"), keystrokes with no DOM change of their own ("merged") and how long after
// the last key the last change came.
import { afterAll, it } from 'vitest'
import { cpus, loadavg } from 'node:os'
import type { Page } from 'playwright-core'
import { openSession } from '../../e2e/support/browser'
import { booted, caretAtEndOfBlock, createStory, editorText, pasteHtml, recordIndicator, saveIndicator } from '../../e2e/support/app'
import { DesktopApp, e2eExecutable, testDisplay } from '../../e2e/support/desktop'
import { prose, seedDeviceStory } from '../../e2e/support/seed'
import { serveStatic, webDist } from '../../e2e/support/static-server'
import { median, ms, quantile } from '../storage/figures'

const KEYS = Number(process.env.QV_BENCH_KEYS || 300)
const DELAY = 40
const ROUNDS = Number(process.env.QV_BENCH_TYPING_ROUNDS || 2)
const SIZES = [400, 1600] // paragraphs of 25 words: 10,000 and 40,000 words
const TYPED = 'and the lamps went out one by one along the quay while she waited for the ferry '
const text = TYPED.repeat(Math.ceil(KEYS / TYPED.length)).slice(0, KEYS)
const lines: string[] = []
afterAll(() => console.log(lines.join('\n')))

interface Watched {
  keys: Array<{ at: number; stamp: number }>
  changes: number[]
  timeOrigin: number
}

interface Round {
  cost: number[]
  latency: number[]
  waiting: number
  merged: number
  lag: number
}

/** Pairs each keydown with the first DOM change after it and before the next keydown. */
function pairUp(seen: Watched, sent: number, typingEnded: number): Round {
  const cost: number[] = []
  const latency: number[] = []
  let merged = 0
  let c = 0
  for (let k = 0; k < seen.keys.length; k++) {
    const key = seen.keys[k]
    const next = k + 1 < seen.keys.length ? seen.keys[k + 1].at : Infinity
    while (c < seen.changes.length && seen.changes[c] < key.at) c++
    if (c < seen.changes.length && seen.changes[c] < next) {
      cost.push(seen.changes[c] - key.at)
      latency.push(seen.changes[c] - key.stamp)
    } else merged++
  }
  const endedAt = typingEnded - seen.timeOrigin
  const waiting = seen.keys.filter((k) => k.at > endedAt).length + Math.max(0, sent - seen.keys.length)
  const last = seen.changes.length ? seen.changes[seen.changes.length - 1] : endedAt
  return { cost, latency, waiting, merged, lag: Math.max(0, last - endedAt) }
}

function summary(rounds: Round[]): { p50: number; p95: number; lat95: number; waiting: number; merged: number; lag: number } {
  const cost = rounds.flatMap((r) => r.cost)
  const latency = rounds.flatMap((r) => r.latency)
  const keys = rounds.length * KEYS
  return {
    p50: median(cost),
    p95: quantile(cost, 0.95),
    lat95: quantile(latency, 0.95),
    waiting: rounds.reduce((s, r) => s + r.waiting, 0) / keys,
    merged: rounds.reduce((s, r) => s + r.merged, 0) / keys,
    lag: Math.max(...rounds.map((r) => r.lag)),
  }
}

function report(engine: string, paragraphs: number, editor: Round[], plain: Round[]): void {
  const e = summary(editor)
  const p = summary(plain)
  const pct = (v: number) => `${(v * 100).toFixed(1)} %`
  lines.push(
    `${engine}, ${(paragraphs * 25).toLocaleString('en-US')}-word chapter (${paragraphs} paragraphs), ${KEYS} keys at ${DELAY} ms, ${ROUNDS} alternated rounds per side; load ${loadavg().map((l) => l.toFixed(2)).join(' ')} on ${cpus().length} cores:`,
    `  editor: keydown to DOM change median ${ms(e.p50)}, p95 ${ms(e.p95)} (from the event's stamp p95 ${ms(e.lat95)}); still waiting when typing stopped ${pct(e.waiting)}, merged ${pct(e.merged)}, last change ${ms(e.lag)} after the last key`,
    `  plain contenteditable, same page: median ${ms(p.p50)}, p95 ${ms(p.p95)} (stamp p95 ${ms(p.lat95)}); waiting ${pct(p.waiting)}, merged ${pct(p.merged)}, last change ${ms(p.lag)} after the last key`,
    `  ratio editor/plain: p95 ${(e.p95 / p.p95).toFixed(2)}x, median ${(e.p50 / p.p50).toFixed(2)}x`,
  )
}

// --- Chromium ----------------------------------------------------------------------------

async function watchKeys(page: Page, selector: string): Promise<void> {
  await page.evaluate((sel) => {
    const w = window as unknown as { __qvKeys: Watched; __qvKeysOff?: () => void }
    w.__qvKeysOff?.()
    const seen: Watched = { keys: [], changes: [], timeOrigin: performance.timeOrigin }
    const onKey = (e: KeyboardEvent) => seen.keys.push({ at: performance.now(), stamp: e.timeStamp })
    const observer = new MutationObserver(() => seen.changes.push(performance.now()))
    window.addEventListener('keydown', onKey, true)
    observer.observe(document.querySelector(sel)!, { subtree: true, childList: true, characterData: true })
    w.__qvKeys = seen
    w.__qvKeysOff = () => (observer.disconnect(), window.removeEventListener('keydown', onKey, true))
  }, selector)
}

async function chromiumRound(page: Page, paragraphs: string[], side: 'editor' | 'plain'): Promise<Round> {
  const middle = Math.floor(paragraphs.length / 2)
  if (side === 'editor') {
    await page.evaluate(() => document.getElementById('qv-plain-editable')?.remove())
    await caretAtEndOfBlock(page, middle)
    await watchKeys(page, '.qv-prosemirror')
  } else {
    await page.evaluate(
      ({ paragraphs, caret }) => {
        document.getElementById('qv-plain-editable')?.remove()
        const like = document.querySelector('.qv-prosemirror')!
        const cs = getComputedStyle(like)
        const box = document.createElement('div')
        box.id = 'qv-plain-editable'
        box.contentEditable = 'true'
        box.spellcheck = true
        Object.assign(box.style, { position: 'fixed', top: '0', left: '0', height: '100vh', overflow: 'auto', zIndex: '100000', background: '#fff', color: '#000', whiteSpace: 'pre-wrap', font: cs.font, lineHeight: cs.lineHeight, width: `${like.getBoundingClientRect().width}px` })
        for (const t of paragraphs) box.appendChild(document.createElement('p')).textContent = t
        document.body.appendChild(box)
        const target = box.children[caret]
        target.scrollIntoView({ block: 'center' })
        box.focus()
        const range = document.createRange()
        range.selectNodeContents(target)
        range.collapse(false)
        getSelection()!.removeAllRanges()
        getSelection()!.addRange(range)
      },
      { paragraphs, caret: middle },
    )
    await watchKeys(page, '#qv-plain-editable')
  }
  await page.keyboard.type(text, { delay: DELAY })
  const ended = Date.now()
  await page.waitForTimeout(500)
  const seen = await page.evaluate(() => (window as unknown as { __qvKeys: Watched }).__qvKeys)
  await page.evaluate(() => document.getElementById('qv-plain-editable')?.remove())
  return pairUp(seen, KEYS, ended)
}

it('Chromium: typing in 10,000- and 40,000-word chapters beside a plain contenteditable', async () => {
  const server = await serveStatic(webDist())
  const session = await openSession(server.url, { guest: true })
  try {
    const { page } = session
    await createStory(page)
    for (const size of SIZES) {
      const paragraphs = prose(size)
      await caretAtEndOfBlock(page, 0)
      await page.keyboard.press('Control+a')
      await page.keyboard.press('Delete')
      // The indicator still says "Saved" of the last typing until the paste's save starts.
      await recordIndicator(page)
      await pasteHtml(page, paragraphs.map((p) => `<p>${p}</p>`).join(''), paragraphs.join('\n\n'))
      await page.waitForFunction(() => {
        const seen = (window as unknown as { __qvIndicator: { seen: Array<{ text: string }> } }).__qvIndicator.seen.map((s) => s.text)
        return seen.lastIndexOf('Saved') > seen.indexOf('Saving…') && seen.includes('Saving…')
      }, undefined, { timeout: 120_000 })
      await page.reload()
      await booted(page)
      await page.waitForFunction((n) => (document.querySelector('.qv-prosemirror')?.children.length ?? 0) >= n, size, { timeout: 120_000 })
      await editorText(page).waitFor()
      const editor: Round[] = []
      const plain: Round[] = []
      for (let r = 0; r < ROUNDS; r++) {
        editor.push(await chromiumRound(page, paragraphs, 'editor'))
        plain.push(await chromiumRound(page, paragraphs, 'plain'))
      }
      report('Chromium', size, editor, plain)
      await saveIndicator(page).filter({ hasText: 'Saved' }).waitFor({ timeout: 120_000 })
    }
  } finally {
    await session.close()
    await server.close()
  }
})

// --- Desktop -----------------------------------------------------------------------------

const exe = e2eExecutable()
const display = testDisplay()

async function desktopRound(app: DesktopApp, paragraphs: string[], side: 'editor' | 'plain'): Promise<Round> {
  const middle = Math.floor(paragraphs.length / 2)
  if (side === 'editor') {
    await app.step('plainEditable', { remove: true })
    await app.step('focusEnd', { selector: `.qv-prosemirror > :nth-child(${middle + 1})` })
    await app.step('keyWatch', { selector: '.qv-prosemirror' })
  } else {
    await app.step('plainEditable', { paragraphs, caret: middle, like: '.qv-prosemirror' })
    await app.step('keyWatch', { selector: '#qv-plain-editable' })
  }
  await app.type(text, DELAY)
  const ended = Date.now()
  // Lets a backlog drain before reading (a slow editor can be seconds behind).
  let seen = await app.step<Watched>('keyWatched', {})
  for (let i = 0; i < 100 && seen.keys.length < KEYS; i++) {
    await new Promise((r) => setTimeout(r, 100))
    seen = await app.step<Watched>('keyWatched', {})
  }
  await new Promise((r) => setTimeout(r, 300))
  seen = await app.step<Watched>('keyWatched', {})
  await app.step('plainEditable', { remove: true })
  return pairUp(seen, KEYS, ended)
}

it.skipIf(!exe || !display)('desktop: typing in 10,000- and 40,000-word chapters beside a plain contenteditable', async () => {
  for (const size of SIZES) {
    const paragraphs = prose(size)
    const app = await DesktopApp.create(exe!, display!)
    try {
      const story = await seedDeviceStory(app.appData, `Typing ${size}`, paragraphs)
      await app.start()
      await app.step('storage', { key: 'qv-e2e-start-route', set: `/stories/${story.id}` })
      await app.close()
      await app.start()
      await app.waitHandedOver()
      await app.step('waitFor', { selector: `.qv-prosemirror > :nth-child(${size})`, timeout_ms: 120_000 })
      const editor: Round[] = []
      const plain: Round[] = []
      for (let r = 0; r < ROUNDS; r++) {
        editor.push(await desktopRound(app, paragraphs, 'editor'))
        plain.push(await desktopRound(app, paragraphs, 'plain'))
      }
      report('desktop (WebKitGTK)', size, editor, plain)
      await app.step('waitFor', { selector: '[data-testid="save-indicator"]', text: 'Saved', timeout_ms: 120_000 })
      await app.close()
    } finally {
      await app.dispose()
    }
  }
})
