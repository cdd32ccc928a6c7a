import { defineConfig } from 'vitest/config'

// The in-page export benchmark: a real browser driven from Node.
export default defineConfig({
  test: {
    include: ['bench/export/*.bench-run.ts'],
    environment: 'node',
    testTimeout: 900_000,
    hookTimeout: 120_000,
    pool: 'forks',
  },
})
