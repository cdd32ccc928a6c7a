import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createVuetify } from 'vuetify'
import type { EncryptionMeta } from '../../story-db/index'
import type { RewriteOptions, Story } from '../../storage/index'
import StoryProtectionDialog from './StoryProtectionDialog.vue'
import StoryUnlockDialog from './StoryUnlockDialog.vue'
import type { ProtectionDeps } from './protection-steps'
import type { UnlockDeps } from './unlock-steps'

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

async function show(component: unknown, props: Record<string, unknown>) {
  const options = {
    props: { modelValue: true, ...props },
    attachTo: document.body,
    global: { plugins: [createVuetify()], stubs: { transition: false, RouterLink: true } },
  }
  wrapper = mount(component as never, options as never)
  await flushPromises()
  return wrapper
}

const card = () => document.querySelector('.v-overlay--active .v-card') as HTMLElement
const text = () => card().textContent?.replace(/\s+/g, ' ') ?? ''
const labels = () => [...new Set([...card().querySelectorAll('label')].map((l) => l.textContent?.trim()).filter(Boolean))]
const field = (label: string) =>
  [...card().querySelectorAll('.v-input')].find((i) => i.querySelector('label')?.textContent?.trim() === label)?.querySelector('input') as HTMLInputElement
const button = (name: string) => [...card().querySelectorAll('button, a')].find((b) => b.textContent?.trim() === name) as HTMLButtonElement
async function fill(label: string, value: string) {
  const input = field(label)
  input.value = value
  input.dispatchEvent(new Event('input', { bubbles: true }))
  await flushPromises()
}
async function click(name: string) {
  button(name).click()
  await flushPromises()
}

const META: EncryptionMeta = { mode: 'password', kdf: { algo: 'PBKDF2-SHA256', iterations: 600_000, salt: 'c2FsdA==' }, wrapped_pw: { iv: 'aXY=', data: 'ZGF0YQ==' } }
const RECOVERY_META: EncryptionMeta = { ...META, mode: 'password_recovery', recovery: { salt: 'cw==', wrapped_key: { iv: 'aQ==', data: 'ZA==' } } }

function story(extra: Partial<Story> = {}): Story {
  return {
    id: 'st', owner_uid: 'u', title: 'Night', status: 'drafting', segment_order: ['s1'], target_wordcount: 0, chapter_numbering: null,
    book_meta: null, created_at: 0, updated_at: 0, encryption: null, shared_uids: [], share_token: null, ...extra,
  }
}

/** Key wraps and storage in memory; `rewrite` can be made to fail. */
function fakeDeps(options: { accountPassword?: string | null; cachedKey?: boolean; failRewrite?: number } = {}) {
  let account = options.accountPassword ?? null
  let fails = options.failRewrite ?? 0
  const keys: CryptoKey[] = []
  const pending = new Map<string, { encryption: EncryptionMeta; key: CryptoKey }>()
  const saved: (EncryptionMeta | null)[] = []
  const rewrites: RewriteOptions[] = []
  const cached = { type: 'secret', id: 'cached' } as unknown as CryptoKey
  const deps: ProtectionDeps = {
    async createEncryption(_pw, acct) {
      const key = { type: 'secret', id: keys.length } as unknown as CryptoKey
      keys.push(key)
      return { encryption: acct ? RECOVERY_META : META, key }
    },
    rewrapPassword: async (meta) => ({ ...meta, kdf: { ...meta.kdf, salt: 'bmV3' } }),
    addRecovery: async (meta) => ({ ...meta, mode: 'password_recovery', recovery: RECOVERY_META.recovery }),
    saveEncryption: async (_u, _s, e) => void saved.push(e),
    async rewrite(o) {
      rewrites.push(o)
      o.onProgress?.(50)
      if (fails-- > 0) throw new Error('upload failed')
    },
    getStoryKey: () => (options.cachedKey ? cached : null),
    forgetStoryKey: vi.fn(),
    getAccountPassword: () => account,
    setAccountPassword: (p) => void (account = p),
    pendingProtection: (id) => pending.get(id) ?? null,
    rememberPendingProtection: (id, v) => void pending.set(id, v),
    clearPendingProtection: (id) => void pending.delete(id),
  }
  return { deps, keys, saved, rewrites, cached, account: () => account }
}

