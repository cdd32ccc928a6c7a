// Whether far-off blocks of the chapter are skipped by layout (`content-visibility: auto`).
// Chromium then types in a long chapter as fast as in a short one; WebKit does the opposite:
// with every block contained, its insertion of one character grows with the chapter (a
// 40,000-word chapter falls seconds behind a fast typist), so WebKit lays out everything.
// Containment has its own price in Chromium: each contained block is a layer of its own and a
// target of the engine's visibility checks, paid by every frame and by a chapter's first
// frame. Up to several hundred blocks, laying out all of them costs less, so only chapters
// longer than that are contained; the gap between the two bounds keeps a chapter near one of
// them from switching at every other paragraph.
import { Plugin, PluginKey } from 'prosemirror-state'

/** A chapter's blocks are contained once it has this many top-level blocks… */
export const CONTAIN_FROM_BLOCKS = 800
/** …and until it has fewer than this many. */
export const CONTAIN_DOWN_TO_BLOCKS = 600
/** The class on the editor's element while its blocks are contained. */
export const CONTAINED_CLASS = 'qv-blocks-contained'

/** True unless the engine is WebKit proper (Safari, WebKitGTK); Blink also names AppleWebKit. */
export function containsBlocks(userAgent: string): boolean {
  const webkit = /AppleWebKit\//.test(userAgent) && !/(Chrome|Chromium|CriOS|Edg|OPR)\//.test(userAgent)
  return !webkit
}

/** Whether a chapter of `blocks` top-level blocks is contained, given whether it was. */
export function keepsContained(was: boolean, blocks: number): boolean {
  return blocks >= (was ? CONTAIN_DOWN_TO_BLOCKS : CONTAIN_FROM_BLOCKS)
}

const containmentKey = new PluginKey<boolean>('block-containment')

/** Puts CONTAINED_CLASS on the editor while its chapter is long enough, where the engine gains by it. */
export function blockContainmentPlugin(userAgent: string): Plugin<boolean> {
  const engine = containsBlocks(userAgent)
  return new Plugin<boolean>({
    key: containmentKey,
    state: {
      init: (_, state) => engine && keepsContained(false, state.doc.childCount),
      apply: (tr, was) => (engine && tr.docChanged ? keepsContained(was, tr.doc.childCount) : was),
    },
    props: {
      attributes: (state): Record<string, string> => (containmentKey.getState(state) ? { class: CONTAINED_CLASS } : {}),
    },
  })
}
