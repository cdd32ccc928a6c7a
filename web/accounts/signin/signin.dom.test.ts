// The sign-in box, sign-up and reset screens over stand-ins of the account actions: the
// messages for every kind of failure, where success leads, and what reaches the console.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h, type Component } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { settle, widgetMount } from '../../shell/testing/widgets'
import { useUserState } from '../../shell/index'

const actions = vi.hoisted(() => ({
  logIn: vi.fn(),
  logOut: vi.fn(),
  requestPasswordReset: vi.fn(),
  signUp: vi.fn(),
}))
vi.mock('../session', async (original) => ({ ...(await original<typeof import('../session')>()), ...actions }))
vi.mock('../requests', async (original) => ({ ...(await original<typeof import('../requests')>()), signUp: actions.signUp }))

import LoginBox from './LoginBox.vue'
import ResetScreen from './ResetScreen.vue'
import SignupScreen from './SignupScreen.vue'

const SECRET = 'correct horse battery'
let wrapper: VueWrapper | null = null
let logged: string[] = []

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
  for (const fn of Object.values(actions)) fn.mockReset()
  logged = []
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void logged.push(args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' ')))
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

async function show(component: Component, at: string): Promise<Router> {
  const stub = defineComponent({ render: () => h('div', 'elsewhere') })
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/login', component: stub },
      { path: '/signup', component: stub },
      { path: '/reset', component: stub },
      { path: '/:pathMatch(.*)*', component: stub },
    ],
  })
  await router.push(at)
  const options = widgetMount()
  wrapper = mount(component, { ...options, global: { ...options.global, plugins: [...options.global.plugins, router] } })
  await settle()
  return router
}

const text = () => document.body.textContent ?? ''
const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement
const field = (label: string) => {
  const labelEl = [...document.querySelectorAll('label[for]')].find((l) => l.textContent?.trim() === label)
  return document.getElementById(labelEl?.getAttribute('for') ?? '') as HTMLInputElement
}
async function type(label: string, value: string) {
  const input = field(label)
  input.value = value
  input.dispatchEvent(new Event('input'))
  await settle(0)
}
const alerts = () => [...document.querySelectorAll('.v-alert')].map((a) => a.textContent?.trim() ?? '')

describe('LoginBox', () => {
  // [failure, message shown, reset hint]
  const FAILURES: [string, unknown, string, boolean][] = [
    ['wrong password', { code: 'auth/wrong-password', message: 'x', customData: { password: SECRET } }, 'Incorrect password.', true],
    ['wrong password behind enumeration protection', { code: 'auth/invalid-credential' }, 'Incorrect password.', true],
    ['another refusal', { code: 'auth/user-disabled', message: 'Firebase: Error' }, 'auth/user-disabled', false],
    ['no identity service', { code: 'app/auth-unavailable', message: 'Authentication is not available right now.' }, 'app/auth-unavailable', false],
    ['a failure with a message only', new Error('boom'), 'boom', false],
    ['a failure with nothing', {}, 'Sign in failed. Please try again.', false],
  ]

  it.each(FAILURES)('%s', async (_, failure, message, hint) => {
    actions.logIn.mockRejectedValue(failure)
    const router = await show(LoginBox, '/login')
    await type('Email', 'w@example.org')
    await type('Password', SECRET)
    button('Sign In').click()
    await settle()
    expect(alerts()[0]).toBe(message)
    expect(text().includes('Forgot your password? Reset Password')).toBe(hint)
    expect(router.currentRoute.value.fullPath).toBe('/login')
    expect(logged.some((line) => line.startsWith('Sign in failed'))).toBe(true)
    expect(logged.join('\n')).not.toContain(SECRET)
    // A click on the message clears it.
    ;(document.querySelector('.v-alert') as HTMLElement).click()
    await settle()
    expect(alerts()).toHaveLength(hint ? 1 : 0)
  })

  it('signs in with the box unticked for a session only, and goes to the last story of that writer', async () => {
    localStorage.setItem('qv-last-story:w1', 's9')
    actions.logIn.mockResolvedValue({ user: { uid: 'w1' } })
    const router = await show(LoginBox, '/login')
    await type('Email', 'w@example.org')
    await type('Password', SECRET)
    ;(document.querySelector('input[type="checkbox"]') as HTMLInputElement).click()
    await settle()
    button('Sign In').click()
    await settle()
    expect(actions.logIn).toHaveBeenCalledWith({ email: 'w@example.org', password: SECRET }, false)
    expect(router.currentRoute.value.fullPath).toBe('/stories/s9')
  })

  it('signed in: fields disabled, "Sign Out" goes home once signed out', async () => {
    let signedOut: () => void = () => undefined
    actions.logOut.mockReturnValue(new Promise<void>((resolve) => (signedOut = resolve)))
    const router = await show(LoginBox, '/login')
    const store = useUserState()
    store.uid = 'w1'
    await settle()
    expect(field('Email').disabled).toBe(true)
    expect(field('Password').disabled).toBe(true)
    button('Sign Out').click()
    await settle()
    expect(router.currentRoute.value.fullPath).toBe('/login')
    signedOut()
    await settle()
    expect(router.currentRoute.value.fullPath).toBe('/')
  })
})