describe('story protection dialog', () => {
  it('for a device story: its texts, no recovery, the password rules, then encrypting with the new key', async () => {
    const f = fakeDeps()
    const w = await show(StoryProtectionDialog, { story: story({ owner_uid: 'local' }), uid: 'local', deps: f.deps })
    expect(card().querySelector('.v-card-title')!.textContent?.trim()).toBe('Story protection')
    expect(text()).toContain('Encrypt this story end-to-end with a password. Its chapters are encrypted on your device, and stay encrypted on disk.')
    expect(text()).toContain(
      "Guest mode has no account, so there's no recovery: a forgotten password means this story is permanently unreadable. Your other stories are unaffected.",
    )
    expect(card().querySelector('strong')!.textContent).toBe('this story')
    expect(labels()).toEqual(['Story password', 'Confirm password'])

    const cases: [string, string, string][] = [
      ['seven77', 'seven77', 'Use at least 8 characters.'],
      ['eight888', 'eight889', "Passwords don't match."],
    ]
    for (const [pw, again, message] of cases) {
      await fill('Story password', pw)
      await fill('Confirm password', again)
      await click('Encrypt story')
      expect(card().querySelector('[data-testid="protection-error"]')!.textContent?.trim()).toBe(message)
    }
    expect(f.saved).toEqual([])

    await fill('Confirm password', 'eight888')
    await click('Encrypt story')
    expect(f.saved).toEqual([META])
    expect(f.rewrites).toHaveLength(1)
    expect(f.rewrites[0]).toMatchObject({ uid: 'local', oldKey: null, newKey: f.keys[0] })
    expect(w.emitted('changed')).toEqual([[META, f.keys[0]]])
    expect(w.emitted('update:modelValue')?.at(-1)).toEqual([false])
  })

  it('for an account story: recovery asks for the account password once and keeps it; shared and offline stories are refused', async () => {
    const f = fakeDeps()
    await show(StoryProtectionDialog, { story: story(), uid: 'u', deps: f.deps })
    expect(text()).toContain('on your device — the server (and anyone operating it) can never read them.')
    expect(text()).toContain('Without recovery, a forgotten password means the story is permanently unreadable. No one can reset it.')
    expect(labels()).toEqual(['Story password', 'Confirm password', 'Allow unlocking with my account password (recovery)', 'Account password (to set up recovery)'])
    await fill('Story password', 'longenough')
    await fill('Confirm password', 'longenough')
    await click('Encrypt story')
    expect(text()).toContain('Enter your account password to enable recovery.')
    await fill('Account password (to set up recovery)', 'acct-secret')
    await click('Encrypt story')
    expect(f.saved).toEqual([RECOVERY_META])
    expect(f.account()).toBe('acct-secret')

    for (const [extra, offline, message] of [
      [{ shared_uids: ['friend'] }, false, 'This story is shared — stop sharing it (Share dialog) before encrypting.'],
      [{ share_token: 'tok' }, false, 'This story is shared — stop sharing it (Share dialog) before encrypting.'],
      [{}, true, 'You have offline changes waiting to sync. Reconnect and let them sync before changing protection.'],
    ] as [Partial<Story>, boolean, string][]) {
      wrapper?.unmount()
      const g = fakeDeps({ accountPassword: 'acct' })
      const flush = vi.fn(async () => undefined)
      await show(StoryProtectionDialog, { story: story(extra), uid: 'u', deps: g.deps, offlineBlocked: offline, flushPending: flush })
      await fill('Story password', 'longenough')
      await fill('Confirm password', 'longenough')
      await click('Encrypt story')
      expect(text()).toContain(message)
      expect(g.saved).toEqual([])
      // The offline refusal comes before the flush; the others after it.
      expect(flush).toHaveBeenCalledTimes(offline ? 0 : 1)
    }
  })

  it('a failed encryption shows its message, and trying again reuses the first key', async () => {
    const f = fakeDeps({ failRewrite: 1 })
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const w = await show(StoryProtectionDialog, { story: story({ owner_uid: 'local' }), uid: 'local', deps: f.deps })
    await fill('Story password', 'longenough')
    await fill('Confirm password', 'longenough')
    await click('Encrypt story')
    expect(text()).toContain('Something went wrong applying the change. Your story is still readable — try again.')
    expect(w.emitted('changed')).toBeUndefined()
    await click('Encrypt story')
    expect(f.keys).toHaveLength(1)
    expect(f.rewrites.map((r) => r.newKey)).toEqual([f.keys[0], f.keys[0]])
    expect(w.emitted('changed')).toEqual([[expect.objectContaining({ mode: 'password' }), f.keys[0]]])
  })

  it('for a protected story: the choices, change needs the unlocked key, removal rewrites before the key record goes', async () => {
    const locked = fakeDeps()
    await show(StoryProtectionDialog, { story: story({ encryption: RECOVERY_META }), uid: 'u', deps: locked.deps, offlineBlocked: true })
    expect(labels()).toEqual(['Change the story password', 'Turn OFF account-password recovery', 'Remove encryption (decrypt this story)', 'New story password', 'Confirm new password'])
    expect(text()).toContain('Instant — content stays encrypted under the same internal key; only the password wrapping changes.')
    expect(button('Apply')).toBeTruthy()
    await fill('New story password', 'longenough')
    await fill('Confirm new password', 'longenough')
    await click('Apply')
    // Offline does not stop a password change; the missing key does.
    expect(text()).toContain('Unlock the story first.')

    wrapper?.unmount()
    const f = fakeDeps({ cachedKey: true })
    const w = await show(StoryProtectionDialog, { story: story({ owner_uid: 'local', encryption: META }), uid: 'local', deps: f.deps })
    expect(labels()).toEqual(['Change the story password', 'Remove encryption (decrypt this story)', 'New story password', 'Confirm new password'])
    ;(card().querySelectorAll('input[type="radio"]')[1] as HTMLInputElement).click()
    await flushPromises()
    expect(text()).toContain('Every chapter and comment will be rewritten as readable (compressed) text on this device.')
    await click('Apply')
    expect(f.rewrites[0]).toMatchObject({ oldKey: f.cached, newKey: null })
    expect(f.saved).toEqual([null])
    expect(f.deps.forgetStoryKey).toHaveBeenCalledWith('st')
    expect(w.emitted('changed')).toEqual([[null, null]])
  })
})

