import { describe, expect, it } from 'vitest'
import { normalizeZoom, ZOOM_PRESETS, ZOOM_STEP, zoomKeyAction } from './zoom'

describe('sheet zoom', () => {
  it.each<[unknown, number]>([
    [null, 1],
    ['', 1],
    ['  ', 1],
    ['wide', 1],
    [Number.NaN, 1],
    [Number.POSITIVE_INFINITY, 1],
    ['0.75', 0.75],
    [0.1, 0.5],
    [7, 2],
    [1 + 0.1 + 0.1, 1.2],
    [0.5 + 0.1 + 0.1 + 0.1, 0.8],
  ])('normalizeZoom(%j) is %d', (value, zoom) => {
    expect(normalizeZoom(value)).toBe(zoom)
  })

  it('steps of a tenth from 1 land on tenths both ways, and every preset keeps its value', () => {
    let up = 1
    let down = 1
    for (let i = 1; i <= 10; i++) {
      up = normalizeZoom(up + ZOOM_STEP)
      down = normalizeZoom(down - ZOOM_STEP)
      expect(up).toBe(Math.min(2, (10 + i) / 10))
      expect(down).toBe(Math.max(0.5, (10 - i) / 10))
    }
    for (const preset of ZOOM_PRESETS) expect(normalizeZoom(String(preset))).toBe(preset)
  })

  it.each<[Partial<KeyboardEvent>, 1 | -1 | 0 | null]>([
    [{ key: '=', ctrlKey: true }, 1],
    [{ key: '+', metaKey: true }, 1],
    [{ key: '-', ctrlKey: true }, -1],
    [{ key: '_', ctrlKey: true }, -1],
    [{ key: '0', ctrlKey: true }, 0],
    [{ key: '=', ctrlKey: true, altKey: true }, null],
    [{ key: '=' }, null],
    [{ key: 'p', ctrlKey: true }, null],
  ])('the key %j does %j', (event, action) => {
    expect(zoomKeyAction({ ctrlKey: false, metaKey: false, altKey: false, ...event } as KeyboardEvent)).toBe(action)
  })
})
