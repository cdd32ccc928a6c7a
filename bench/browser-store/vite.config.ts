import { defineConfig } from 'vite'
import { fileURLToPath } from 'node:url'

// The bench page alone; its output folder comes from the bench.
export default defineConfig({
  root: fileURLToPath(new URL('./page', import.meta.url)),
  base: './',
  logLevel: 'warn',
  build: { outDir: process.env.QV_BENCH_PAGE_OUT, emptyOutDir: true, assetsInlineLimit: 0, chunkSizeWarningLimit: 10_000 },
})
