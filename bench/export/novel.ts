// The generated 100,000-word story of the export benchmarks: 50 chapters of 200 ten-word
// paragraphs, the same words every time.
const WORDS = ['rain', 'door', 'letter', 'night', 'river', 'she', 'said', 'the', 'old', 'house', 'light', 'never', 'again', 'quiet', 'road', 'and']

export function novel(chapters = 50, paragraphs = 200) {
  let x = 7
  const sentence = () =>
    Array.from({ length: 10 }, () => {
      x = (x * 1103515245 + 12345) >>> 0
      return WORDS[x % WORDS.length]
    }).join(' ')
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
