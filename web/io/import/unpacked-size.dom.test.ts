import { afterEach, describe, expect, test, vi } from 'vitest'
import mammoth from 'mammoth'
import { mammothTestFile } from '../testing/import/word-fixtures'
import { entriesOf, MiB, writeZip, zeroEntries, type RawEntry } from '../testing/import/zip-bomb'
import { convertDocx } from './docx-convert'
import { listDocxStyles } from './docx-styles'
import { WORD_TOO_LARGE } from './unpacked-size'

const word = () => entriesOf(mammothTestFile('single-paragraph.docx'))

describe('a Word file that unpacks past 256 MiB', () => {
  afterEach(() => vi.restoreAllMocks())

  const bombs: [string, () => RawEntry[]][] = [
    ['seventeen parts of 16 MiB that claim to unpack to nothing', () => [...word(), ...zeroEntries('word/media/big', 17, 16 * MiB, 0)]],
    [
      'directory entries that all point at one body',
      () => {
        const [first] = zeroEntries('word/media/big', 1, 16 * MiB)
        const copies = Array.from({ length: 16 }, (_, i) => ({ ...first, name: `word/media/copy${i}.bin`, sameBodyAs: 0 }))
        return [first, ...copies, ...word()]
      },
    ],
    ['a stored part beside deflated ones', () => [...word(), ...zeroEntries('word/media/big', 16, 16 * MiB), { name: 'word/media/raw.bin', body: new Uint8Array(MiB + 1), method: 0, claimedSize: MiB + 1 }]],
  ]

  test.each(bombs)('%s is refused before the converter reads it', async (_, entries) => {
    const bytes = writeZip(entries())
    const converter = vi.spyOn(mammoth, 'convertToHtml')
    await expect(convertDocx(bytes)).rejects.toThrow(WORD_TOO_LARGE)
    expect(converter).not.toHaveBeenCalled()
    expect(listDocxStyles(bytes)).toEqual([])
  })

  test('a file just inside the bound still converts', async () => {
    const bytes = writeZip([...word(), ...zeroEntries('word/media/big', 15, 16 * MiB)])
    const doc = await convertDocx(bytes)
    expect(JSON.stringify(doc)).toContain('Walking on imported air')
  })
})
