import { defineConfig } from 'vitest/config'

// The engine benchmark: a plain Vitest run of timings.run.ts, which prints its figures.
export default defineConfig({
  test: {
    include: ['bench/engine/*.run.ts'],
    environment: 'node',
    testTimeout: 600_000,
    pool: 'forks',
  },
})
