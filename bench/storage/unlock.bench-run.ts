// Unlock of a protected story (PBKDF2-SHA256 at 600,000 iterations, then the
// key unwrap) against the bare WebCrypto PBKDF2 derivation it is built on.
import { it } from 'vitest'
import { createEncryption, PBKDF2_ITERATIONS, unwrapWithPassword } from '../../web/storage/index'
import { median, ms, sample } from './figures'

const RUNS = 11

it('unlock time against bare PBKDF2', async () => {
  const { encryption } = await createEncryption('a story password')
  const salt = Uint8Array.from(atob(encryption.kdf.salt), (c) => c.charCodeAt(0))
  const bare = async () => {
    const base = await crypto.subtle.importKey('raw', new TextEncoder().encode('a story password'), 'PBKDF2', false, ['deriveBits'])
    await crypto.subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations: PBKDF2_ITERATIONS }, base, 256)
  }
  const unlock = () => unwrapWithPassword(encryption, 'a story password')
  await bare() // warm-up
  await unlock()
  // Interleaved, so load from other processes falls on both alike.
  const bareTimes: number[] = []
  const unlockTimes: number[] = []
  for (let i = 0; i < RUNS; i++) {
    bareTimes.push(...(await sample(1, bare)))
    unlockTimes.push(...(await sample(1, unlock)))
  }
  const ratio = median(unlockTimes) / median(bareTimes)
  console.log(
    [
      `unlock (${PBKDF2_ITERATIONS} iterations), ${RUNS} runs`,
      `  bare PBKDF2 median ${ms(median(bareTimes))}`,
      `  unlock      median ${ms(median(unlockTimes))}`,
      `  ratio ${ratio.toFixed(3)} (goal <= 1.2)`,
    ].join('\n'),
  )
})
