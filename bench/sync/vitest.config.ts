import { defineConfig } from 'vitest/config'

export default defineConfig({
  test: {
    include: ['bench/sync/*.bench-run.ts'],
    environment: 'node',
    testTimeout: 600000,
    hookTimeout: 180000,
    pool: 'forks',
  },
})