describe('story unlock dialog', () => {
  function unlockDeps(accountPassword: string | null = null) {
    const key = { type: 'secret' } as unknown as CryptoKey
    let account = accountPassword
    const deps: UnlockDeps = {
      unwrapWithPassword: async (_m, pw) => {
        if (pw !== 'right-password') throw new Error('OperationError')
        return key
      },
      unwrapWithRecovery: async (_m, pw) => {
        if (pw !== 'acct') throw new Error('OperationError')
        return key
      },
      getAccountPassword: () => account,
      setAccountPassword: (p) => void (account = p),
    }
    return { deps, key }
  }

  it('says "Wrong password." for a wrong one and hands over the key for the right one', async () => {
    const { deps, key } = unlockDeps()
    const w = await show(StoryUnlockDialog, { encryption: META, storyTitle: '', deps })
    expect(card().querySelector('.v-card-title')!.textContent?.trim()).toBe('Unlock “Untitled Story”')
    expect(text()).toContain('This story is end-to-end encrypted. Its content can only be read on this device after unlocking.')
    expect(button('Forgot it? Unlock with your account password')).toBeUndefined()
    await fill('Story password', 'nope')
    await click('Unlock')
    expect(text()).toContain('Wrong password.')
    await fill('Story password', 'right-password')
    field('Story password').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await flushPromises()
    expect(w.emitted('unlocked')).toEqual([[key]])
  })

  it('with recovery: the account-password way, its message, and a broken recovery reported after a story-password unlock', async () => {
    const { deps, key } = unlockDeps()
    const w = await show(StoryUnlockDialog, { encryption: RECOVERY_META, storyTitle: 'Night', deps })
    expect(card().querySelector('.v-card-title')!.textContent?.trim()).toBe('Unlock “Night”')
    await fill('Story password', 'nope')
    await click('Unlock')
    await click('Forgot it? Unlock with your account password')
    expect(text()).not.toContain('Wrong password.')
    expect(labels()).toContain('Account password')
    await fill('Account password', 'wrong')
    await click('Unlock')
    expect(text()).toContain("That account password doesn't unlock this story. If you've reset your account password since setting this up, use the story password once to repair recovery.")
    await fill('Account password', 'acct')
    await click('Unlock')
    expect(w.emitted('unlocked')).toEqual([[key]])
    expect(deps.getAccountPassword()).toBe('acct')

    wrapper?.unmount()
    const stale = unlockDeps('changed-since')
    const v = await show(StoryUnlockDialog, { encryption: RECOVERY_META, storyTitle: 'Night', deps: stale.deps })
    await fill('Story password', 'right-password')
    await click('Unlock')
    expect(v.emitted('unlocked')).toEqual([[stale.key]])
    expect(v.emitted('repair-recovery')).toEqual([[stale.key]])
  })

  it.each([
    ['seal', 'Encrypting this story was interrupted, so part of it may still be stored readable. Unlock it to finish encrypting.'],
    ['open', "Removing this story's encryption was interrupted. Unlock it to finish decrypting."],
  ])('an unfinished change (%s) is told, and finished with the unlocked key before the story opens', async (way, notice) => {
    const { deps, key } = unlockDeps()
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    let fails = 1
    const finish = vi.fn(async () => {
      if (fails-- > 0) throw new TypeError('Failed to fetch')
    })
    const w = await show(StoryUnlockDialog, { encryption: { ...META, unfinished: way }, storyTitle: 'Night', deps, finish })
    expect(card().querySelector('[data-testid="unlock-unfinished"]')!.textContent?.trim()).toBe(notice)
    await fill('Story password', 'right-password')
    await click('Unlock')
    expect(text()).toContain('The story is unlocked, but finishing the interrupted change failed. Check your connection and try again.')
    expect(w.emitted('unlocked')).toBeUndefined()
    await click('Unlock')
    expect(finish).toHaveBeenCalledTimes(2)
    expect(finish).toHaveBeenLastCalledWith(key)
    expect(w.emitted('unlocked')).toEqual([[key]])

    // A finished story asks nothing more of it.
    wrapper?.unmount()
    const plain = vi.fn(async () => undefined)
    const v = await show(StoryUnlockDialog, { encryption: META, storyTitle: 'Night', deps, finish: plain })
    expect(card().querySelector('[data-testid="unlock-unfinished"]')).toBeNull()
    await fill('Story password', 'right-password')
    await click('Unlock')
    expect(plain).not.toHaveBeenCalled()
    expect(v.emitted('unlocked')).toEqual([[key]])
  })
})
