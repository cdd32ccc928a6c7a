import { afterEach, describe, expect, it, vi } from 'vitest'
import { CLOSE_EVENT, hostCallsSent, hostFs, hostPath, invoke, isDesktopShell, NO_HOST_MESSAGE, onWindowClose, untilHostCallSent, vorlDb } from './host'
import { createFakeHost } from './testing/fake-host'

afterEach(() => {
  vi.unstubAllGlobals()
})

describe('isDesktopShell', () => {
  it.each([
    ['no window', undefined, false],
    ['a window without the bridge', {}, false],
    ['a window with the bridge', { __QV_HOST__: { invoke: async () => null } }, true],
  ])('%s → %s', (_name, win, expected) => {
    vi.stubGlobal('window', win)
    expect(isDesktopShell()).toBe(expected)
  })
})

describe('untilHostCallSent', () => {
  it('answers once a command goes out a few microtasks later, and gives up within its turns when none does', async () => {
    vi.stubGlobal('window', { __QV_HOST__: { invoke: async () => null } })
    const since = hostCallsSent()
    const order: string[] = []
    const later = (async () => {
      for (let i = 0; i < 5; i++) await Promise.resolve()
      order.push('sent')
      await invoke('vorl_db_query', { path: 'p', sql: 'SELECT 1', params: [] })
    })()
    await untilHostCallSent(since)
    order.push('answered')
    expect(order).toEqual(['sent', 'answered'])
    expect(hostCallsSent()).toBe(since + 1)
    await later
    let task = false
    setTimeout(() => (task = true), 0)
    await untilHostCallSent(hostCallsSent())
    expect(task).toBe(false)
  })
})

describe('invoke', () => {
  it('sends the command and its args and resolves with the value', async () => {
    const seen: unknown[] = []
    vi.stubGlobal('window', { __QV_HOST__: { invoke: async (cmd: string, args: unknown) => (seen.push([cmd, args]), [{ a: 1 }]) } })
    await expect(invoke('vorl_db_query', { path: 'p', sql: 'SELECT 1 AS a', params: [] })).resolves.toEqual([{ a: 1 }])
    expect(seen).toEqual([['vorl_db_query', { path: 'p', sql: 'SELECT 1 AS a', params: [] }]])
  })

  it('sends every text well-formed: half an emoji becomes U+FFFD, whole ones stay, the rest is the same object', async () => {
    const seen: unknown[] = []
    vi.stubGlobal('window', { __QV_HOST__: { invoke: async (_cmd: string, args: unknown) => (seen.push(args), null) } })
    const whole = { path: 'p', sql: 'UPDATE story SET title = ?', params: ['Night \u{1F319} falls', 3, null] }
    await invoke('vorl_db_execute', whole)
    await invoke('vorl_db_execute', { ...whole, params: ['Half \uD83D', '\uDE19 tail', 4], options: { note: 'x\uDBFF' } })
    expect(seen[0]).toBe(whole)
    expect(seen[1]).toEqual({ ...whole, params: ['Half \uFFFD', '\uFFFD tail', 4], options: { note: 'x\uFFFD' } })
    expect(JSON.stringify(seen[1])).not.toMatch(/\\ud[89a-f]/i)
  })

  it('defaults args to an empty object', async () => {
    const host = createFakeHost()
    vi.stubGlobal('window', { __QV_HOST__: host.bridge })
    await expect(invoke('no_such_command')).rejects.toThrow('Command no_such_command not found')
    expect(host.calls).toEqual([{ cmd: 'no_such_command', args: {} }])
  })

  it.each([
    'vorl db not open: /data/vorls/x.vorl',
    'unexpected BLOB column — .vorl files store TEXT only',
    'Wrong number of parameters passed to query. Got 3, needed 2',
  ])('rejects with an Error whose message is the host text verbatim: %s', async (text) => {
    const host = createFakeHost()
    host.failOn.set('vorl_db_open', text)
    vi.stubGlobal('window', { __QV_HOST__: host.bridge })
    const err = await vorlDb.open('/x').catch((e: unknown) => e)
    expect(err).toBeInstanceOf(Error)
    expect((err as Error).message).toBe(text)
  })

  it('turns a non-Error rejection into an Error with the same text', async () => {
    vi.stubGlobal('window', { __QV_HOST__: { invoke: () => Promise.reject('busy') } })
    const err = await invoke('x').catch((e: unknown) => e)
    expect(err).toBeInstanceOf(Error)
    expect((err as Error).message).toBe('busy')
  })

  it('fails clearly outside the desktop shell', async () => {
    vi.stubGlobal('window', {})
    await expect(invoke('vorl_db_open', { path: 'x' })).rejects.toThrow(NO_HOST_MESSAGE)
  })
})

