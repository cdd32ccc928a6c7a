import { beforeEach, describe, expect, it } from 'vitest'
import { resetDisplayNames, resolveDisplayNames, UNKNOWN_WRITER } from './display-names'

describe('resolveDisplayNames', () => {
  beforeEach(() => resetDisplayNames())

  it('asks once per new id, drops empty ids, and keeps failures as unknown for good', async () => {
    const asked: string[] = []
    const lookup = async (uid: string) => {
      asked.push(uid)
      if (uid === 'gone') throw new Error('404')
      return { display_name: uid === 'blank' ? '' : `Name of ${uid}` }
    }
    const first = await resolveDisplayNames(['a', 'a', '', 'gone', 'blank'], lookup)
    expect(Object.fromEntries(first)).toEqual({ a: 'Name of a', gone: UNKNOWN_WRITER, blank: UNKNOWN_WRITER })
    expect(asked.sort()).toEqual(['a', 'blank', 'gone'])

    const second = await resolveDisplayNames(['gone', 'b'], lookup)
    expect(Object.fromEntries(second)).toEqual({ gone: UNKNOWN_WRITER, b: 'Name of b' })
    expect(asked.filter((id) => id === 'gone')).toHaveLength(1)
  })
})
