import { defineConfig } from 'vitest/config'

// The export benchmark: a plain Vitest run of timings.run.ts, which prints its figures.
export default defineConfig({
  test: {
    include: ['bench/export/*.run.ts'],
    environment: 'happy-dom',
    testTimeout: 600_000,
    pool: 'forks',
  },
})
