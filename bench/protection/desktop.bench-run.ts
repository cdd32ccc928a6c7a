// Protection in the desktop application (the e2e flavour of the real host, its page
// running the interface build) on the story of about 100,000 words with history
// (story.ts), a device story: from the click on "Encrypt story" to the dialog closed
// (key made, every stored value sealed in one transaction, the file rebuilt), from
// "Unlock" to the dialog closed and to the chapter shown after a restart, a wrong password to "Wrong password." (the bare key derivation and a failed
// unwrap: what unlocking costs beyond it), and from "Apply" on removal to the dialog
// closed. Times are page-clock, from a watch set one driver step before the click.
import { afterAll, expect, it } from 'vitest'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { DesktopApp, e2eExecutable, testDisplay } from '../../e2e/support/desktop'
import { median, ms, quantile } from '../storage/figures'
import { paragraph } from '../engine/story-gen'
import { storyBytes } from './story'

const RUNS = Number(process.env.QV_BENCH_RUNS || 3)
const PASSWORD = 'a story password'
const DIALOG = '.v-overlay--active .v-card'
const PROTECTION = '[data-testid="protection-dialog"]'
const UNLOCK = '[data-testid="unlock-dialog"]'
// A dialog is closed when its overlay stops being active; its content leaves the page
// only after the fade, which waits on the page's other work.
const OPEN_PROTECTION = `.v-overlay--active ${PROTECTION}`
const OPEN_UNLOCK = `.v-overlay--active ${UNLOCK}`
// The first paragraph of the first chapter, as revised (every fourth paragraph was).
const FIRST = paragraph(201)
const lines: string[] = []
afterAll(() => console.log(lines.join('\n')))
const figure = (v: number[]) => `median ${ms(median(v))}, p95 ${ms(quantile(v, 0.95))} (${v.length} runs)`

type Seen = Array<{ present?: boolean; text?: string | null; at: number }>

