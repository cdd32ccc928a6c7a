import { defineConfig } from 'vitest/config'

// The packs benchmark: a plain Vitest run of timings.run.ts, which prints its figures.
export default defineConfig({
  test: {
    include: ['bench/packs/*.run.ts'],
    environment: 'node',
    testTimeout: 600_000,
    pool: 'forks',
  },
})
