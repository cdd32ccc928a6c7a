import { defineConfig } from 'vitest/config'

export default defineConfig({
  test: {
    include: ['bench/browser-store/*.bench-run.ts'],
    environment: 'node',
    testTimeout: 1_800_000,
    hookTimeout: 600_000,
    pool: 'forks',
  },
})
