// What the protection dialog's Apply does: the refusals in their order, then turning
// protection on, changing the story password, turning recovery on or off, or removing
// protection. A step that fails part-way keeps its key so that trying again reuses it.
import type { EncryptionMeta } from '../../story-db/index'
import { unfinishedRewrite, withoutUnfinished, type RewriteOptions, type Story } from '../../storage/index'

export type ProtectionAction = 'enable' | 'change' | 'recovery' | 'remove'

export const OFFLINE_REFUSAL = 'You have offline changes waiting to sync. Reconnect and let them sync before changing protection.'
export const SHARED_REFUSAL = 'This story is shared — stop sharing it (Share dialog) before encrypting.'
export const TOO_SHORT = 'Use at least 8 characters.'
export const NO_MATCH = "Passwords don't match."
export const NEED_ACCOUNT_PASSWORD = 'Enter your account password to enable recovery.'
export const UNLOCK_FIRST = 'Unlock the story first.'
export const APPLY_FAILED = 'Something went wrong applying the change. Your story is still readable — try again.'
export const MIN_PASSWORD_LENGTH = 8

export interface ProtectionDeps {
  createEncryption(password: string, accountPassword: string | null): Promise<{ encryption: EncryptionMeta; key: CryptoKey }>
  rewrapPassword(meta: EncryptionMeta, key: CryptoKey, password: string): Promise<EncryptionMeta>
  addRecovery(meta: EncryptionMeta, key: CryptoKey, accountPassword: string): Promise<EncryptionMeta>
  saveEncryption(uid: string, storyId: string, encryption: EncryptionMeta | null): Promise<unknown>
  rewrite(options: RewriteOptions): Promise<void>
  getStoryKey(storyId: string): CryptoKey | null
  forgetStoryKey(storyId: string): void
  getAccountPassword(): string | null
  setAccountPassword(password: string): void
  pendingProtection(storyId: string): { encryption: EncryptionMeta; key: CryptoKey } | null
  rememberPendingProtection(storyId: string, value: { encryption: EncryptionMeta; key: CryptoKey }): void
  clearPendingProtection(storyId: string): void
}

export interface ApplyInput {
  action: ProtectionAction
  story: Story
  uid: string
  password: string
  confirm: string
  /** Typed in the dialog; used only when none is remembered. */
  accountPassword: string
  recovery: boolean
  offlineBlocked: boolean
  flushPending: () => Promise<void>
  /** Called once the refusals that come before the flush have passed. */
  onBusy?: () => void
  onProgress?: (percent: number) => void
  /** Rewrites this device's cached copy of the story once its stored values were rewritten. */
  resealCache?: (oldKey: CryptoKey | null, newKey: CryptoKey | null, encryption: EncryptionMeta | null) => Promise<void>
}

export type ApplyOutcome =
  | { ok: true; encryption: EncryptionMeta | null; key: CryptoKey | null }
  | { ok: false; message: string }

const refuse = (message: string): ApplyOutcome => ({ ok: false, message })

function passwordProblem(password: string, confirm: string): string | null {
  if (password.length < MIN_PASSWORD_LENGTH) return TOO_SHORT
  if (password !== confirm) return NO_MATCH
  return null
}

/** The remembered account password, else the typed one (then remembered), else null. */
function accountPasswordFor(input: ApplyInput, deps: ProtectionDeps): string | null {
  const remembered = deps.getAccountPassword()
  if (remembered) return remembered
  if (input.accountPassword === '') return null
  deps.setAccountPassword(input.accountPassword)
  return input.accountPassword
}

function withoutRecovery(meta: EncryptionMeta): EncryptionMeta {
  const { recovery: _dropped, ...rest } = meta
  return { ...rest, mode: 'password' }
}

const metaOf = (story: Story): EncryptionMeta | null => (story.encryption as EncryptionMeta | null | undefined) ?? null

async function enable(input: ApplyInput, deps: ProtectionDeps): Promise<ApplyOutcome> {
  const { story } = input
  if ((story.shared_uids?.length ?? 0) > 0 || story.share_token) return refuse(SHARED_REFUSAL)
  const problem = passwordProblem(input.password, input.confirm)
  if (problem) return refuse(problem)
  let accountPassword: string | null = null
  if (input.recovery) {
    accountPassword = accountPasswordFor(input, deps)
    if (!accountPassword) return refuse(NEED_ACCOUNT_PASSWORD)
  }
  // A retry after a failed attempt keeps that attempt's key, wrapped under what is typed now.
  const earlier = deps.pendingProtection(story.id)
  let made: { encryption: EncryptionMeta; key: CryptoKey }
  if (earlier) {
    let encryption = await deps.rewrapPassword(earlier.encryption, earlier.key, input.password)
    encryption = accountPassword ? await deps.addRecovery(encryption, earlier.key, accountPassword) : withoutRecovery(encryption)
    made = { encryption, key: earlier.key }
  } else {
    made = await deps.createEncryption(input.password, accountPassword)
  }
  deps.rememberPendingProtection(story.id, made)
  // The rewrite stores the key record with the values (a device story) or marks the
  // story unfinished first (an account story); the record saved last clears the mark.
  await deps.rewrite({ uid: input.uid, story, oldKey: null, newKey: made.key, encryption: made.encryption, onProgress: input.onProgress })
  await input.resealCache?.(null, made.key, made.encryption)
  await deps.saveEncryption(input.uid, story.id, made.encryption)
  deps.clearPendingProtection(story.id)
  return { ok: true, encryption: made.encryption, key: made.key }
}

