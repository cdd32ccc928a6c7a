// Whether far-off blocks of the chapter are skipped by layout (`content-visibility: auto`).
// Chromium then types in a long chapter as fast as in a short one; WebKit does the opposite:
// with every block contained, its insertion of one character grows with the chapter (a
// 40,000-word chapter falls seconds behind a fast typist), so WebKit lays out everything.

/** True unless the engine is WebKit proper (Safari, WebKitGTK); Blink also names AppleWebKit. */
export function containsBlocks(userAgent: string): boolean {
  const webkit = /AppleWebKit\//.test(userAgent) && !/(Chrome|Chromium|CriOS|Edg|OPR)\//.test(userAgent)
  return !webkit
}
