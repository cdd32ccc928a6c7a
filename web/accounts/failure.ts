// What a failure of an account action may show: on the console only its code, status and
// message, never the request, its body or its headers; on screen the screen's own texts.

function text(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null
}

/** One console-safe line for a failure: code, status and message. */
export function failureSummary(error: unknown): string {
  if (typeof error === 'string') return error
  if (error === null || typeof error !== 'object') return String(error)
  const failure = error as { code?: unknown; statusCode?: unknown; status?: unknown; statusMessage?: unknown; message?: unknown; name?: unknown }
  const parts: string[] = []
  const code = text(failure.code)
  if (code) parts.push(code)
  const status = failure.statusCode ?? failure.status
  if (typeof status === 'number') parts.push(String(status))
  const sentence = text(failure.statusMessage)
  if (sentence) parts.push(sentence)
  const message = text(failure.message)
  if (message && message !== sentence) parts.push(message)
  return parts.length > 0 ? parts.join(' ') : (text(failure.name) ?? 'unknown failure')
}

/** The code of an identity-service failure, else its message, else `fallback`. */
export function codeOrMessage(error: unknown, fallback: string): string {
  const failure = (error ?? {}) as { code?: unknown; message?: unknown }
  return text(failure.code) ?? text(failure.message) ?? fallback
}

/** The answer's status of a web API failure, when it got one. */
export function statusOf(error: unknown): number | null {
  const failure = (error ?? {}) as { statusCode?: unknown; status?: unknown }
  const status = failure.statusCode ?? failure.status
  return typeof status === 'number' ? status : null
}
