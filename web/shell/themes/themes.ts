// The six colour themes, the lookup with its default and `applyTheme`, which puts a theme
// into effect through one style element at the end of the document head.

export interface AppTheme {
  id: string
  label: string
  /** Widget colour name -> "r,g,b". */
  colors: Readonly<Record<string, string>>
  /** Style variable name -> value. */
  tokens: Readonly<Record<string, string>>
}

export const DEFAULT_THEME_ID = 'ink-gold'
export const THEME_KEY = 'qv-theme'
export const THEME_STYLE_ID = 'qv-theme-style'

const COLOR_NAMES = [
  'background',
  'surface',
  'surface-variant',
  'on-surface-variant',
  'primary',
  'on-primary',
  'primary-darken-1',
  'on-primary-darken-1',
  'on-background',
  'on-surface',
  'info',
  'on-info',
] as const
const TOKEN_NAMES = ['--qv-splash-bg', '--qv-splash-fg', '--qv-manuscript-sheet', '--v-border-color'] as const

// One row per theme: the colours in COLOR_NAMES order, then the tokens in TOKEN_NAMES order.
function theme(id: string, label: string, colors: string[], tokens: string[]): AppTheme {
  return {
    id,
    label,
    colors: Object.fromEntries(COLOR_NAMES.map((name, i) => [name, colors[i]])),
    tokens: Object.fromEntries(TOKEN_NAMES.map((name, i) => [name, tokens[i]])),
  }
}

export const APP_THEMES: readonly AppTheme[] = [
  theme(
    'ink-gold',
    'Ink & Gold',
    ['26,20,10', '36,28,14', '84,62,22', '255,238,213', '235,169,42', '26,20,10', '116,83,27', '255,238,213', '255,238,213', '255,238,213', '100,181,246', '26,20,10'],
    ['26,20,10', '255,238,213', '40,31,16', '255, 238, 213'],
  ),
  theme(
    'midnight',
    'Midnight',
    ['18,29,41', '25,39,54', '43,79,97', '255,255,255', '187,134,252', '255,255,255', '55,0,179', '255,255,255', '255,255,255', '255,255,255', '33,150,243', '255,255,255'],
    ['18,29,41', '255,255,255', '28,42,58', '255, 255, 255'],
  ),
  theme(
    'parchment',
    'Parchment',
    ['253,249,241', '255,253,248', '240,226,198', '59,45,20', '116,83,27', '255,238,213', '84,62,22', '255,238,213', '59,45,20', '59,45,20', '25,118,210', '255,255,255'],
    ['253,249,241', '59,45,20', '252,246,234', '89, 70, 35'],
  ),
  theme(
    'skylight',
    'Skylight',
    ['234,241,246', '248,251,253', '197,216,228', '24,38,50', '43,79,97', '255,255,255', '18,29,41', '255,255,255', '24,38,50', '24,38,50', '25,118,210', '255,255,255'],
    ['234,241,246', '24,38,50', '231,239,246', '43, 79, 97'],
  ),
  theme(
    'onyx',
    'Onyx',
    ['0,0,0', '18,18,18', '48,48,48', '255,255,255', '255,255,255', '0,0,0', '200,200,200', '0,0,0', '255,255,255', '255,255,255', '144,202,249', '0,0,0'],
    ['0,0,0', '255,255,255', '13,13,13', '255, 255, 255'],
  ),
  theme(
    'chalk',
    'Chalk',
    ['244,244,244', '255,255,255', '228,228,228', '0,0,0', '0,0,0', '255,255,255', '60,60,60', '255,255,255', '0,0,0', '0,0,0', '13,71,161', '255,255,255'],
    ['244,244,244', '0,0,0', '255,255,255', '0, 0, 0'],
  ),
]

/** The theme with that id; anything else (none included) gives Ink & Gold. */
export function getTheme(id: unknown): AppTheme {
  return APP_THEMES.find((t) => t.id === id) ?? (APP_THEMES.find((t) => t.id === DEFAULT_THEME_ID) as AppTheme)
}

/** The style text of a theme: the widget dark theme's colour variables, then the root variables. */
export function themeStyleText(theme: AppTheme): string {
  const themed = Object.entries(theme.colors).map(([name, value]) => `--v-theme-${name}: ${value};`)
  const root: string[] = []
  for (const [name, value] of Object.entries(theme.tokens)) {
    if (name.startsWith('--qv-')) root.push(`${name}: ${value};`)
    else themed.push(`${name}: ${value};`)
  }
  return `.v-theme--dark {\n${themed.join('\n')}\n}\n:root {\n${root.join('\n')}\n}`
}

/** Puts the theme into effect at once, replacing the previous one. */
export function applyTheme(theme: AppTheme, doc: Document = document): void {
  let element = doc.getElementById(THEME_STYLE_ID)
  if (!element) {
    element = doc.createElement('style')
    element.id = THEME_STYLE_ID
  }
  // Last in the head, so it comes after every other style sheet (the widget library's too).
  doc.head.appendChild(element)
  element.textContent = themeStyleText(theme)
}

/** The id stored under "qv-theme", or null when nothing is stored or storage fails. */
export function storedThemeId(): string | null {
  try {
    return localStorage.getItem(THEME_KEY)
  } catch {
    return null
  }
}

/** Stores the chosen id; a storage failure only loses the choice at the next start. */
export function storeThemeId(id: string): void {
  try {
    localStorage.setItem(THEME_KEY, id)
  } catch {
    // as above
  }
}
