// The state store that holds "user-state" and the other shared stores.
import { createPinia } from 'pinia'
import type { StartupPlugin } from '../startup'

export const storePlugin: StartupPlugin = ({ app }) => {
  app.use(createPinia())
}
