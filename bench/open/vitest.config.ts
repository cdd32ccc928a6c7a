import { defineConfig } from 'vitest/config'

export default defineConfig({
  test: {
    include: ['bench/open/*.bench-run.ts'],
    environment: 'node',
    testTimeout: 1_800_000,
    hookTimeout: 300_000,
    pool: 'forks',
  },
})
