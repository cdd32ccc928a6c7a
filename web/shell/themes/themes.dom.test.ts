import { afterEach, describe, expect, it } from 'vitest'
import { APP_THEMES, THEME_STYLE_ID, applyTheme, getTheme, themeStyleText } from './themes'

const INK_GOLD = `.v-theme--dark {
--v-theme-background: 26,20,10;
--v-theme-surface: 36,28,14;
--v-theme-surface-variant: 84,62,22;
--v-theme-on-surface-variant: 255,238,213;
--v-theme-primary: 235,169,42;
--v-theme-on-primary: 26,20,10;
--v-theme-primary-darken-1: 116,83,27;
--v-theme-on-primary-darken-1: 255,238,213;
--v-theme-on-background: 255,238,213;
--v-theme-on-surface: 255,238,213;
--v-theme-info: 100,181,246;
--v-theme-on-info: 26,20,10;
--v-border-color: 255, 238, 213;
}
:root {
--qv-splash-bg: 26,20,10;
--qv-splash-fg: 255,238,213;
--qv-manuscript-sheet: 40,31,16;
}`

afterEach(() => document.getElementById(THEME_STYLE_ID)?.remove())

describe('themes', () => {
  it('lists the six themes in menu order', () => {
    expect(APP_THEMES.map((t) => [t.id, t.label])).toEqual([
      ['ink-gold', 'Ink & Gold'],
      ['midnight', 'Midnight'],
      ['parchment', 'Parchment'],
      ['skylight', 'Skylight'],
      ['onyx', 'Onyx'],
      ['chalk', 'Chalk'],
    ])
  })

  it('writes the widget colours, then the border colour, then the root variables', () => {
    expect(themeStyleText(getTheme('ink-gold'))).toBe(INK_GOLD)
  })

  it('gives Chalk black text on the background and a light welcome background', () => {
    const text = themeStyleText(getTheme('chalk'))
    expect(text).toContain('--v-theme-on-background: 0,0,0;')
    expect(text).toContain('--qv-splash-bg: 244,244,244;')
  })

  it.each([['no-such-theme'], [null], [undefined], [''], [42]])('reads %s as Ink & Gold', (id) => {
    expect(getTheme(id).id).toBe('ink-gold')
  })

  it('keeps one style element, last in the head, holding the theme applied last', () => {
    applyTheme(getTheme('midnight'))
    const later = document.createElement('style')
    document.head.appendChild(later)
    applyTheme(getTheme('parchment'))
    const elements = document.querySelectorAll(`#${THEME_STYLE_ID}`)
    expect(elements).toHaveLength(1)
    expect(document.head.lastElementChild).toBe(elements[0])
    expect(elements[0].textContent).toBe(themeStyleText(getTheme('parchment')))
    later.remove()
  })
})
