// The widget library with its one theme (dark, plus the colour of edited approved paragraphs)
// and the icon font as its icon set.
// Components are imported where they are used, so only those in use are loaded.
import { createVuetify } from 'vuetify'
import 'vuetify/styles'
import '@mdi/font/css/materialdesignicons.css'
import type { StartupPlugin } from '../startup'
import { ICONS } from '../../shell/themes/icons'

export const PROOF_TOUCHED = '#B388FF'

export const widgetPlugin: StartupPlugin = ({ app }) => {
  app.use(
    createVuetify({
      icons: ICONS,
      theme: {
        defaultTheme: 'dark',
        themes: { dark: { dark: true, colors: { 'proof-touched': PROOF_TOUCHED } } },
      },
    }),
  )
}
