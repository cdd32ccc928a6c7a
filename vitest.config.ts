import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// Two projects: logic tests in node, component tests (*.dom.test.ts) in happy-dom.
export default defineConfig({
  plugins: [vue()],
  test: {
    testTimeout: 30000,
    pool: 'forks',
    projects: [
      {
        extends: true,
        test: {
          name: 'node',
          include: ['web/**/*.test.ts', 'bench/**/*.test.ts'],
          exclude: ['web/**/*.dom.test.ts', '**/node_modules/**'],
          environment: 'node',
        },
      },
      {
        extends: true,
        test: {
          name: 'dom',
          include: ['web/**/*.dom.test.ts'],
          environment: 'happy-dom',
          setupFiles: ['web/testing/dom-setup.ts'],
          // The widget library's components import their CSS: run them through Vite.
          server: { deps: { inline: ['vuetify'] } },
        },
      },
    ],
  },
})
