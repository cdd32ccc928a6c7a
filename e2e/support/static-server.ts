// A tiny static server for a browser build (dist-desktop) on 127.0.0.1 and a free port.
// Unknown paths get index.html, as static hosting's fallback page does. `rewriteIndex`
// lets a scenario change the page it serves (for example its runtime configuration); the
// page's content security policy is then written anew for what it holds.
import { createReadStream, existsSync, readFileSync, statSync } from 'node:fs'
import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { extname, join, normalize, sep } from 'node:path'
import { fileURLToPath } from 'node:url'
import { hostDirectives, withPagePolicy } from '../../web/app/page-policy'

const MIME: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.wasm': 'application/wasm',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.ico': 'image/x-icon',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.ttf': 'font/ttf',
  '.eot': 'application/vnd.ms-fontobject',
  '.txt': 'text/plain; charset=utf-8',
}

const REPO = fileURLToPath(new URL('../..', import.meta.url))

/** The browser build: $QV_WEB_DIST, else dist-desktop at the repository root. */
export function webDist(): string {
  return process.env.QV_WEB_DIST || fileURLToPath(new URL('../../dist-desktop', import.meta.url))
}

export interface StaticServer {
  url: string
  close(): Promise<void>
}

export async function serveStatic(root: string, options: { rewriteIndex?: (html: string) => string } = {}): Promise<StaticServer> {
  if (!existsSync(join(root, 'index.html'))) throw new Error(`${root} has no index.html: build the interface first (npx vite build)`)
  const index = () => {
    const html = readFileSync(join(root, 'index.html'), 'utf8')
    if (!options.rewriteIndex) return html
    // A page served with another configuration gets the policy a build with it would have.
    const rewritten = options.rewriteIndex(html)
    return rewritten.includes('http-equiv="Content-Security-Policy"') ? withPagePolicy(rewritten, hostDirectives(REPO)) : rewritten
  }
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname)
    const file = normalize(join(root, path))
    const inside = file === root || file.startsWith(root.endsWith(sep) ? root : root + sep)
    const isFile = inside && existsSync(file) && statSync(file).isFile()
    if (!isFile || file.endsWith(`${sep}index.html`)) {
      if (isFile || !extname(path) || extname(path) === '.html') {
        res.writeHead(200, { 'Content-Type': MIME['.html'], 'Cache-Control': 'no-store' })
        res.end(index())
      } else {
        res.writeHead(404, { 'Content-Type': MIME['.txt'] })
        res.end('not found')
      }
      return
    }
    // Built files carry a content hash in their names: the browser may keep them.
    const cache = path.startsWith('/assets/') ? 'public, max-age=31536000, immutable' : 'no-store'
    res.writeHead(200, { 'Content-Type': MIME[extname(file).toLowerCase()] ?? 'application/octet-stream', 'Cache-Control': cache })
    createReadStream(file).pipe(res)
  })
  await new Promise<void>((ok, fail) => {
    server.once('error', fail)
    server.listen(0, '127.0.0.1', () => ok())
  })
  const { port } = server.address() as AddressInfo
  return {
    url: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise<void>((ok) => {
        server.close(() => ok())
        server.closeAllConnections()
      }),
  }
}
