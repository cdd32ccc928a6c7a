// Build side (Node): the content security policy of the browser build, written into
// index.html as a meta element. It is the desktop host's own policy: the directives of
// host/config/quorvel.conf.json.in with the product's deployment hosts
// (host/config/deploy/release.cmake), script-src as the host builds it ('self',
// 'wasm-unsafe-eval' and the hashes of the page's inline scripts), plus the web API and
// identity emulator origins of the page's runtime configuration. Used by the Vite build
// and by the test servers that serve the page with another configuration.
import { createHash } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { readRuntimeConfig, type RuntimeConfig } from './runtime-config'

export type Directive = [name: string, sources: string[]]

// A meta element cannot carry these; the host's header may.
const HEADER_ONLY = new Set(['frame-ancestors', 'report-uri', 'sandbox'])

/** The host's configured directives, in order, with the product build's hosts filled in. */
export function hostDirectives(repo: string): Directive[] {
  const values = new Map<string, string>()
  for (const m of readFileSync(join(repo, 'host/config/deploy/release.cmake'), 'utf8').matchAll(/^set\((QV_\w+) "([^"]*)"\)/gm)) values.set(m[1], m[2])
  const template = readFileSync(join(repo, 'host/config/quorvel.conf.json.in'), 'utf8')
  const config = JSON.parse(template.replace(/@(QV_\w+)@/g, (whole, name: string) => values.get(name) ?? whole)) as { security: { csp: Directive[] } }
  const directives = config.security.csp
  const unfilled = directives.flatMap(([, sources]) => sources).find((s) => s.includes('@'))
  if (unfilled) throw new Error(`page policy: no deployment value for ${unfilled}`)
  return directives
}

function originOf(address: string): string | null {
  try {
    const url = new URL(address)
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.origin : null
  } catch {
    return null
  }
}

/** The policy text for a page with `config` whose inline scripts have `inlineHashes`. */
export function pagePolicy(directives: Directive[], config: RuntimeConfig, inlineHashes: string[]): string {
  const api = originOf(config.apiBase)
  const emulator = originOf(config.firebaseEmulators.authUrl)
  // Profile pictures and release downloads come from the web API as well.
  const added: Record<string, (string | null)[]> = { 'connect-src': [api, emulator], 'img-src': [api] }
  const parts: Directive[] = []
  const script = ["'self'", "'wasm-unsafe-eval'"]
  for (const [name, sources] of directives) {
    if (HEADER_ONLY.has(name)) continue
    if (name === 'script-src') script.push(...sources)
    else parts.push([name, [...new Set([...sources, ...(added[name] ?? []).filter((s): s is string => s !== null)])]])
  }
  parts.push(['script-src', [...new Set([...script, ...inlineHashes])]])
  return parts.map(([name, sources]) => [name, ...sources].join(' ')).join('; ')
}

const INLINE_SCRIPT = /<script\b([^>]*)>([\s\S]*?)<\/script>/gi

/** 'sha256-…' of each inline script's exact text, as the host's asset table has them. */
export function inlineScriptHashes(html: string): string[] {
  const out: string[] = []
  for (const m of html.matchAll(INLINE_SCRIPT)) {
    if (/\ssrc\s*=/i.test(m[1])) continue
    out.push(`'sha256-${createHash('sha256').update(m[2], 'utf8').digest('base64')}'`)
  }
  return out
}

const POLICY_META = /[ \t]*<meta http-equiv="Content-Security-Policy" content="[^"]*">\n?/
const CHARSET_META = /<meta charset="[^"]*"\s*\/?>/i
const CONFIG_SCRIPT = /window\.__QV_CONFIG__ = ([^<]*)/

/** The runtime configuration written into the page (every member present). */
export function pageConfig(html: string): RuntimeConfig {
  const m = CONFIG_SCRIPT.exec(html)
  if (!m) throw new Error('page policy: the page has no configuration script')
  return readRuntimeConfig(JSON.parse(m[1]) as Partial<RuntimeConfig>)
}

/**
 * The page with its policy element (re)written from its own configuration and inline
 * scripts, right after the charset element so that it covers every script.
 */
export function withPagePolicy(html: string, directives: Directive[]): string {
  const bare = html.replace(POLICY_META, '')
  if (!CHARSET_META.test(bare)) throw new Error('page policy: the page has no charset element')
  const policy = pagePolicy(directives, pageConfig(bare), inlineScriptHashes(bare)).replace(/&/g, '&amp;').replace(/"/g, '&quot;')
  return bare.replace(CHARSET_META, (charset) => `${charset}\n    <meta http-equiv="Content-Security-Policy" content="${policy}">`)
}
