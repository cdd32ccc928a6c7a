// The text a failed profile change shows: the web API's sentence, else the error's own
// message, else a fixed text naming the action.
export function failureText(error: unknown, fallback: string): string {
  const failure = (error ?? {}) as { data?: { statusMessage?: unknown }; statusMessage?: unknown; message?: unknown }
  for (const text of [failure.data?.statusMessage, failure.statusMessage, failure.message]) {
    if (typeof text === 'string' && text !== '') return text
  }
  return fallback
}
