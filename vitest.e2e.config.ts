import { defineConfig } from 'vitest/config'

// End-to-end scenarios (e2e/): Chromium against the browser build, and the desktop
// application under Xvfb. One file at a time: the desktop scenarios share one X display
// and the machine has two cores.
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    globalSetup: ['e2e/support/global-setup.ts'],
    testTimeout: 120_000,
    hookTimeout: 120_000,
    pool: 'forks',
    fileParallelism: false,
  },
})