describe('typed wrappers put the documented names and args on the wire', () => {
  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ['db open', () => vorlDb.open('/d/vorls/a.vorl'), 'vorl_db_open', { path: '/d/vorls/a.vorl' }],
    ['db close', () => vorlDb.close('/d/vorls/a.vorl'), 'vorl_db_close', { path: '/d/vorls/a.vorl' }],
    ['db query default params', () => vorlDb.query('/p', 'SELECT 1'), 'vorl_db_query', { path: '/p', sql: 'SELECT 1', params: [] }],
    ['db execute', () => vorlDb.execute('/p', 'UPDATE t SET a = ?', [null]), 'vorl_db_execute', { path: '/p', sql: 'UPDATE t SET a = ?', params: [null] }],
    ['db batch', () => vorlDb.batch('/p', [{ sql: 'BEGIN', params: [] }, { sql: 'UPDATE t SET a = ?', params: [1] }]), 'vorl_db_batch', { path: '/p', statements: [{ sql: 'BEGIN', params: [] }, { sql: 'UPDATE t SET a = ?', params: [1] }] }],
    ['mkdir', () => hostFs.mkdir('vorls', { baseDir: 'AppData', recursive: true }), 'plugin:fs|mkdir', { path: 'vorls', options: { baseDir: 'AppData', recursive: true } }],
    ['exists', () => hostFs.exists('vorls/a.vorl', { baseDir: 'AppData' }), 'plugin:fs|exists', { path: 'vorls/a.vorl', options: { baseDir: 'AppData' } }],
    ['read text', () => hostFs.readTextFile('vorls/order.json', { baseDir: 'AppData' }), 'plugin:fs|read_text_file', { path: 'vorls/order.json', options: { baseDir: 'AppData' } }],
    ['write text', () => hostFs.writeTextFile('vorls/order.json', '{"ids":[]}', { baseDir: 'AppData' }), 'plugin:fs|write_text_file', { path: 'vorls/order.json', data: '{"ids":[]}', options: { baseDir: 'AppData' } }],
    ['read dir', () => hostFs.readDir('vorls', { baseDir: 'AppData' }), 'plugin:fs|read_dir', { path: 'vorls', options: { baseDir: 'AppData' } }],
    ['remove', () => hostFs.remove('vorls/a.vorl', { baseDir: 'AppData' }), 'plugin:fs|remove', { path: 'vorls/a.vorl', options: { baseDir: 'AppData' } }],
    ['resolve', () => hostPath.resolveDirectory('AppData'), 'plugin:path|resolve_directory', { directory: 'AppData' }],
    ['resolve with path', () => hostPath.resolveDirectory('AppData', 'vorls'), 'plugin:path|resolve_directory', { directory: 'AppData', path: 'vorls' }],
    ['join', () => hostPath.join('/d', 'vorls', 'a.vorl'), 'plugin:path|join', { paths: ['/d', 'vorls', 'a.vorl'] }],
  ]
  it.each(cases)('%s', async (_name, call, cmd, args) => {
    const seen: [string, unknown][] = []
    vi.stubGlobal('window', { __QV_HOST__: { invoke: async (c: string, a: unknown) => (seen.push([c, a]), null) } })
    await call()
    expect(seen).toEqual([[cmd, args]])
  })
})

