// The web API base from the runtime configuration. The storage code is asked for
// when the entry runs, so its chunk loads while the steps before this one work.
import type { StartupPlugin } from '../startup'

const storage = import('../../storage/index')
// Met by the step's own await; a failed load fails the step, as before.
storage.catch(() => undefined)

export const apiBaseStep: StartupPlugin = async ({ config }) => {
  const { apiBasePlugin } = await storage
  apiBasePlugin(config)
}
