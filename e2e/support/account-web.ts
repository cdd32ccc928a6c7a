// The browser build with accounts: the build served with a runtime configuration that
// points at the local web API and the Auth emulator (startAccountServices), plus a
// writer's own web API client in Node for seeding and for checking what the server holds.
import { deleteApp, initializeApp } from 'firebase/app'
import { connectAuthEmulator, getAuth, signInWithEmailAndPassword, type Auth } from 'firebase/auth'
import type { Page } from 'playwright-core'
import { runtimeConfigScript, type RuntimeConfig } from '../../web/app/runtime-config'
import { createAccountStories, createApiClient } from '../../web/storage/index'
import { booted } from './app'
import { startAccountServices, type AccountServices } from './accounts'
import { serveStatic, webDist } from './static-server'

export const FIREBASE = {
  apiKey: 'demo-api-key',
  authDomain: 'demo-quorvel.firebaseapp.com',
  projectId: 'demo-quorvel',
  storageBucket: '',
  messagingSenderId: '',
  appId: '',
  measurementId: '',
}

/** `webAddress`: where the page is served (share links start there). */
export function accountConfig(services: Pick<AccountServices, 'apiBase' | 'authEmulator'>, webAddress = ''): RuntimeConfig {
  return { apiBase: services.apiBase, webAddress, appVersion: '0.1.3', firebase: FIREBASE, firebaseEmulators: { authUrl: `http://${services.authEmulator}` } }
}

/** index.html with its configuration script replaced. */
export function withConfig(html: string, config: RuntimeConfig): string {
  const script = runtimeConfigScript(config)
  if (!/window\.__QV_CONFIG__ = [^<]*/.test(html)) throw new Error('the page has no configuration script')
  return html.replace(/window\.__QV_CONFIG__ = [^<]*/, () => script)
}

export interface AccountWeb {
  url: string
  services: AccountServices
  close(): Promise<void>
}

/** Serves the browser build for accounts; the web API allows the served origin. */
export async function serveAccountWeb(): Promise<AccountWeb> {
  let config: RuntimeConfig | null = null
  const server = await serveStatic(webDist(), { rewriteIndex: (html) => (config ? withConfig(html, config) : html) })
  const services = await startAccountServices([server.url])
  config = accountConfig(services, server.url)
  return {
    url: server.url,
    services,
    async close() {
      await server.close()
      await services.stop()
    },
  }
}

export interface NodeWriter {
  uid: string
  auth: Auth
  stories: ReturnType<typeof createAccountStories>
  close(): Promise<void>
}

/** The writer signed in from Node, with the story requests of the interface. */
export async function nodeWriter(services: AccountServices, email: string, password: string): Promise<NodeWriter> {
  const app = initializeApp(FIREBASE, `node-${email}-${Date.now()}`)
  const auth = getAuth(app)
  connectAuthEmulator(auth, `http://${services.authEmulator}`, { disableWarnings: true })
  const { user } = await signInWithEmailAndPassword(auth, email, password)
  const stories = createAccountStories(createApiClient({ auth: () => auth, url: (path) => services.apiBase + path }))
  return { uid: user.uid, auth, stories, close: () => deleteApp(app) }
}

/** A new writer signed up through the web API, then signed in from Node. */
export async function signUpWriter(services: AccountServices, email: string, password: string, displayName: string): Promise<NodeWriter> {
  const answer = await fetch(`${services.apiBase}/api/signup`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password, display_name: displayName }),
  })
  if (answer.status !== 200) throw new Error(`sign-up of ${email} answered ${answer.status}`)
  return nodeWriter(services, email, password)
}

/** Signs the page's writer in through the login screen and waits for My Stories. */
export async function signInPage(page: Page, email: string, password: string): Promise<void> {
  await page.goto('/#/login')
  await booted(page)
  await fill(page, 'Email', email)
  await fill(page, 'Password', password)
  await page.getByRole('button', { name: 'Sign In' }).click()
  await page.waitForURL(/#\/stories/, { timeout: 20_000 })
}

/** Console lines that carry a secret: the password, an ID token, a bearer header or a request body. */
export function leakingLines(lines: string[], secrets: string[]): string[] {
  const patterns = [/Bearer\s/i, /eyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]*/, /"password"/, /"pack"\s*:/, /"base"\s*:/, /idToken/i]
  return lines.filter((line) => secrets.some((s) => s && line.includes(s)) || patterns.some((p) => p.test(line)))
}

/** Fills a text field found by its label. */
export async function fill(page: Page, label: string, value: string): Promise<void> {
  await page.getByLabel(label, { exact: true }).fill(value)
}