async function change(input: ApplyInput, deps: ProtectionDeps): Promise<ApplyOutcome> {
  const meta = metaOf(input.story)
  const key = deps.getStoryKey(input.story.id)
  if (!key || !meta) return refuse(UNLOCK_FIRST)
  const problem = passwordProblem(input.password, input.confirm)
  if (problem) return refuse(problem)
  const encryption = await deps.rewrapPassword(meta, key, input.password)
  await deps.saveEncryption(input.uid, input.story.id, encryption)
  return { ok: true, encryption, key }
}

async function recovery(input: ApplyInput, deps: ProtectionDeps): Promise<ApplyOutcome> {
  const meta = metaOf(input.story)
  const key = deps.getStoryKey(input.story.id)
  if (!key || !meta) return refuse(UNLOCK_FIRST)
  let encryption: EncryptionMeta
  if (meta.mode === 'password_recovery') encryption = withoutRecovery(meta)
  else {
    const accountPassword = accountPasswordFor(input, deps)
    if (!accountPassword) return refuse(NEED_ACCOUNT_PASSWORD)
    encryption = await deps.addRecovery(meta, key, accountPassword)
  }
  await deps.saveEncryption(input.uid, input.story.id, encryption)
  return { ok: true, encryption, key }
}

async function remove(input: ApplyInput, deps: ProtectionDeps): Promise<ApplyOutcome> {
  const key = deps.getStoryKey(input.story.id)
  if (!key) return refuse(UNLOCK_FIRST)
  // Everything is readable before the key record goes: a failure here is finished by a retry.
  await deps.rewrite({ uid: input.uid, story: input.story, oldKey: key, newKey: null, encryption: null, onProgress: input.onProgress })
  await input.resealCache?.(key, null, null)
  await deps.saveEncryption(input.uid, input.story.id, null)
  deps.forgetStoryKey(input.story.id)
  return { ok: true, encryption: null, key: null }
}

export interface FinishInput {
  story: Story
  uid: string
  key: CryptoKey
  onProgress?: (percent: number) => void
  resealCache?: ApplyInput['resealCache']
}

/**
 * Finishes a protection rewrite that was cut off (the story's key record is marked
 * unfinished), with the key the record wraps; answers the key record the story holds
 * now (null: protection removed), or the story's own when nothing was unfinished.
 */
export async function finishProtection(input: FinishInput, deps: ProtectionDeps): Promise<EncryptionMeta | null> {
  const meta = metaOf(input.story)
  const way = unfinishedRewrite(meta)
  if (!meta || !way) return meta
  const { uid, story, key, onProgress } = input
  if (way === 'seal') {
    const encryption = withoutUnfinished(meta)
    await deps.rewrite({ uid, story, oldKey: null, newKey: key, encryption, onProgress })
    await input.resealCache?.(null, key, encryption)
    await deps.saveEncryption(uid, story.id, encryption)
    return encryption
  }
  await deps.rewrite({ uid, story, oldKey: key, newKey: null, encryption: null, onProgress })
  await input.resealCache?.(key, null, null)
  await deps.saveEncryption(uid, story.id, null)
  deps.forgetStoryKey(story.id)
  return null
}

const STEPS: Record<ProtectionAction, (input: ApplyInput, deps: ProtectionDeps) => Promise<ApplyOutcome>> = { enable, change, recovery, remove }

/** Runs one Apply; a failure is written to the console and answered with the failure message. */
export async function applyProtection(input: ApplyInput, deps: ProtectionDeps): Promise<ApplyOutcome> {
  if (input.action !== 'change' && input.offlineBlocked) return refuse(OFFLINE_REFUSAL)
  try {
    await input.flushPending()
    input.onBusy?.()
    input.onProgress?.(0)
    return await STEPS[input.action](input, deps)
  } catch (error) {
    console.error('protection change failed:', error)
    return refuse(APPLY_FAILED)
  }
}
