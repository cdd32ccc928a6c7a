import { defineConfig, loadEnv, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { copyFileSync, existsSync, readFileSync, readdirSync } from 'node:fs'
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

// The interface build: one page app, embedded into the desktop host from dist-desktop and
// served as the browser build. assets/public (splash page, logos) is copied in beside it.
export default defineConfig(({ mode }) => ({
  root: fileURLToPath(new URL('./web', import.meta.url)),
  base: './',
  publicDir: join(repo, 'assets/public'),
  plugins: [vue(), runtimeConfig(mode), fallbackPages(), buildImages()],
  build: {
    outDir,
    emptyOutDir: true,
    // Inline nothing: every script must be a file the host can hash and serve.
    assetsInlineLimit: 0,
  },
}))
