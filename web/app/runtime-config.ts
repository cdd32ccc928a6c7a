// The runtime configuration: written into index.html by the build (from QV_* variables),
// read by the start-up plugins from `window.__QV_CONFIG__`.

export interface FirebaseSettings {
  apiKey: string
  authDomain: string
  projectId: string
  storageBucket: string
  messagingSenderId: string
  appId: string
  measurementId: string
}

export interface RuntimeConfig {
  /** Web API origin without a trailing "/"; empty when none is configured. */
  apiBase: string
  /** Where the browser build is served, without a trailing "/" (share links start here); empty when none. */
  webAddress: string
  appVersion: string
  /** Identity project; an empty `apiKey` means sign-in is disabled. */
  firebase: FirebaseSettings
  firebaseEmulators: { authUrl: string }
}

/** The build variable behind each identity setting. */
export const FIREBASE_ENV: Readonly<Record<keyof FirebaseSettings, string>> = {
  apiKey: 'QV_FIREBASE_API_KEY',
  authDomain: 'QV_FIREBASE_AUTH_DOMAIN',
  projectId: 'QV_FIREBASE_PROJECT_ID',
  storageBucket: 'QV_FIREBASE_STORAGE_BUCKET',
  messagingSenderId: 'QV_FIREBASE_MESSAGING_SENDER_ID',
  appId: 'QV_FIREBASE_APP_ID',
  measurementId: 'QV_FIREBASE_MEASUREMENT_ID',
}

/** Build side: the configuration from build variables (QV_API_BASE, QV_WEB_ADDRESS, QV_FIREBASE_*, QV_AUTH_EMULATOR_URL). */
export function runtimeConfigFromEnv(env: Record<string, string | undefined>, appVersion: string): RuntimeConfig {
  const text = (name: string) => (env[name] ?? '').trim()
  const firebase = {} as FirebaseSettings
  for (const [key, name] of Object.entries(FIREBASE_ENV)) firebase[key as keyof FirebaseSettings] = text(name)
  return {
    apiBase: text('QV_API_BASE').replace(/\/+$/, ''),
    webAddress: text('QV_WEB_ADDRESS').replace(/\/+$/, ''),
    appVersion,
    firebase,
    firebaseEmulators: { authUrl: text('QV_AUTH_EMULATOR_URL') },
  }
}

/** Build side: the configuration as the body of an inline script (safe inside <script>). */
export function runtimeConfigScript(config: RuntimeConfig): string {
  const json = JSON.stringify(config)
    .replace(/</g, '\\u003c')
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029')
  return `window.__QV_CONFIG__ = ${json}`
}

declare global {
  interface Window {
    __QV_CONFIG__?: Partial<RuntimeConfig>
  }
}

/** Page side: the configuration the page carries, with every member present. */
export function readRuntimeConfig(source: Partial<RuntimeConfig> | undefined = window.__QV_CONFIG__): RuntimeConfig {
  const given = source ?? {}
  const base = runtimeConfigFromEnv({}, typeof given.appVersion === 'string' ? given.appVersion : '')
  return {
    apiBase: typeof given.apiBase === 'string' ? given.apiBase : '',
    webAddress: typeof given.webAddress === 'string' ? given.webAddress : '',
    appVersion: base.appVersion,
    firebase: { ...base.firebase, ...(given.firebase ?? {}) },
    firebaseEmulators: { ...base.firebaseEmulators, ...(given.firebaseEmulators ?? {}) },
  }
}
