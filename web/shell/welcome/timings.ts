// Welcome overlay timings, in milliseconds.
export const WELCOME_MIN_MS = 800
export const WELCOME_FADE_MS = 1000
