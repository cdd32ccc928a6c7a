import { defineConfig, loadEnv, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, renameSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join, relative, sep } from 'node:path'
import { fileURLToPath } from 'node:url'
import { runtimeConfigFromEnv, runtimeConfigScript } from './web/app/runtime-config'
import { hostDirectives, withPagePolicy } from './web/app/page-policy'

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

// The browser build's content security policy, the desktop host's own, as a meta element
// (the host sends its header as well; a page under both must satisfy both). Written last,
// over the page as built, so the hashes are those of its final inline scripts. The dev
// server, whose client script and socket it would refuse, goes without.
function pagePolicyMeta(): Plugin {
  return {
    name: 'qv-page-policy',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler: (html) => withPagePolicy(html, hostDirectives(repo)),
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

// The fonts every screen uses (the icon font and the interface face's regular and medium
// weights), fetched from the page's head: the web view then has them decoded for the first
// layout instead of laying out with a system font and again when they arrive.
const PRELOADED_FONTS = [/^materialdesignicons-[0-9a-f]+$/, /^roboto-latin-400-normal$/, /^roboto-latin-500-normal$/]

function fontPreloads(): Plugin {
  return {
    name: 'qv-font-preloads',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, { bundle }) {
        const assets = Object.values(bundle ?? {}).filter((item) => item.type === 'asset')
        // A face whose file the build could not find keeps its package path and silently
        // falls back to a system font.
        for (const sheet of assets.filter((item) => item.fileName.endsWith('.css'))) {
          const left = /url\(\s*["']?(@fontsource\/[^"')]+)/.exec(String(sheet.source))
          if (left) throw new Error(`${sheet.fileName}: font file not found: ${left[1]}`)
        }
        const files = assets.filter((item) => item.fileName.endsWith('.woff2'))
        return PRELOADED_FONTS.map((name) => {
          const found = files.filter((item) => item.type === 'asset' && item.names.some((n) => name.test(n.replace(/\.woff2$/, ''))))
          if (found.length !== 1) throw new Error(`font to preload ${name}: ${found.length} files in the build`)
          const href = './' + found[0].fileName
          return { tag: 'link', attrs: { rel: 'preload', as: 'font', type: 'font/woff2', crossorigin: '', href }, injectTo: 'head' as const }
        })
      },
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

// Style sheets with a rule for each of thousands of names: the icon font's (7,000 icons) and
// the widget library's utilities: spacing (margins, paddings and gaps at every size and screen
// width, 2,900 rules), the material palette's text and background colours (500 rules) and the
// per-screen-width display, float, flex and text classes. Only the names written in the
// interface's sources (and, for icons, the widget library's icon aliases; for the utilities,
// its own components; for a palette colour, its name anywhere there, as a colour property
// gives it) keep their rules, so the first paint does not parse the rest. Every other rule
// is kept. The icon font itself is cut down to the kept icons' glyphs (a few kilobytes
// instead of 400 kB of WOFF2 that the web view decodes on its first layout).
const ICON_CSS = /@mdi\/font\/css\/materialdesignicons(\.min)?\.css$/
const ICON_NAME = /\bmdi-[a-z0-9]+(?:-[a-z0-9]+)*/g
const ICON_RULE = /\.(mdi-[a-z0-9-]+)::before\s*\{[^}]*\}\s*/g
const WIDGET_CSS = /vuetify\/lib\/styles\/main\.css$/
const SPACING_NAME = /\b(?:m[axytrblse]|p[axytrblse]|g[arc])(?:-(?:sm|md|lg|xl|xxl))?-(?:n?\d+|auto)\b/g
const SPACING_RULE = /\.((?:m[axytrblse]|p[axytrblse]|g[arc])(?:-(?:sm|md|lg|xl|xxl))?-(?:n?\d+|auto))\s*\{[^{}]*\}\s*/g
const RESPONSIVE_NAME = /\b(?:d|float|flex|text|hidden)-(?:sm|md|lg|xl|xxl)-[a-z0-9]+(?:-[a-z0-9]+)*/g
const RESPONSIVE_RULE = /\.((?:d|float|flex|text|hidden)-(?:sm|md|lg|xl|xxl)-[a-z0-9]+(?:-[a-z0-9]+)*)\s*\{[^{}]*\}\s*/g
const PALETTE = '(?:red|pink|purple|deep-purple|indigo|blue|light-blue|cyan|teal|green|light-green|lime|yellow|amber|orange|deep-orange|brown|blue-grey|grey)(?:-(?:lighten|darken|accent)-\\d)?'
// A colour's name alone (a colour property) or in its class name.
const PALETTE_NAME = new RegExp(`(?<![\\w-])(?:(?:bg|text)-)?(${PALETTE})(?![\\w-])`, 'g')
const PALETTE_RULE = new RegExp(`\\.(?:bg|text)-(${PALETTE})\\s*\\{[^{}]*\\}\\s*`, 'g')

function namesIn(dir: string, pattern: RegExp, files: RegExp, names: Set<string>): void {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) namesIn(path, pattern, files, names)
    else if (files.test(entry.name)) for (const m of readFileSync(path, 'utf8').matchAll(pattern)) names.add(m[1] ?? m[0])
  }
}

const SOURCE_FILES = /\.(vue|ts|js|html|css)$/

const ICON_FONT_FACE = /@font-face\s*\{[^}]*"Material Design Icons"[^}]*\}/
const ICON_GLYPH = /\.mdi-[a-z0-9-]+::before\s*\{\s*content:\s*"\\([0-9A-F]+)"/gi

// The icon font with only the glyphs the kept rules name (fonttools' subsetter), cached by
// that set; the @font-face then names the one WOFF2 file, relative to the icon style sheet.
function iconFontFace(css: string, cssFile: string): string {
  const codes = [...new Set([...css.matchAll(ICON_GLYPH)].map((m) => m[1].toUpperCase()))].sort()
  // No glyph found means the rules' shape changed: an empty font would blank every icon.
  if (codes.length === 0) throw new Error('the icon style sheet names no glyphs for its font')
  const key = createHash('sha256').update(codes.join(',')).digest('hex').slice(0, 16)
  const dir = join(repo, 'node_modules/.cache/qv-icon-font')
  const out = join(dir, `materialdesignicons-${key}.woff2`)
  if (!existsSync(out)) {
    mkdirSync(dir, { recursive: true })
    const source = join(dirname(cssFile), '../fonts/materialdesignicons-webfont.ttf')
    const args = [source, `--unicodes=${codes.map((c) => 'U+' + c).join(',')}`, '--flavor=woff2', `--output-file=${out}.tmp`]
    try {
      execFileSync('pyftsubset', args, { stdio: 'pipe' })
    } catch (error) {
      const why = (error as { code?: string }).code === 'ENOENT' ? 'pyftsubset is not installed (scripts/setup.sh installs fonttools)' : String((error as { stderr?: unknown }).stderr ?? error)
      throw new Error(`cutting down the icon font failed: ${why}`)
    }
    renameSync(`${out}.tmp`, out)
  }
  const url = relative(dirname(cssFile), out).split(sep).join('/')
  return `@font-face {\n  font-family: "Material Design Icons";\n  src: url("${url}") format("woff2");\n  font-weight: normal;\n  font-style: normal;\n}`
}

function usedNamesOnly(): Plugin {
  const require = createRequire(import.meta.url)
  return {
    name: 'qv-used-names',
    enforce: 'pre',
    transform(code, id) {
      const file = id.split('?')[0]
      const names = new Set<string>()
      if (ICON_CSS.test(file)) {
        namesIn(join(repo, 'web'), ICON_NAME, SOURCE_FILES, names)
        for (const m of readFileSync(require.resolve('vuetify/lib/iconsets/mdi.js'), 'utf8').matchAll(ICON_NAME)) names.add(m[0])
        const kept = code.replace(ICON_RULE, (rule, name: string) => (names.has(name) ? rule : ''))
        if (!ICON_FONT_FACE.test(kept)) throw new Error('the icon style sheet has no @font-face for its font')
        return { code: kept.replace(ICON_FONT_FACE, () => iconFontFace(kept, file)), map: null }
      }
      if (WIDGET_CSS.test(file)) {
        const widgets = join(dirname(require.resolve('vuetify/package.json')), 'lib/components')
        for (const pattern of [SPACING_NAME, RESPONSIVE_NAME, PALETTE_NAME]) {
          namesIn(join(repo, 'web'), pattern, SOURCE_FILES, names)
          namesIn(widgets, pattern, /\.js$/, names)
        }
        const keep = (rule: string, name: string) => (names.has(name) ? rule : '')
        return { code: code.replace(SPACING_RULE, keep).replace(RESPONSIVE_RULE, keep).replace(PALETTE_RULE, keep), map: null }
      }
      return null
    },
  }
}

// The interface build: one page app, embedded into the desktop host from dist-desktop and
// served as the browser build. assets/public (splash page, logos) is copied in beside it.
export default defineConfig(({ mode }) => ({
  root: fileURLToPath(new URL('./web', import.meta.url)),
  base: './',
  publicDir: join(repo, 'assets/public'),
  // Every component is a set-up function: without the options API the widget library's
  // global `$vuetify` mixin is not merged into each of the hundreds of component instances.
  plugins: [vue({ features: { optionsAPI: false } }), usedNamesOnly(), runtimeConfig(mode), fontPreloads(), fallbackPages(), buildImages(), pagePolicyMeta()],
  build: {
    outDir,
    emptyOutDir: true,
    // Inline nothing: every script must be a file the host can hash and serve.
    assetsInlineLimit: 0,
    // Each folder's index.ts only re-exports: a name taken from it brings in the module
    // that defines it, not every module behind the index (My Stories' import button would
    // otherwise load the shell's dialogs and the overlay code with the first screen).
    rollupOptions: {
      treeshake: {
        moduleSideEffects: (id: string) => !/[\\/]web[\\/][a-z-]+[\\/]index\.ts$/.test(id),
      },
    },
  },
}))
