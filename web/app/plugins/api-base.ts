// The web API base from the runtime configuration.
import type { StartupPlugin } from '../startup'

export const apiBaseStep: StartupPlugin = async ({ config }) => {
  const { apiBasePlugin } = await import('../../storage/index')
  apiBasePlugin(config)
}