const exe = e2eExecutable()
const display = testDisplay()
it.skipIf(!exe || !display)('desktop: protect, unlock and remove a 100,000-word story with history', async () => {
  const story = await storyBytes()
  const app = await DesktopApp.create(exe!, display!)
  try {
    const id = crypto.randomUUID()
    mkdirSync(join(app.appData, 'vorls'), { recursive: true })
    const file = join(app.appData, 'vorls', `${id}.vorl`)
    writeFileSync(file, story.bytes)
    await app.start()
    await app.waitHandedOver()
    await app.step('storage', { key: 'qv-e2e-start-route', set: `/stories/${id}` })
    await app.close()

    /** Watches `selector`, runs `act`, then answers the page-clock ms until `done` holds for what was seen. */
    const timed = async (kind: 'watch' | 'watchNode', selector: string, act: () => Promise<unknown>, done: (s: Seen) => boolean, what: string) => {
      const name = `t${Math.random().toString(36).slice(2)}`
      await app.step(kind, { name, selector })
      await act()
      const seen = await DesktopApp.eventually(async () => {
        const s = await app.step<Seen>('watched', { name })
        return done(s) ? s : undefined
      }, what, 120_000)
      await app.step('watched', { name, stop: true })
      return seen[seen.length - 1].at - seen[0].at
    }
    const press = async (label: string) => {
      await app.step('waitFor', { selector: `${DIALOG} .v-card-actions button`, text: label, exact: true })
      await app.step('click', { selector: `${DIALOG} .v-card-actions button`, text: label, exact: true })
    }
    const openDialog = async () => {
      // The welcome overlay of a start takes clicks until it fades.
      await app.step('waitFor', { selector: '[data-testid="welcome-splash"]', gone: true, timeout_ms: 30_000 })
      await app.step('waitFor', { selector: 'button[aria-label="Protection"]', visible: true, timeout_ms: 60_000 })
      await app.step('click', { selector: 'button[aria-label="Protection"]' })
      await app.step('waitFor', { selector: PROTECTION, timeout_ms: 20_000 })
    }
    const gone = (s: Seen) => s.length > 1 && s[s.length - 1].present === false

    const protect: number[] = []
    const unlockGone: number[] = []
    const unlockShown: number[] = []
    const wrong: number[] = []
    const remove: number[] = []
    let protectedSize = 0
    for (let run = 0; run < RUNS; run++) {
      await app.start()
      await app.waitHandedOver()
      await app.step('waitFor', { selector: '.qv-prosemirror', text: FIRST, timeout_ms: 60_000 })
      await openDialog()
      await app.step('setValue', { selector: `${DIALOG} input[type="password"]`, index: 0, value: PASSWORD })
      await app.step('setValue', { selector: `${DIALOG} input[type="password"]`, index: 1, value: PASSWORD })
      protect.push(await timed('watchNode', OPEN_PROTECTION, () => press('Encrypt story'), gone, 'the protection dialog closed'))
      await app.step('waitFor', { selector: 'button[aria-label="Protection"] .mdi-lock', timeout_ms: 20_000 })
      expect(await app.close()).toBe(0)
      const stored = readFileSync(file).toString('latin1')
      expect(stored).not.toContain('"cipher":"none"')
      protectedSize = stored.length

      await app.start()
      await app.waitHandedOver()
      await app.step('waitFor', { selector: UNLOCK, timeout_ms: 60_000 })
      await app.step('setValue', { selector: `${DIALOG} input[type="password"]`, value: 'not the password' })
      wrong.push(
        await timed('watch', `${UNLOCK} .v-messages`, () => press('Unlock'), (s) => s[s.length - 1].text === 'Wrong password.', '"Wrong password."'),
      )
      await app.step('setValue', { selector: `${DIALOG} input[type="password"]`, value: PASSWORD })
      // The key unwrapped (the dialog closes), then the chapter read and shown.
      const shown = `t${run}`
      await app.step('watch', { name: shown, selector: '.qv-prosemirror p' })
      unlockGone.push(await timed('watchNode', OPEN_UNLOCK, () => press('Unlock'), gone, 'the unlock dialog closed'))
      const seen = await DesktopApp.eventually(async () => {
        const s = await app.step<Seen>('watched', { name: shown })
        return s[s.length - 1].text === FIRST ? s : undefined
      }, 'the chapter shown', 60_000)
      await app.step('watched', { name: shown, stop: true })
      unlockShown.push(seen[seen.length - 1].at - seen[0].at)
      await app.step('waitFor', { selector: UNLOCK, gone: true, timeout_ms: 30_000 })

      await openDialog()
      await app.step('click', { selector: `${DIALOG} label`, text: 'Remove encryption (decrypt this story)' })
      remove.push(await timed('watchNode', OPEN_PROTECTION, () => press('Apply'), gone, 'the protection dialog closed'))
      await app.step('waitFor', { selector: 'button[aria-label="Protection"] .mdi-lock-open-variant-outline', timeout_ms: 20_000 })
      expect(await app.close()).toBe(0)
      expect(readFileSync(file).toString('latin1')).not.toContain('"cipher":"aes-256-gcm"')
    }
    lines.push(
      `protection in the desktop application, ${story.words.toLocaleString('en-US')} words, ${story.revisions} revisions, ${(story.bytes.length / 1e6).toFixed(1)} MB file (${(protectedSize / 1e6).toFixed(1)} MB protected), a device story:`,
      `  protect ("Encrypt story" to the dialog closed; goal <= 3000 ms): ${figure(protect)}`,
      `  unlock ("Unlock" to the dialog closed; goal <= 1000 ms):        ${figure(unlockGone)}`,
      `  unlock to the chapter's first paragraph shown:                 ${figure(unlockShown)}`,
      `  wrong password to "Wrong password." (key derivation, failed unwrap): ${figure(wrong)}`,
      `  unlock / wrong-password ratio ${(median(unlockGone) / median(wrong)).toFixed(3)} (goal <= 1.2 of the bare derivation)`,
      `  remove ("Apply" to the dialog closed):                           ${figure(remove)}`,
    )
  } finally {
    await app.dispose()
  }
})
