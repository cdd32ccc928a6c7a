import { defineConfig } from 'vitest/config'

export default defineConfig({
  test: {
    include: ['bench/proof/*.bench-run.ts'],
    environment: 'node',
    testTimeout: 900_000,
    hookTimeout: 120_000,
    pool: 'forks',
  },
})
