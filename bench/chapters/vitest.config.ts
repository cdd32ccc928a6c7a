import { defineConfig } from 'vitest/config'

export default defineConfig({
  test: {
    include: ['bench/chapters/*.bench-run.ts'],
    environment: 'node',
    testTimeout: 900_000,
    hookTimeout: 120_000,
    pool: 'forks',
  },
})
