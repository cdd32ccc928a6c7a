// The generated 100,000-word story of the export benchmarks: 50 chapters of 200 ten-word
// paragraphs, the same words every time.
import { sentenceSource } from '../engine/story-gen'

export function novel(chapters = 50, paragraphs = 200) {
  const sentence = sentenceSource(7)
  return Array.from({ length: chapters }, (_, c) => ({
    title: `Chapter ${c + 1}`,
    doc: {
      type: 'doc',
      content: Array.from({ length: paragraphs }, (_, p) => ({
        type: 'paragraph',
        attrs: { block_id: `c${c}-p${p}` },
        content: [{ type: 'text', text: sentence() }],
      })),
    },
  }))
}
