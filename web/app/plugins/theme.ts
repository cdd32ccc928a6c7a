// After mounting: the stored theme (Ink & Gold when none) is applied.
import type { StartupPlugin } from '../startup'

export const themePlugin: StartupPlugin = ({ onAppMounted }) => {
  onAppMounted(async () => {
    const { applyTheme, getTheme, storedThemeId } = await import('../../shell/themes/themes')
    applyTheme(getTheme(storedThemeId()))
  })
}