describe('onWindowClose', () => {
  /** A bridge with channels: `emit` calls a channel as the host does and answers what it returned. */
  function bridgeWithChannels(refuse?: string) {
    const channels = new Map<number, (message: unknown) => unknown>()
    const calls: Array<[string, Record<string, unknown>]> = []
    const bridge = {
      transformCallback: (callback: (message: unknown) => unknown) => (channels.set(channels.size + 1, callback), channels.size),
      invoke: async (cmd: string, args: Record<string, unknown>) => {
        calls.push([cmd, args])
        if (refuse) throw new Error(refuse)
        return cmd === 'plugin:event|listen' ? 41 : null
      },
    }
    const emit = (handler: unknown) => channels.get(handler as number)?.({ event: CLOSE_EVENT, id: 41, payload: {} })
    return { bridge, calls, emit }
  }

  it('listens for the close event; the host waits for the promise of the finishing work', async () => {
    const { bridge, calls, emit } = bridgeWithChannels()
    vi.stubGlobal('window', { __QV_HOST__: bridge })
    let finishSave: () => void = () => undefined
    const finish = vi.fn(() => new Promise<boolean>((resolve) => (finishSave = () => resolve(true))))
    const stop = onWindowClose(finish)
    await Promise.resolve()
    expect(calls).toEqual([['plugin:event|listen', { event: CLOSE_EVENT, handler: 1 }]])

    let answered = false
    const answer = Promise.resolve(emit(1)).then(() => (answered = true))
    await new Promise((r) => setTimeout(r, 0))
    expect(finish).toHaveBeenCalledTimes(1)
    expect(answered).toBe(false) // the save still runs
    finishSave()
    await answer
    expect(answered).toBe(true)

    stop()
    await new Promise((r) => setTimeout(r, 0))
    expect(calls[1]).toEqual(['plugin:event|unlisten', { event: CLOSE_EVENT, eventId: 41 }])
    await emit(1) // a late close after stopping does not run the work again
    expect(finish).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['the work finished', true, async () => true],
    ['the work asks to keep the window', false, async () => false],
    ['the work failed unexpectedly', true, () => Promise.reject(new Error('disk full'))],
  ])('%s: the host is answered %s (false keeps the window open)', async (_name, close, finish) => {
    const { bridge, emit } = bridgeWithChannels()
    vi.stubGlobal('window', { __QV_HOST__: bridge })
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    onWindowClose(finish)
    await expect(Promise.resolve(emit(1))).resolves.toBe(close)
    logged.mockRestore()
  })

  it.each([
    ['outside the desktop shell', undefined],
    ['a bridge without channels', { __QV_HOST__: { invoke: async () => null } }],
  ])('%s: nothing listens and stopping is harmless', (_name, win) => {
    vi.stubGlobal('window', win)
    const stop = onWindowClose(async () => true)
    expect(() => stop()).not.toThrow()
  })

  it('a refused listener is reported on the console, not thrown', async () => {
    const { bridge } = bridgeWithChannels('Command plugin:event|listen not allowed by ACL')
    vi.stubGlobal('window', { __QV_HOST__: bridge })
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const stop = onWindowClose(async () => true)
    await new Promise((r) => setTimeout(r, 0))
    expect(logged).toHaveBeenCalledWith('closing will not wait for saves:', expect.any(Error))
    stop()
    logged.mockRestore()
  })
})

describe('host command trace', () => {
  // The flag is read once per page load, so each case loads the module afresh.
  async function traced(stored: Record<string, string>, run: (m: typeof import('./host')) => Promise<unknown>) {
    vi.resetModules()
    vi.stubGlobal('localStorage', { getItem: (k: string) => stored[k] ?? null })
    vi.stubGlobal('window', {
      __QV_HOST__: { invoke: async (cmd: string) => (cmd === 'vorl_db_execute' ? Promise.reject(new Error('disk I/O error')) : [{ n: 1 }]) },
    })
    performance.clearMeasures()
    const m = await import('./host')
    await run(m).catch(() => undefined)
    return performance.getEntriesByType('measure').map((e) => e.name).filter((n) => n.startsWith('qv-host'))
  }

  it('leaves no measure unless the page loaded with the key', async () => {
    expect(await traced({}, (m) => m.vorlDb.query('p', 'SELECT 1'))).toEqual([])
  })

  it('names each command with the start of its statement, failures and batches included', async () => {
    const names = await traced({ 'qv-trace-host': '1' }, async (m) => {
      await m.vorlDb.query('p', 'WITH active AS (SELECT id\n   FROM manifests) SELECT 1')
      await m.vorlDb.batch('p', [{ sql: 'BEGIN', params: [] }, { sql: 'COMMIT', params: [] }])
      await m.vorlDb.execute('p', 'DELETE FROM t').catch(() => undefined)
      await m.hostPath.join('a', 'b')
    })
    expect(names).toEqual([
      'qv-host vorl_db_query WITH active AS (SELECT id FROM manifests) SELECT 1',
      'qv-host vorl_db_batch of 2',
      'qv-host vorl_db_execute DELETE FROM t',
      'qv-host plugin:path|join',
    ])
  })
})
