// The encryption gate of one story: whether the screen waits for the story password,
// and the openers and sealers that use the story key when one is unlocked (without a
// key, sealing writes cipher "none").
import { ref, type Ref } from 'vue'
import { isSealedEnvelope, unwrapContent, wrapContent } from '../../story-db/index'
import {
  getStoryKey,
  isLockedError,
  openSealedText,
  openStoredContent,
  openStoredContents,
  sealContent,
  sealText,
  setStoryKey,
} from '../../storage/index'

export interface EncryptionGate {
  locked: Ref<boolean>
  showUnlock: Ref<boolean>
  storyKey: () => CryptoKey | null
  isLockedError: (error: unknown) => boolean
  /** True, with the gate raised, when the story is protected and no key is cached. */
  gateOnLoad: (encryption: unknown) => boolean
  raiseGate: () => void
  adoptKey: (key: CryptoKey) => void
  /** The story is no longer protected: the gate goes down with no key. */
  lower: () => void
  openBlock: (content: unknown) => Promise<Record<string, unknown>>
  /** `openBlock` of many stored contents (a chapter's blocks), in their order. */
  openBlocks: (contents: readonly unknown[]) => Promise<Record<string, unknown>[]>
  sealBlock: (node: Record<string, unknown>) => Promise<unknown>
  openText: (value: unknown) => Promise<unknown>
  sealCommentText: (text: string) => Promise<unknown>
}

export function useEncryptionGate(storyId: string): EncryptionGate {
  const locked = ref(false)
  const showUnlock = ref(false)
  const storyKey = () => getStoryKey(storyId)

  function raiseGate(): void {
    locked.value = true
    showUnlock.value = true
  }

  return {
    locked,
    showUnlock,
    storyKey,
    isLockedError,
    gateOnLoad(encryption) {
      if (encryption === null || encryption === undefined || storyKey()) return false
      raiseGate()
      return true
    },
    raiseGate,
    adoptKey(key) {
      setStoryKey(storyId, key)
      locked.value = false
      showUnlock.value = false
    },
    lower() {
      locked.value = false
      showUnlock.value = false
    },
    openBlock: async (content) => unwrapContent(await openStoredContent(content, storyKey())),
    openBlocks: async (contents) => (await openStoredContents(contents, storyKey())).map(unwrapContent),
    sealBlock: (node) => sealContent(wrapContent(node), storyKey()),
    openText: async (value) => (isSealedEnvelope(value) ? openSealedText(value, storyKey()) : value),
    sealCommentText: async (text) => {
      const key = storyKey()
      return key ? sealText(text, key) : text
    },
  }
}
