import { defineConfig, loadEnv, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { copyFileSync, existsSync, readFileSync, readdirSync } from 'node:fs'
import { createRequire } from 'node:module'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { runtimeConfigFromEnv, runtimeConfigScript } from './web/app/runtime-config'

const repo = fileURLToPath(new URL('.', import.meta.url))
const outDir = join(repo, 'dist-desktop')
const CONFIG_PLACEHOLDER = '__QV_RUNTIME_CONFIG__'

// index.html's inline configuration script, from the QV_* build variables.
function runtimeConfig(mode: string): Plugin {
  const version = JSON.parse(readFileSync(join(repo, 'package.json'), 'utf8')).version as string
  const script = runtimeConfigScript(runtimeConfigFromEnv(loadEnv(mode, repo, 'QV_'), version))
  return {
    name: 'qv-runtime-config',
    transformIndexHtml: {
      order: 'pre',
      handler(html) {
        if (!html.includes(CONFIG_PLACEHOLDER)) throw new Error(`index.html has no ${CONFIG_PLACEHOLDER}`)
        return html.replace(CONFIG_PLACEHOLDER, () => script)
      },
    },
  }
}

// Static hosting serves 200.html and 404.html for unknown paths: both are the page itself.
function fallbackPages(): Plugin {
  return {
    name: 'qv-fallback-pages',
    apply: 'build',
    writeBundle(options) {
      const dir = options.dir ?? outDir
      for (const name of ['200.html', '404.html']) copyFileSync(join(dir, 'index.html'), join(dir, name))
    },
  }
}

// Images drawn with ImageMagick by assets/make-build-images.sh, served under /assets/.
// The drawing is cached by the script's and the mark's contents.
function buildImages(): Plugin {
  const script = join(repo, 'assets/make-build-images.sh')
  const mark = join(repo, 'assets/public/assets/Pen Swirl final 2000.png')
  let dir = ''
  const draw = () => {
    const key = createHash('sha256').update(readFileSync(script)).update(readFileSync(mark)).digest('hex').slice(0, 16)
    dir = join(repo, 'node_modules/.cache/qv-build-images', key)
    if (!existsSync(join(dir, 'typist.jpg'))) execFileSync('bash', [script, dir], { stdio: 'inherit' })
    return readdirSync(dir)
  }
  return {
    name: 'qv-build-images',
    generateBundle() {
      for (const name of draw()) this.emitFile({ type: 'asset', fileName: `assets/${name}`, source: readFileSync(join(dir, name)) })
    },
    configureServer(server) {
      const names = new Set(draw())
      server.middlewares.use((req, res, next) => {
        const name = decodeURIComponent((req.url ?? '').split('?')[0]).replace(/^\/assets\//, '')
        if (!req.url?.startsWith('/assets/') || !names.has(name)) return next()
        const types: Record<string, string> = { png: 'image/png', jpg: 'image/jpeg', svg: 'image/svg+xml' }
        res.setHeader('Content-Type', types[name.split('.').pop() ?? ''] ?? 'application/octet-stream')
        res.end(readFileSync(join(dir, name)))
      })
    },
  }
}

// The icon font's style sheet holds a rule for each of its 7,000 icons; only the icons named
// in the interface's sources and the widget library's icon aliases are kept, so the first
// paint does not carry the rest. Every other rule (font face, sizes, rotations) is kept.
const ICON_CSS = /@mdi\/font\/css\/materialdesignicons(\.min)?\.css$/
const ICON_NAME = /\bmdi-[a-z0-9]+(?:-[a-z0-9]+)*/g
const ICON_RULE = /\.(mdi-[a-z0-9-]+)::before\s*\{[^}]*\}\s*/g

function iconNamesIn(dir: string, names: Set<string>): void {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) iconNamesIn(path, names)
    else if (/\.(vue|ts|js|html|css)$/.test(entry.name)) for (const m of readFileSync(path, 'utf8').matchAll(ICON_NAME)) names.add(m[0])
  }
}

function usedIconsOnly(): Plugin {
  return {
    name: 'qv-used-icons',
    enforce: 'pre',
    transform(code, id) {
      if (!ICON_CSS.test(id.split('?')[0])) return null
      const names = new Set<string>()
      iconNamesIn(join(repo, 'web'), names)
      const aliases = createRequire(import.meta.url).resolve('vuetify/lib/iconsets/mdi.js')
      for (const m of readFileSync(aliases, 'utf8').matchAll(ICON_NAME)) names.add(m[0])
      return { code: code.replace(ICON_RULE, (rule, name: string) => (names.has(name) ? rule : '')), map: null }
    },
  }
}

// The interface build: one page app, embedded into the desktop host from dist-desktop and
// served as the browser build. assets/public (splash page, logos) is copied in beside it.
export default defineConfig(({ mode }) => ({
  root: fileURLToPath(new URL('./web', import.meta.url)),
  base: './',
  publicDir: join(repo, 'assets/public'),
  plugins: [vue(), usedIconsOnly(), runtimeConfig(mode), fallbackPages(), buildImages()],
  build: {
    outDir,
    emptyOutDir: true,
    // Inline nothing: every script must be a file the host can hash and serve.
    assetsInlineLimit: 0,
  },
}))
