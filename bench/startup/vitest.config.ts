import { defineConfig } from 'vitest/config'

export default defineConfig({
  test: {
    include: ['bench/startup/*.bench-run.ts'],
    environment: 'node',
    testTimeout: 900_000,
    pool: 'forks',
  },
})
