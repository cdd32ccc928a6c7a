// The web address that share links start with, from the runtime configuration.
import type { StartupPlugin } from '../startup'
import { setShareWebAddress } from '../../accounts/sharing/share-link'

export const shareLinkStep: StartupPlugin = ({ config }) => {
  setShareWebAddress(config.webAddress)
}
