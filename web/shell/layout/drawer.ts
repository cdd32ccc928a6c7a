// The navigation drawer's width in pixels (the widget library's default).
export const DRAWER_WIDTH = 256
