// The request layer every web API call goes through: bearer token of the
// signed-in writer, the base address, ofetch's retry rule (a GET is sent once
// more on no answer or 408/409/425/429/500/502/503/504, a POST once) and one
// error shape, and a time limit: a request still unanswered after it is abandoned
// (aborted, so a late answer is never read) and fails as one that got no answer.
// No state and no queue: requests run concurrently.
import { ofetch } from 'ofetch'
import { withApiBase } from './api-base'
import { getClientAuth } from './auth-client'

/** What the layer needs of the identity client: its current user and ID token. */
export interface AuthSource {
  currentUser: { getIdToken(): Promise<string> } | null
}

export interface ApiFetchOptions {
  method?: string
  body?: Record<string, unknown> | unknown[]
  /** This call's time limit, when it moves a whole story (else the client's). */
  timeoutMs?: number
}

export const NOT_AUTHENTICATED = 'Not authenticated'
export const REQUEST_TIME_LIMIT_MS = 30_000

/**
 * A failed call. `statusCode`/`status` are absent when no answer came; then it
 * is a network failure. `statusMessage` is the answer body's sentence when it
 * has one, else the status text; `data` is the parsed body.
 */
export class ApiFetchError extends Error {
  statusCode?: number
  status?: number
  statusMessage?: string
  data?: unknown

  constructor(message: string, fields: { status?: number; statusMessage?: string; data?: unknown; cause?: unknown } = {}) {
    super(message, fields.cause === undefined ? undefined : { cause: fields.cause })
    // ofetch's name, so callers that know its errors recognise these too.
    this.name = 'FetchError'
    if (fields.status !== undefined) {
      this.statusCode = fields.status
      this.status = fields.status
    }
    if (fields.statusMessage !== undefined) this.statusMessage = fields.statusMessage
    if (fields.data !== undefined) this.data = fields.data
  }
}

function bodySentence(data: unknown): string | undefined {
  if (data === null || typeof data !== 'object') return undefined
  const text = (data as { statusMessage?: unknown }).statusMessage
  return typeof text === 'string' && text !== '' ? text : undefined
}

interface OfetchFailure {
  message?: string
  status?: number
  statusText?: string
  data?: unknown
}

function fromOfetch(reason: unknown): ApiFetchError {
  const failure = (reason ?? {}) as OfetchFailure
  const status = typeof failure.status === 'number' ? failure.status : undefined
  if (status === undefined) {
    return new ApiFetchError(failure.message || 'Network request failed', { cause: reason })
  }
  const sentence = bodySentence(failure.data)
  return new ApiFetchError(sentence ?? failure.message ?? `${status}`, {
    status,
    statusMessage: sentence ?? failure.statusText ?? '',
    data: failure.data,
    cause: reason,
  })
}

/** A token refresh that got no answer is as offline as a request that got none. */
async function idToken(user: { getIdToken(): Promise<string> }): Promise<string> {
  try {
    return await user.getIdToken()
  } catch (reason) {
    if ((reason as { code?: unknown } | null)?.code === 'auth/network-request-failed') {
      throw new ApiFetchError('Network request failed', { cause: reason })
    }
    throw reason
  }
}

export interface ApiClientOptions {
  /** The identity client whose current user signs the requests (default: the page's). */
  auth?: () => AuthSource | null
  /** Full address of a path (default: `withApiBase`). */
  url?: (path: string) => string
  /** Time limit of one call, retries included (default `REQUEST_TIME_LIMIT_MS`). */
  timeoutMs?: number
}

export type Expected<T> = { ok: true; body: T } | { ok: false; status: number; body: unknown }

export interface ApiClient {
  apiFetch<T = unknown>(path: string, options?: ApiFetchOptions): Promise<T>
  /** A request sent without a bearer token (sign-up, the release list). */
  publicApiFetch<T = unknown>(path: string, options?: ApiFetchOptions): Promise<T>
  userApiFetch<T = unknown>(uid: string, path: string, options?: ApiFetchOptions): Promise<T>
  apiFetchExpecting<T = unknown>(uid: string, path: string, expected: number[], options?: ApiFetchOptions): Promise<Expected<T>>
}

export function createApiClient(options: ApiClientOptions = {}): ApiClient {
  const authOf = options.auth ?? (() => getClientAuth() as AuthSource | null)
  const urlOf = options.url ?? withApiBase
  const timeoutMs = options.timeoutMs ?? REQUEST_TIME_LIMIT_MS
  // One deadline for the call: ofetch's own timeout would start again on its retry.
  const deadline = (ms = timeoutMs) => ({ signal: AbortSignal.timeout(ms) })

  async function apiFetch<T>(path: string, { method = 'POST', body, timeoutMs: limit }: ApiFetchOptions = {}): Promise<T> {
    const user = authOf()?.currentUser ?? null
    if (!user) throw new ApiFetchError(NOT_AUTHENTICATED, { status: 401, statusMessage: NOT_AUTHENTICATED })
    const token = await idToken(user)
    try {
      return await ofetch<T>(urlOf(path), {
        method,
        headers: { Authorization: `Bearer ${token}` },
        ...deadline(limit),
        ...(body === undefined ? {} : { body }),
      })
    } catch (reason) {
      throw fromOfetch(reason)
    }
  }

  async function publicApiFetch<T>(path: string, { method = 'POST', body, timeoutMs: limit }: ApiFetchOptions = {}): Promise<T> {
    try {
      return await ofetch<T>(urlOf(path), { method, ...deadline(limit), ...(body === undefined ? {} : { body }) })
    } catch (reason) {
      throw fromOfetch(reason)
    }
  }

  /** Ids are encoded here only for the user id; callers encode the ids in `path`. */
  function userApiFetch<T>(uid: string, path: string, options?: ApiFetchOptions): Promise<T> {
    return apiFetch<T>(`/api/${encodeURIComponent(uid)}/${path}`, options)
  }

  async function apiFetchExpecting<T>(uid: string, path: string, expected: number[], options?: ApiFetchOptions): Promise<Expected<T>> {
    try {
      return { ok: true, body: await userApiFetch<T>(uid, path, options) }
    } catch (reason) {
      const failure = reason as { statusCode?: unknown; status?: unknown; data?: unknown } | null
      const status = failure?.statusCode ?? failure?.status
      if (typeof status === 'number' && expected.includes(status)) {
        const data = failure?.data
        const body = data !== null && typeof data === 'object' ? (data as { data?: unknown }).data : undefined
        return { ok: false, status, body }
      }
      throw reason
    }
  }

  return { apiFetch, publicApiFetch, userApiFetch, apiFetchExpecting }
}

const pageClient = createApiClient()

/** The page's request layer: the signed-in writer of `getClientAuth`, `withApiBase`. */
export const apiFetch = pageClient.apiFetch
export const publicApiFetch = pageClient.publicApiFetch
export const userApiFetch = pageClient.userApiFetch
export const apiFetchExpecting = pageClient.apiFetchExpecting
