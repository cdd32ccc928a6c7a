import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// The import benchmark: a plain Vitest run of timings.run.ts in a page-like environment
// (the Word import reads HTML with the page's parser), which prints its figures.
export default defineConfig({
  plugins: [vue()],
  test: {
    include: ['bench/import/*.run.ts'],
    environment: 'happy-dom',
    testTimeout: 600_000,
    pool: 'forks',
    server: { deps: { inline: ['vuetify'] } },
  },
})
