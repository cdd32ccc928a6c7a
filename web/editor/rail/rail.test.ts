import { describe, expect, it } from 'vitest'
import { stampBlockIds } from '../../story-db/index'
import { chapterSchema } from '../schema/chapter-schema'
import { FRONT_MATTER_TEMPLATES, frontMatterTemplate } from './front-matter'
import { chapterProofState, storyProofSummary } from './proof-state'

const counts = (proofed_blocks: number, touched_blocks: number, total_blocks: number) => ({ proofed_blocks, touched_blocks, total_blocks })

describe('chapter proof state', () => {
  it.each([
    ['no blocks', counts(0, 0, 0), 'not-started'],
    ['counts but no blocks', counts(2, 1, 0), 'not-started'],
    ['all proofread', counts(5, 0, 5), 'complete'],
    ['3 proofed and 2 touched of 5', counts(3, 2, 5), 'revisited'],
    ['some proofed', counts(1, 0, 5), 'in-progress'],
    ['only touched', counts(0, 1, 5), 'in-progress'],
    ['none yet', counts(0, 0, 5), 'not-started'],
  ] as const)('%s: %s', (_name, segment, state) => expect(chapterProofState(segment)).toBe(state))

  it('the story summary adds every chapter\'s blocks and counts only chapters with blocks', () => {
    expect(storyProofSummary([counts(0, 0, 0), counts(5, 0, 5), counts(3, 2, 5), counts(1, 0, 4)])).toEqual({
      chaptersComplete: 1,
      chaptersTotal: 3,
      chaptersRevisited: 1,
      proofed: 9,
      touched: 2,
      total: 14,
    })
    expect(storyProofSummary([])).toEqual({ chaptersComplete: 0, chaptersTotal: 0, chaptersRevisited: 0, proofed: 0, touched: 0, total: 0 })
  })
})

describe('front-matter templates', () => {
  const texts = (doc: Record<string, unknown>) =>
    chapterSchema
      .nodeFromJSON(doc)
      .content.content.map((n) => {
        const parts: string[] = []
        n.forEach((c) => parts.push(c.isText ? (c.text ?? '') : `{${c.attrs.field}${c.attrs.round ? `/${c.attrs.round}` : ''}}`))
        return `${n.type.name === 'heading' ? '# ' : ''}${parts.join('')}`
      })

  it.each([
    ['title-submission', 'Title Page (submission)', 'Title Page', ['{author}', '{address}', '{phone}', '{email}', '', '# {title}', 'by {author}', 'about {word_count/1000} words']],
    ['title-book', 'Title Page (book)', 'Title Page', ['# {title}', 'by {author}']],
    ['copyright', 'Copyright', 'Copyright', ['Copyright © {copyright_year} {author}', 'All rights reserved.', 'ISBN: {isbn}']],
    ['dedication', 'Dedication', 'Dedication', ['']],
    ['epigraph', 'Epigraph', 'Epigraph', ['']],
    ['blank', 'Blank page', 'Untitled page', ['']],
  ])('%s: menu entry "%s", page "%s"', (id, label, title, lines) => {
    const template = frontMatterTemplate(id)!
    expect(template).toMatchObject({ label, title })
    const doc = template.doc()
    chapterSchema.nodeFromJSON(doc).check()
    expect(texts(doc)).toEqual(lines)
  })

  it('six templates in menu order; every call builds a new document that stamps to fresh ids', () => {
    expect(FRONT_MATTER_TEMPLATES.map((t) => t.id)).toEqual(['title-submission', 'title-book', 'copyright', 'dedication', 'epigraph', 'blank'])
    const template = frontMatterTemplate('title-submission')!
    const first = stampBlockIds(template.doc()) as { content: Array<{ attrs: { block_id: string } }> }
    const second = stampBlockIds(template.doc()) as { content: Array<{ attrs: { block_id: string } }> }
    const ids = [...first.content, ...second.content].map((b) => b.attrs.block_id)
    expect(ids.every((id) => typeof id === 'string' && id !== '')).toBe(true)
    expect(new Set(ids).size).toBe(ids.length)
    expect(template.doc()).not.toBe(template.doc())
    expect(frontMatterTemplate('preface')).toBeNull()
  })
})
