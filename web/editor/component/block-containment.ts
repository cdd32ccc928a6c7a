// Whether far-off blocks of the chapter are skipped by layout (`content-visibility: auto`).
// Chromium then types in a long chapter as fast as in a short one; WebKit does the opposite:
// with every block contained, its insertion of one character grows with the chapter (a
// 40,000-word chapter falls seconds behind a fast typist), so WebKit lays out everything.
// Containment has a price of its own in Chromium, paid in full by a chapter's first frame
// (each contained block is a layer of its own and a target of the engine's visibility checks,
// and the blocks in view are laid out twice). A chapter of up to several hundred blocks costs
// less laid out whole, so its first frame is painted that way and its blocks are contained
// only after it; a longer chapter is contained from the start.
import { Plugin, PluginKey, type EditorState } from 'prosemirror-state'
import type { EditorView } from 'prosemirror-view'
import { nextTask } from '../../storage/index'

/** A chapter of this many top-level blocks or more is contained from its first frame on. */
export const CONTAIN_AT_ONCE_BLOCKS = 800
/** The class on the editor's element while its blocks are contained. */
export const CONTAINED_CLASS = 'qv-blocks-contained'

/** True unless the engine is WebKit proper (Safari, WebKitGTK); Blink also names AppleWebKit. */
export function containsBlocks(userAgent: string): boolean {
  const webkit = /AppleWebKit\//.test(userAgent) && !/(Chrome|Chromium|CriOS|Edg|OPR)\//.test(userAgent)
  return !webkit
}

const containmentKey = new PluginKey<boolean>('block-containment')

/** Whether the blocks of the editor in `state` are contained now. */
export const blocksContained = (state: EditorState): boolean => containmentKey.getState(state) === true

/**
 * Puts CONTAINED_CLASS on the editor where the engine gains by containment: at once for a long
 * chapter, else after the first frame painted of each chapter opened (each fresh state).
 */
export function blockContainmentPlugin(userAgent: string): Plugin<boolean> {
  const engine = containsBlocks(userAgent)
  return new Plugin<boolean>({
    key: containmentKey,
    state: {
      init: (_, state) => engine && state.doc.childCount >= CONTAIN_AT_ONCE_BLOCKS,
      apply: (tr, was) => was || (engine && (tr.getMeta(containmentKey) === true || tr.doc.childCount >= CONTAIN_AT_ONCE_BLOCKS)),
    },
    props: {
      attributes: (state): Record<string, string> => (blocksContained(state) ? { class: CONTAINED_CLASS } : {}),
    },
    view: (view) => {
      let gone = false
      let scheduled = false
      const afterFirstFrame = (v: EditorView) => {
        if (!engine || scheduled || blocksContained(v.state)) return
        scheduled = true
        // A frame's callbacks run before it is painted; the task after them, after it.
        requestAnimationFrame(() => {
          void nextTask().then(() => {
            scheduled = false
            if (!gone && !blocksContained(v.state)) v.dispatch(v.state.tr.setMeta(containmentKey, true))
          })
        })
      }
      afterFirstFrame(view)
      return {
        update: afterFirstFrame,
        destroy: () => {
          gone = true
        },
      }
    },
  })
}
