import { describe, expect, it } from 'vitest'
import { CANVAS_UNAVAILABLE, scaledSize, scaleProfilePicture, type PictureTools } from './scale-picture'

describe('scaledSize', () => {
  // [decoded width, height, canvas width, height]
  it.each([
    [4000, 3000, 512, 384],
    [3000, 4000, 384, 512],
    [300, 200, 300, 200],
    [512, 512, 512, 512],
    [513, 100, 512, 100],
    [10000, 3, 512, 1],
  ])('%i×%i becomes %i×%i', (w, h, cw, ch) => {
    expect(scaledSize(w, h)).toEqual({ width: cw, height: ch })
  })
})

describe('scaleProfilePicture', () => {
  function tools(hasContext: boolean) {
    const seen = { closed: 0, drawn: [] as number[][], encoded: [] as unknown[][], canvas: { width: 0, height: 0 } }
    const made: PictureTools = {
      decode: async () => ({ width: 4000, height: 3000, close: () => void seen.closed++ }),
      canvas: () => {
        const canvas = {
          width: 0,
          height: 0,
          getContext: () => (hasContext ? { drawImage: (_i: never, x: number, y: number, w: number, h: number) => void seen.drawn.push([x, y, w, h]) } : null),
          toDataURL: (type: string, quality: number) => {
            seen.encoded.push([type, quality])
            return 'data:image/jpeg;base64,AAAA'
          },
        }
        seen.canvas = canvas
        return canvas
      },
    }
    return { made, seen }
  }

  it('draws into a 512 by 384 canvas and encodes a JPEG at 0.85, releasing the picture', async () => {
    const { made, seen } = tools(true)
    await expect(scaleProfilePicture(new Blob(['x']), made)).resolves.toBe('data:image/jpeg;base64,AAAA')
    expect([seen.canvas.width, seen.canvas.height]).toEqual([512, 384])
    expect(seen.drawn).toEqual([[0, 0, 512, 384]])
    expect(seen.encoded).toEqual([['image/jpeg', 0.85]])
    expect(seen.closed).toBe(1)
  })

  it('fails without a drawing context and still releases the picture', async () => {
    const { made, seen } = tools(false)
    await expect(scaleProfilePicture(new Blob(['x']), made)).rejects.toThrow(CANVAS_UNAVAILABLE)
    expect(seen.closed).toBe(1)
  })
})
