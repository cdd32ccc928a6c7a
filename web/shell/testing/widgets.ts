// Component-test helpers: the widget library as the page installs it, and waits.
import { flushPromises } from '@vue/test-utils'
import { createVuetify } from 'vuetify'
import { ICONS } from '../themes/icons'

export function testVuetify() {
  return createVuetify({ icons: ICONS, theme: { defaultTheme: 'dark' } })
}

/** Mount options for widget components: attached to the page, with real transitions (an
 *  overlay's click-outside check compares the target with its scrim's transition child). */
export function widgetMount() {
  return { attachTo: document.body, global: { plugins: [testVuetify()], stubs: { transition: false } } }
}

/** Lets promises, Vue updates and the widget library's timers and transitions run. */
export async function settle(ms = 30): Promise<void> {
  await flushPromises()
  await new Promise((resolve) => setTimeout(resolve, ms))
  await flushPromises()
}

/** Loads the code of the widgets made on first use (LazyTooltip, LazyMenu, My Stories'
 *  confirmations), so that a test's short waits cover their making rather than the test
 *  runner's first transform. */
export async function loadLazyWidgets(): Promise<void> {
  await Promise.all([import('vuetify/components/VTooltip'), import('vuetify/components/VMenu'), import('../dialogs/ConfirmDialog.vue')])
}
