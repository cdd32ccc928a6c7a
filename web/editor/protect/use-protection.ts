// The editor screen's side of protection: the dialog's open flag, whether changes wait
// offline, and what the screen does when protection changed, when the story was
// unlocked and when the recovery wrap needs repair.
import { computed, ref } from 'vue'
import type { EncryptionMeta } from '../../story-db/index'
import { addRecovery, announceProtectionChange, getAccountPassword, LOCAL_UID, type Story } from '../../storage/index'
import type { EditorScreen } from '../screen/use-editor-screen'
import { pageProtectionDeps } from './page-deps'
import { finishProtection, type ProtectionDeps } from './protection-steps'

export interface ProtectionStories {
  fetchStory(uid: string, storyId: string): Promise<Story>
  saveEncryption(uid: string, storyId: string, encryption: unknown): Promise<unknown>
}

export interface ProtectionOptions {
  storyId: string
  stories: ProtectionStories
  /** True while a writer is signed in (recovery is repaired only then). */
  signedIn: () => boolean
  applyStoryPatch?: (storyId: string, patch: Partial<Story>) => void
  deps?: ProtectionDeps
}

type Screen = Pick<EditorScreen, 'story' | 'workspaceUid' | 'deviceStory' | 'gate' | 'loader' | 'account' | 'saveBarrier'>

export function useProtection(screen: Screen, options: ProtectionOptions) {
  const { storyId, stories } = options
  const dialogOpen = ref(false)
  const offlineBlocked = computed(() => !screen.deviceStory.value && (screen.account.offline.value || screen.account.hasPending.value))
  const uid = computed(() => screen.workspaceUid.value ?? '')

  /** The rewritten plan texts, binned chapters and book details, as stored now. */
  async function takeStoredTexts(current: Story): Promise<void> {
    const fresh = await stories.fetchStory(uid.value, storyId)
    const byId = new Map([...(fresh.segments ?? []), ...(fresh.deleted ?? [])].map((s) => [s.id, s]))
    for (const segment of [...(current.segments ?? []), ...(current.deleted ?? [])]) {
      const stored = byId.get(segment.id)
      if (!stored) continue
      for (const key of ['synopsis', 'notes'] as const) {
        if (stored[key] === undefined) delete segment[key]
        else segment[key] = stored[key]
      }
    }
    current.book_meta = fresh.book_meta
  }

  async function onChanged(encryption: EncryptionMeta | null, key: CryptoKey | null): Promise<void> {
    const current = screen.story.value
    if (!current) return
    current.encryption = encryption
    options.applyStoryPatch?.(storyId, { encryption })
    if (encryption && key) screen.gate.adoptKey(key)
    announceProtectionChange(storyId, encryption, key)
    try {
      await takeStoredTexts(current)
      if (!screen.deviceStory.value) {
        await screen.account.cacheStory(current)
        await screen.account.rebuildEngine(current.status)
      }
      const open = screen.loader.selectedSegmentId.value
      if (open) await screen.loader.loadChapter(open)
    } catch (error) {
      console.error('reloading the story after a protection change failed:', error)
    }
  }

  /** This device's cached copy of an account story, rewritten with it. */
  async function resealCache(oldKey: CryptoKey | null, newKey: CryptoKey | null, encryption: EncryptionMeta | null): Promise<void> {
    if (!screen.deviceStory.value) await screen.account.resealCache(oldKey, newKey, encryption)
  }

  /** Finishes a protection change that was cut off, once the story is unlocked; a failure throws. */
  async function finishUnfinished(key: CryptoKey): Promise<void> {
    const current = screen.story.value
    if (!current) return
    const encryption = await finishProtection({ story: current, uid: uid.value, key, resealCache }, options.deps ?? pageProtectionDeps)
    await onChanged(encryption, encryption ? key : null)
    if (encryption) return
    // Protection is gone, and the unlock dialog with it: the story opens as any other.
    screen.gate.lower()
    const first = current.segments?.[0]
    if (first) await screen.loader.selectChapter(first.id)
  }

  async function onUnlocked(key: CryptoKey): Promise<void> {
    screen.gate.adoptKey(key)
    const first = screen.story.value?.segments?.[0]
    if (first) await screen.loader.selectChapter(first.id)
  }

  async function onRepairRecovery(key: CryptoKey): Promise<void> {
    const current = screen.story.value
    const meta = current?.encryption as EncryptionMeta | null | undefined
    if (!current || !meta || !options.signedIn()) return
    const accountPassword = getAccountPassword()
    if (!accountPassword) return
    try {
      const encryption = await addRecovery(meta, key, accountPassword)
      await stories.saveEncryption(uid.value || LOCAL_UID, storyId, encryption)
      current.encryption = encryption
    } catch (error) {
      console.error('recovery rewrap failed (will retry next unlock):', error)
    }
  }

  return { dialogOpen, offlineBlocked, uid, onChanged, onUnlocked, onRepairRecovery, resealCache, finishUnfinished }
}

export type Protection = ReturnType<typeof useProtection>
