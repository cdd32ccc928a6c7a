import { describe, expect, it } from 'vitest'
import { containsBlocks } from './block-containment'
import { PASTE_PART_BLOCKS, PASTE_PART_BLOCKS_CONTAINED, partBlocks } from './big-paste'

describe('containsBlocks', () => {
  it.each([
    ['Chromium', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36', true],
    ['Edge', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36 Edg/156.0.0.0', true],
    ['Firefox', 'Mozilla/5.0 (X11; Linux x86_64; rv:140.0) Gecko/20100101 Firefox/140.0', true],
    ['WebKitGTK', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15', false],
    ['Safari', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15', false],
    ['unknown', '', true],
  ])('%s', (_, ua, expected) => {
    expect(containsBlocks(ua)).toBe(expected)
    // Where blocks are contained a paste goes in bigger parts.
    expect(partBlocks(ua)).toBe(expected ? PASTE_PART_BLOCKS_CONTAINED : PASTE_PART_BLOCKS)
  })
})
