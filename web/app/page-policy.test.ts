// The browser build's policy element: the host's directives, the page's configured
// services, and hashes that follow the page's inline scripts when it is written anew.
import { createHash } from 'node:crypto'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { hostDirectives, withPagePolicy } from './page-policy'
import { runtimeConfigFromEnv, runtimeConfigScript } from './runtime-config'

const repo = fileURLToPath(new URL('../..', import.meta.url))
const directives = hostDirectives(repo)

function page(env: Record<string, string>): string {
  const config = runtimeConfigScript(runtimeConfigFromEnv(env, '0.1.3'))
  return `<!doctype html>\n<html><head>\n    <meta charset="utf-8" />\n    <script>${config}</script>\n    <script type="module" src="./assets/index.js"></script>\n  </head><body></body></html>`
}

function policyOf(html: string): Map<string, string[]> {
  const metas = [...html.matchAll(/<meta http-equiv="Content-Security-Policy" content="([^"]*)">/g)]
  expect(metas).toHaveLength(1)
  return new Map(metas[0][1].split('; ').map((part) => [part.split(' ')[0], part.split(' ').slice(1)]))
}

const hash = (text: string) => `'sha256-${createHash('sha256').update(text).digest('base64')}'`

describe('the page policy element', () => {
  it("holds the host's directives in order, script-src last as the host writes it, before the first script", () => {
    const html = withPagePolicy(page({}), directives)
    const policy = policyOf(html)
    expect([...policy.keys()]).toEqual([...directives.map(([name]) => name), 'script-src'])
    for (const [name, sources] of directives) expect(policy.get(name)).toEqual(sources)
    const inline = /<script>([^<]*)<\/script>/.exec(html)![1]
    expect(policy.get('script-src')).toEqual(["'self'", "'wasm-unsafe-eval'", hash(inline)])
    expect(html.indexOf('Content-Security-Policy')).toBeLessThan(html.indexOf('<script'))
    expect(policy.get('connect-src')).toContain('https://identitytoolkit.googleapis.com')
  })

  it('adds the configured web API and emulator origins; written again, it follows the new configuration', () => {
    const first = withPagePolicy(page({ QV_API_BASE: 'https://api.example.org/base/', QV_AUTH_EMULATOR_URL: 'http://127.0.0.1:9099' }), directives)
    const policy = policyOf(first)
    expect(policy.get('connect-src')).toEqual(expect.arrayContaining(['https://api.example.org', 'http://127.0.0.1:9099']))
    expect(policy.get('img-src')).toContain('https://api.example.org')

    const other = runtimeConfigScript(runtimeConfigFromEnv({ QV_API_BASE: 'http://127.0.0.1:4100' }, '0.1.3'))
    const again = policyOf(withPagePolicy(first.replace(/window\.__QV_CONFIG__ = [^<]*/, other), directives))
    expect(again.get('connect-src')).toContain('http://127.0.0.1:4100')
    expect(again.get('connect-src')).not.toContain('https://api.example.org')
    expect(again.get('script-src')).toContain(hash(other))
  })
})
