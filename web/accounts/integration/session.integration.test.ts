// Account actions against the real local web API and the Auth emulator: sign-up without a
// token, sign-in with both wrong-password codes, profile and account load, sign-out, reset.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { getAccountPassword, getClientAuth, initFirebaseClient, setApiBase } from '../../storage/index'
import { authEmulator, FIREBASE_SETTINGS, startWebApi, type Emulator, type WebApi } from '../../storage/integration/harness'
import { fetchAccount, fetchProfile, signUp } from '../requests'
import { isWrongPassword, logIn, logOut, requestPasswordReset } from '../session'

let emulator: Emulator
let api: WebApi
const email = `writer-${Date.now()}@example.org`
const password = 'long enough'

beforeAll(async () => {
  emulator = authEmulator()
  api = await startWebApi(emulator.address)
  setApiBase(api.base)
  initFirebaseClient(FIREBASE_SETTINGS, { authUrl: emulator.address })
}, 120_000)

afterAll(async () => {
  await logOut().catch(() => undefined)
  await api?.close()
  emulator?.stop()
})

async function failure(run: () => Promise<unknown>): Promise<Record<string, unknown>> {
  try {
    await run()
  } catch (error) {
    return error as Record<string, unknown>
  }
  throw new Error('expected a failure')
}

describe('account session', () => {
  it('signs up without a token, signs in, loads profile and account, signs out', async () => {
    expect(getClientAuth()?.currentUser ?? null).toBeNull()
    const { uid } = await signUp({ email, password, display_name: 'Wren' })
    expect(typeof uid).toBe('string')

    const result = await logIn({ email, password }, false)
    expect(result.user.uid).toBe(uid)
    expect(getAccountPassword()).toBe(password)

    const profile = await fetchProfile(uid)
    expect(profile.display_name).toBe('Wren')
    const account = await fetchAccount(uid)
    expect(account).not.toBeNull()

    await logOut()
    expect(getClientAuth()?.currentUser ?? null).toBeNull()
    expect(getAccountPassword()).toBeNull()
  })

  it('a second sign-up with the same e-mail answers 409', async () => {
    const err = await failure(() => signUp({ email, password, display_name: 'Again' }))
    expect(err.statusCode).toBe(409)
  })

  it('a wrong password is recognised whichever of the two codes the service gives', async () => {
    const err = await failure(() => logIn({ email, password: 'not the password' }))
    expect(isWrongPassword(err)).toBe(true)
    expect(getAccountPassword()).toBeNull()
  })

  it('refuses a sign-in without credentials', async () => {
    const err = await failure(() => logIn(null))
    expect(err.message).toBe('No credentials provided')
  })

  it('a reset request for an unknown address fails only with the code the screen ignores, or not at all', async () => {
    const outcome = await requestPasswordReset('nobody-here@example.org').then(
      () => 'sent',
      (error: { code?: string }) => error.code,
    )
    expect(['sent', 'auth/user-not-found']).toContain(outcome)
    await expect(requestPasswordReset(email)).resolves.toBeUndefined()
  })
})