describe('LoginBox: the way to sign up', () => {
  it('"Sign Up" is a link to the sign-up screen, and following it goes there', async () => {
    const router = await show(LoginBox, '/login')
    const links = [...document.querySelectorAll('a')].filter((a) => a.textContent?.trim() === 'Sign Up')
    expect(links).toHaveLength(1)
    expect(links[0].getAttribute('href')).toBe('/signup')
    links[0].click()
    await settle()
    expect(router.currentRoute.value.fullPath).toBe('/signup')
  })
})

describe('SignupScreen', () => {
  async function fill(email: string, password: string, confirm: string, name: string) {
    await type('Email', email)
    await type('Password', password)
    await type('Confirm Password', confirm)
    await type('Display Name', name)
  }

  it('collects every field message in order and sends nothing', async () => {
    await show(SignupScreen, '/signup')
    await fill('w@example', '12345', '54321', 'W')
    button('Sign Up').click()
    await settle()
    expect(alerts()).toEqual(['Please enter a valid email address.', 'Please enter a password with at least 8 characters.', 'Passwords do not match.'])
    expect(actions.signUp).not.toHaveBeenCalled()
    // Any key in the form clears them.
    field('Email').dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }))
    await settle()
    expect(alerts()).toEqual([])
  })

  it('signs up without a token, signs in to last, and opens the new profile', async () => {
    actions.signUp.mockResolvedValue({ uid: 'new1' })
    actions.logIn.mockResolvedValue({ user: { uid: 'new1' } })
    const router = await show(SignupScreen, '/signup')
    await fill('w@example.org', SECRET, SECRET, '   ')
    button('Sign Up').click()
    await settle()
    expect(actions.signUp).toHaveBeenCalledWith({ email: 'w@example.org', password: SECRET, display_name: '   ' })
    expect(actions.logIn).toHaveBeenCalledWith({ email: 'w@example.org', password: SECRET }, true)
    expect(router.currentRoute.value.fullPath).toBe('/new1/profile')
  })

  // [failure of sign-up or of the sign-in after it, the one message, reset hint]
  const FAILURES: [string, 'signUp' | 'logIn', unknown, string, boolean][] = [
    ['e-mail in use', 'signUp', { statusCode: 409, statusMessage: 'Conflict', message: 'x', options: { body: { password: SECRET } } }, 'w@example.org is already in use.', true],
    ['the web API explains', 'signUp', { statusCode: 400, statusMessage: 'Display name must be 1 to 50 characters' }, 'Display name must be 1 to 50 characters', false],
    ['no answer', 'signUp', { name: 'FetchError', message: 'Network request failed' }, 'Network request failed', false],
    ['nothing to say', 'signUp', {}, 'Sign up failed. Please try again.', false],
    ['the sign-in after it fails', 'logIn', { code: 'auth/network-request-failed' }, 'auth/network-request-failed', false],
  ]

  it.each(FAILURES)('%s', async (_, which, failure, message, hint) => {
    actions.signUp.mockResolvedValue({ uid: 'new1' })
    actions.logIn.mockResolvedValue({ user: { uid: 'new1' } })
    actions[which].mockRejectedValue(failure)
    const router = await show(SignupScreen, '/signup')
    await fill('w@example.org', SECRET, SECRET, 'Wren')
    button('Sign Up').click()
    await settle()
    expect(alerts().filter((a) => !a.startsWith('Forgot'))).toEqual([message])
    expect(text().includes('Forgot your password?  Reset Password') || text().includes('Forgot your password? Reset Password')).toBe(hint)
    expect(router.currentRoute.value.fullPath).toBe('/signup')
    expect(logged.some((line) => line.startsWith('Sign up failed'))).toBe(true)
    expect(logged.join('\n')).not.toContain(SECRET)
  })
})

describe('ResetScreen', () => {
  // [what the identity service does, message, form still shown]
  const SENT = 'If an account exists for that email, a password reset link has been sent.'
  const CASES: [string, unknown, string, boolean][] = [
    ['sent', undefined, SENT, false],
    ['no such account', { code: 'auth/user-not-found' }, SENT, false],
    ['a failure without a code', new Error('offline'), SENT, false],
    ['a failure with a code', { code: 'auth/too-many-requests' }, 'auth/too-many-requests', true],
  ]

  it.each(CASES)('%s', async (_, failure, message, formShown) => {
    if (failure === undefined) actions.requestPasswordReset.mockResolvedValue(undefined)
    else actions.requestPasswordReset.mockRejectedValue(failure)
    await show(ResetScreen, '/reset')
    await type('Email', 'w@example.org')
    button('Send Reset Email').click()
    await settle()
    expect(actions.requestPasswordReset).toHaveBeenCalledWith('w@example.org')
    expect(alerts()).toEqual([message])
    expect(Boolean(button('Send Reset Email'))).toBe(formShown)
  })

  it('refuses an address that is not one, without asking', async () => {
    await show(ResetScreen, '/reset')
    await type('Email', 'w@example')
    button('Send Reset Email').click()
    await settle()
    expect(alerts()).toEqual(['Please enter a valid email address.'])
    expect(actions.requestPasswordReset).not.toHaveBeenCalled()
  })
})
