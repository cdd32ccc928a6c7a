import { defineConfig } from 'vitest/config'

// End-to-end scenarios (e2e/): Chromium against the browser build (two files at a time),
// then the desktop application under Xvfb (one file at a time: they share one X display
// and its input focus).
export default defineConfig({
  test: {
    environment: 'node',
    globalSetup: ['e2e/support/global-setup.ts'],
    testTimeout: 120_000,
    // One more try for a scenario that times out on a loaded machine; a real fault fails twice.
    retry: 1,
    hookTimeout: 120_000,
    pool: 'forks',
    maxWorkers: 2,
    projects: [
      {
        extends: true,
        test: { name: 'browser', include: ['e2e/browser/**/*.e2e.ts'], sequence: { groupOrder: 0 } },
      },
      {
        extends: true,
        test: { name: 'desktop', include: ['e2e/desktop/**/*.e2e.ts'], fileParallelism: false, sequence: { groupOrder: 1 } },
      },
    ],
  },
})
