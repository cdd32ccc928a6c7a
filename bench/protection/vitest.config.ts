import { defineConfig } from 'vitest/config'

export default defineConfig({
  test: {
    include: ['bench/protection/*.bench-run.ts'],
    environment: 'node',
    testTimeout: 900000,
    hookTimeout: 120000,
    pool: 'forks',
  },
})
