// The order of a story's segments as the rail shows it: the front-matter group, then the
// chapters. A move stays within its group; every new order puts the whole front matter
// first and goes to `commit`, which stores it (or puts the old one back).
import { computed, type ComputedRef } from 'vue'
import type { Segment } from '../../storage/index'

export interface ChapterOrder {
  frontMatter: ComputedRef<Segment[]>
  chapters: ComputedRef<Segment[]>
  move(id: string, delta: number): void
  reorder(from: number, to: number): void
}

export const isFrontMatter = (segment: Segment) => segment.kind === 'front-matter'

export function useChapterOrder(options: { segments: () => Segment[]; commit: (next: Segment[]) => void }): ChapterOrder {
  const frontMatter = computed(() => options.segments().filter(isFrontMatter))
  const chapters = computed(() => options.segments().filter((s) => !isFrontMatter(s)))

  function move(id: string, delta: number): void {
    const groups = [[...frontMatter.value], [...chapters.value]]
    const group = groups.find((g) => g.some((s) => s.id === id))
    if (!group) return
    const at = group.findIndex((s) => s.id === id)
    const to = at + delta
    if (to < 0 || to >= group.length || to === at) return
    ;[group[at], group[to]] = [group[to], group[at]]
    options.commit([...groups[0], ...groups[1]])
  }

  function reorder(from: number, to: number): void {
    const list = [...chapters.value]
    const inside = (i: number) => Number.isInteger(i) && i >= 0 && i < list.length
    if (from === to || !inside(from) || !inside(to)) return
    const [moved] = list.splice(from, 1)
    list.splice(to, 0, moved)
    options.commit([...frontMatter.value, ...list])
  }

  return { frontMatter, chapters, move, reorder }
}
