import { afterEach, describe, expect, test, vi } from 'vitest'
import { base64ToBytes, type HostBridge } from '../../storage/index'
import { createFakeHost, type FakeHost } from '../../storage/testing/fake-host'
import { downloadFile, saveWithHostDialog } from './download'

afterEach(() => {
  delete window.__QV_HOST__
  vi.restoreAllMocks()
})

/** The recording fake host with the save dialog answered by `chosen` and binary writes kept. */
function hostWithSaveDialog(chosen: string | null): { host: FakeHost; written: Map<string, Uint8Array> } {
  const host = createFakeHost()
  const written = new Map<string, Uint8Array>()
  const bridge: HostBridge = {
    async invoke(cmd, args) {
      if (cmd === 'plugin:dialog|save') {
        host.calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) })
        return chosen
      }
      if (cmd === 'plugin:fs|write_file') {
        host.calls.push({ cmd, args: { path: args.path } })
        written.set(String(args.path), base64ToBytes(String(args.data)))
        return null
      }
      return host.bridge.invoke(cmd, args)
    },
  }
  window.__QV_HOST__ = bridge
  return { host, written }
}

describe('offering the file', () => {
  test('in the browser: a temporary object link clicked with the file name', () => {
    const clicked: [string, string][] = []
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push([this.download, this.href])
    })
    const create = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:quorvel/1')
    const file = new Blob(['x'], { type: 'text/markdown' })
    downloadFile(file, 'Tides.md')
    expect(create).toHaveBeenCalledWith(file)
    expect(clicked).toEqual([['Tides.md', 'blob:quorvel/1']])
    expect(document.querySelector('a')).toBeNull()
  })

  test('on the desktop: the save dialog proposes the name, the bytes go to the chosen path', async () => {
    const { host, written } = hostWithSaveDialog('/home/w/Books/Tides.vorl')
    const bytes = new Uint8Array([0x53, 0x51, 0, 255, 7])
    const path = await saveWithHostDialog(new Blob([bytes], { type: 'application/x-sqlite3' }), 'Tides.vorl')
    expect(path).toBe('/home/w/Books/Tides.vorl')
    expect(host.calls).toEqual([
      { cmd: 'plugin:dialog|save', args: { defaultPath: 'Tides.vorl', filters: [{ name: 'Quorvel story', extensions: ['vorl'] }] } },
      { cmd: 'plugin:fs|write_file', args: { path: '/home/w/Books/Tides.vorl' } },
    ])
    expect([...written.get('/home/w/Books/Tides.vorl')!]).toEqual([...bytes])
  })

  test('on the desktop: a cancelled dialog writes nothing; a failed write passes on', async () => {
    const cancelled = hostWithSaveDialog(null)
    expect(await saveWithHostDialog(new Blob(['x']), 'Tides.epub')).toBeNull()
    expect(cancelled.host.calls.map((c) => c.cmd)).toEqual(['plugin:dialog|save'])

    const host = createFakeHost()
    window.__QV_HOST__ = {
      invoke: (cmd, args) => (cmd === 'plugin:dialog|save' ? Promise.resolve('/x/Tides.md') : host.bridge.invoke(cmd, args)),
    }
    await expect(saveWithHostDialog(new Blob(['x']), 'Tides.md')).rejects.toThrow('Command plugin:fs|write_file not found')
  })
})
