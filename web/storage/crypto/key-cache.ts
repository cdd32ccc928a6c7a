// Unlocked story keys and the remembered account password, in memory only.
// Emptied at sign-out; never written to files, local storage or requests.

const storyKeys = new Map<string, CryptoKey>()
let accountPassword: string | null = null

export function setStoryKey(storyId: string, key: CryptoKey): void {
  storyKeys.set(storyId, key)
}

export function getStoryKey(storyId: string): CryptoKey | null {
  return storyKeys.get(storyId) ?? null
}

export function forgetStoryKey(storyId: string): void {
  storyKeys.delete(storyId)
}

export function setAccountPassword(password: string): void {
  accountPassword = password
}

export function getAccountPassword(): string | null {
  return accountPassword
}

/** Forgets every story key and the account password. */
export function clearKeyCache(): void {
  storyKeys.clear()
  accountPassword = null
}
