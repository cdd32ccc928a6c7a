import { defineConfig } from 'vitest/config'

export default defineConfig({
  test: {
    include: ['bench/protection/*.bench-run.ts'],
    environment: 'node',
    testTimeout: 600000,
    pool: 'forks',
  },
})
