// A sealing worker: JSON texts in, the base64 of their gzip out, in their order. The same
// deflate as the page's own, so the octets are the same whichever side sealed a value.
// Started by seal-pool.ts only.
import { bytesToBase64 } from './base64'
import { gzipLevel6 } from './deflate'

export interface SealRequest {
  id: number
  texts: string[]
}

export interface SealAnswer {
  id: number
  data: string[]
}

const encoder = new TextEncoder()

/** The base64 of the gzip of each text's UTF-8. */
export function gzipTexts(texts: readonly string[]): string[] {
  return texts.map((t) => bytesToBase64(gzipLevel6(encoder.encode(t))))
}

const scope = globalThis as unknown as { postMessage?: (m: SealAnswer) => void; addEventListener?: (t: 'message', h: (e: MessageEvent<SealRequest>) => void) => void; document?: unknown }
if (typeof scope.document === 'undefined' && typeof scope.addEventListener === 'function' && typeof scope.postMessage === 'function') {
  scope.addEventListener('message', (e) => scope.postMessage!({ id: e.data.id, data: gzipTexts(e.data.texts) }))
}
