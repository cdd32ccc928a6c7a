// Profile pictures are scaled in the page before upload: longest side at most 512, JPEG.
export const LONGEST_SIDE = 512
export const CANVAS_UNAVAILABLE = 'Canvas is not available'

/** The canvas size for a decoded picture: never larger, each side rounded and at least 1. */
export function scaledSize(width: number, height: number, longest = LONGEST_SIDE): { width: number; height: number } {
  const scale = Math.min(1, longest / Math.max(width, height))
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) }
}

interface Decoded {
  width: number
  height: number
  close(): void
}

export interface PictureCanvas {
  width: number
  height: number
  getContext(kind: '2d'): { drawImage(image: never, x: number, y: number, w: number, h: number): void } | null
  toDataURL(type: string, quality: number): string
}

export interface PictureTools {
  decode: (file: Blob) => Promise<Decoded>
  canvas: () => PictureCanvas
}

const browserTools: PictureTools = {
  decode: (file) => createImageBitmap(file, { imageOrientation: 'from-image' }),
  canvas: () => document.createElement('canvas') as unknown as PictureCanvas,
}

/** The picture as a JPEG data URL (quality 0.85), scaled down to fit 512 on its longer side. */
export async function scaleProfilePicture(file: Blob, tools: PictureTools = browserTools): Promise<string> {
  const picture = await tools.decode(file)
  try {
    const size = scaledSize(picture.width, picture.height)
    const canvas = tools.canvas()
    canvas.width = size.width
    canvas.height = size.height
    const context = canvas.getContext('2d')
    if (!context) throw new Error(CANVAS_UNAVAILABLE)
    context.drawImage(picture as never, 0, 0, size.width, size.height)
    return canvas.toDataURL('image/jpeg', 0.85)
  } finally {
    picture.close()
  }
}
