import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { StoryDatabase } from '../../story-db/index'
import { deviceFileStore, isDeviceStoryId, openStoryFile } from './device-store'
import { createHostDriver } from './host-driver'
import { createFakeHost, type FakeHost, type SqlAnswer } from '../testing/fake-host'
import { sqlJsAnswer } from '../testing/sql-host'

const APP = '/home/w/.local/share/com.quorvel.desktop'
const A = '0a1b2c3d-0000-4000-8000-00000000000a'
const B = '0a1b2c3d-0000-4000-8000-00000000000b'
const C = '0a1b2c3d-0000-4000-8000-00000000000c'
const S1 = '0a1b2c3d-0000-4000-8000-0000000000f1'
const pathOf = (id: string) => `${APP}/vorls/${id}.vorl`

let host: FakeHost
function useHost(sql?: SqlAnswer) {
  host = createFakeHost({ appData: APP, sql })
  vi.stubGlobal('window', { __QV_HOST__: host.bridge })
  return host
}
beforeEach(() => {
  useHost()
})
afterEach(() => {
  vi.unstubAllGlobals()
})

async function failure(p: Promise<unknown>): Promise<string> {
  const e = await p.then(
    () => undefined,
    (err: unknown) => err,
  )
  expect(e).toBeInstanceOf(Error)
  return (e as Error).message
}

describe('deviceFileStore.open', () => {
  it('creating: the mark, mkdir, resolve, two joins, vorl_db_open on the joined path; commit removes the mark', async () => {
    await deviceFileStore.open(A, { create: true })
    expect(host.calls).toEqual([
      { cmd: 'plugin:fs|mkdir', args: { path: 'vorls', options: { baseDir: 'AppData', recursive: true } } },
      { cmd: 'plugin:fs|write_text_file', args: { path: `vorls/${A}.making`, data: '', options: { baseDir: 'AppData' } } },
      { cmd: 'plugin:fs|mkdir', args: { path: 'vorls', options: { baseDir: 'AppData', recursive: true } } },
      { cmd: 'plugin:path|resolve_directory', args: { directory: 'AppData' } },
      { cmd: 'plugin:path|join', args: { paths: [APP, 'vorls'] } },
      { cmd: 'plugin:path|join', args: { paths: [`${APP}/vorls`, `${A}.vorl`] } },
      { cmd: 'vorl_db_open', args: { path: pathOf(A) } },
    ])
    expect(host.files.has(`vorls/${A}.vorl`)).toBe(true)
    expect(await deviceFileStore.list()).toEqual([])
    await deviceFileStore.commit(A)
    expect([...host.files.keys()].sort()).toEqual([`vorls/${A}.vorl`, 'vorls/order.json'])
    expect(await deviceFileStore.list()).toEqual([A])
  })

  it('an existing story is checked while its path is asked for, then opened; the folder path is asked once', async () => {
    host.dirs.add('vorls')
    host.files.set(`vorls/${A}.vorl`, '')
    host.files.set(`vorls/${B}.vorl`, '')
    await deviceFileStore.open(A)
    await deviceFileStore.open(B)
    expect(host.trace()).toEqual([
      `plugin:fs|exists vorls/${A}.vorl`,
      'plugin:path|resolve_directory AppData',
      `plugin:path|join ${APP} + vorls`,
      `plugin:path|join ${APP}/vorls + ${A}.vorl`,
      `vorl_db_open ${pathOf(A)}`,
      `plugin:fs|exists vorls/${B}.vorl`,
      `plugin:path|join ${APP}/vorls + ${B}.vorl`,
      `vorl_db_open ${pathOf(B)}`,
    ])
  })

  it('an unknown story fails and creates no file or folder', async () => {
    expect(await failure(deviceFileStore.open(A))).toBe(`Story not found: ${A}`)
    expect(host.trace().filter((c) => c.startsWith('plugin:fs'))).toEqual([`plugin:fs|exists vorls/${A}.vorl`])
    expect([...host.files.keys()]).toEqual([])
    expect(host.dirs.has('vorls')).toBe(false)
  })

  it.each(['../../x', `${A}/../../etc`, '..%2F..%2Fx', '', 'not-a-uuid', `${A}.vorl`, ` ${A}`, `${A}\n`])(
    'refuses the id %j before any host call',
    async (id) => {
      expect(await failure(deviceFileStore.open(id, { create: true }))).toBe(`Invalid device story id: ${JSON.stringify(id)}`)
      expect(await failure(deviceFileStore.remove(id))).toBe(`Invalid device story id: ${JSON.stringify(id)}`)
      expect(host.calls).toEqual([])
    },
  )

  it('openStoryFile refuses a file name that is not an id with ".vorl"', async () => {
    for (const name of ['../x.vorl', `${A}.db`, 'order.json']) {
      expect(await failure(openStoryFile(name, { create: true }))).toBe(`Invalid story file name: ${JSON.stringify(name)}`)
    }
    expect(host.calls).toEqual([])
  })

  it('the same id always yields the same path; close sends vorl_db_close', async () => {
    const first = await deviceFileStore.open(A, { create: true })
    const second = await deviceFileStore.open(A)
    await first.close()
    await second.close()
    const paths = host.calls.filter((c) => c.cmd.startsWith('vorl_db')).map((c) => `${c.cmd} ${c.args.path}`)
    expect(paths).toEqual([`vorl_db_open ${pathOf(A)}`, `vorl_db_open ${pathOf(A)}`, `vorl_db_close ${pathOf(A)}`, `vorl_db_close ${pathOf(A)}`])
    await deviceFileStore.commit(A)
  })

  it('passes on a failing fs or host command with its text', async () => {
    host.failOn.set('plugin:fs|mkdir', 'forbidden path: /x')
    expect(await failure(deviceFileStore.open(A, { create: true }))).toBe('forbidden path: /x')
    host.failOn.clear()
    host.failOn.set('vorl_db_open', 'unable to open database file: /p')
    expect(await failure(deviceFileStore.open(A, { create: true }))).toBe('unable to open database file: /p')
  })
})

describe('host driver', () => {
  const P = pathOf(A)
  const statementText = (a: Record<string, unknown>) => `${a.sql} ${JSON.stringify(a.params)}${a.rows === true ? ' rows' : ''}`
  const sqlTrace = () =>
    host.calls
      .filter((c) => c.cmd === 'vorl_db_execute' || c.cmd === 'vorl_db_query' || c.cmd === 'vorl_db_batch')
      .map((c) =>
        c.cmd === 'vorl_db_batch'
          ? `batch ${(c.args.statements as Record<string, unknown>[]).map(statementText).join(' | ')}`
          : `${c.cmd === 'vorl_db_query' ? 'query' : 'execute'} ${statementText(c.args)}`,
      )
  function driverWith(sql?: SqlAnswer) {
    useHost(sql)
    host.openPaths.add(P)
    return createHostDriver(P)
  }

  it('run discards the count, all answers rows; params default to []', async () => {
    const d = driverWith((cmd) => (cmd === 'vorl_db_query' ? [{ n: 2 }] : 7))
    await expect(d.run('UPDATE t SET a = ?', [1])).resolves.toBeUndefined()
    await expect(d.all('SELECT count(*) AS n FROM t')).resolves.toEqual([{ n: 2 }])
    await d.vacuum()
    expect(sqlTrace()).toEqual(['execute UPDATE t SET a = ? [1]', 'query SELECT count(*) AS n FROM t []', 'execute VACUUM []'])
  })

  it('a transaction sends BEGIN, its writes and the read behind them as one batch, then COMMIT, and answers the body', async () => {
    const d = driverWith()
    const result = await d.transaction(async () => {
      await d.run('INSERT INTO t VALUES (?)', ['x'])
      await d.all('SELECT * FROM t')
      return 'done'
    })
    expect(result).toBe('done')
    expect(sqlTrace()).toEqual(['batch BEGIN [] | INSERT INTO t VALUES (?) ["x"] | SELECT * FROM t [] rows', 'batch COMMIT []'])
  })

  it('the reads a body makes in one turn go out with the writes held before them as one batch, each answering its rows', async () => {
    const d = driverWith((cmd, _p, sql) => (cmd === 'vorl_db_query' ? [{ q: sql }] : undefined))
    const rows = await d.transaction(async () => {
      await d.run('W1')
      const both = await Promise.all([d.all('Q1'), d.all('Q2')])
      await d.run('W2')
      return [...both, await d.all('Q3')]
    })
    expect(rows).toEqual([[{ q: 'Q1' }], [{ q: 'Q2' }], [{ q: 'Q3' }]])
    expect(sqlTrace()).toEqual(['batch BEGIN [] | W1 [] | Q1 [] rows | Q2 [] rows', 'batch W2 [] | Q3 [] rows', 'batch COMMIT []'])
  })

  it('a read failing in a batch fails every read of it and the transaction with its text', async () => {
    const d = driverWith((cmd, _p, sql) => {
      if (sql === 'Q1') throw new Error('no such table: q')
      return cmd === 'vorl_db_query' ? [{ q: sql }] : undefined
    })
    const seen: string[] = []
    const err = await failure(
      d.transaction(async () => {
        await d.run('W1')
        const reads = await Promise.allSettled([d.all('Q0'), d.all('Q1'), d.all('Q2')])
        for (const r of reads) seen.push(r.status === 'rejected' ? (r.reason as Error).message : 'rows')
        await d.run('W2').catch(() => undefined)
      }),
    )
    expect([err, seen]).toEqual(['no such table: q', ['no such table: q', 'no such table: q', 'no such table: q']])
    expect(sqlTrace()).toEqual(['batch BEGIN [] | W1 [] | Q0 [] rows | Q1 [] rows | Q2 [] rows', 'execute ROLLBACK []'])
  })

  it('a body failing after two writes sends nothing and fails with the body error', async () => {
    const d = driverWith()
    const boom = new Error('base conflict')
    const err = await d
      .transaction(async () => {
        await d.run('S1')
        await d.run('S2')
        throw boom
      })
      .catch((e: unknown) => e)
    expect(err).toBe(boom)
    expect(sqlTrace()).toEqual([])
  })

  it.each([
    ['BEGIN fails', 'BEGIN', 'cannot start a transaction within a transaction', ['BEGIN', 'ROLLBACK']],
    ['a statement fails', 'S1', 'FOREIGN KEY constraint failed', ['BEGIN', 'S1', 'ROLLBACK']],
    ['COMMIT fails', 'COMMIT', 'database is locked', ['BEGIN', 'S1', 'COMMIT', 'ROLLBACK']],
  ])('%s: the statements after it do not run, ROLLBACK follows and the first failure is passed on', async (_name, failing, message, ran) => {
    const done: string[] = []
    const d = driverWith((_cmd, _p, sql) => {
      done.push(sql)
      if (sql === failing) throw new Error(message)
      if (sql === 'ROLLBACK') throw new Error('cannot rollback - no transaction is active')
      return undefined
    })
    expect(await failure(d.transaction(async () => d.run('S1')))).toBe(message)
    expect(sqlTrace()).toEqual(['batch BEGIN [] | S1 [] | COMMIT []', 'execute ROLLBACK []'])
    expect(done).toEqual(ran)
  })

  it('a write failing mid-transaction fails the next read with its own text; later writes never run', async () => {
    const done: string[] = []
    const d = driverWith((_cmd, _p, sql) => {
      done.push(sql)
      if (sql === 'BAD') throw new Error('UNIQUE constraint failed: t.a')
      return undefined
    })
    const seen: string[] = []
    const err = await failure(
      d.transaction(async () => {
        await d.run('S1')
        await d.run('BAD')
        await d.run('S3')
        await d.all('Q').catch((e: Error) => {
          seen.push(e.message)
          throw e
        })
      }),
    )
    expect([err, seen]).toEqual(['UNIQUE constraint failed: t.a', ['UNIQUE constraint failed: t.a']])
    expect(sqlTrace()).toEqual(['batch BEGIN [] | S1 [] | BAD [] | S3 [] | Q [] rows', 'execute ROLLBACK []'])
    expect(done).toEqual(['BEGIN', 'S1', 'BAD', 'ROLLBACK'])
  })

  it('queues statements in call order; a failure does not block the next', async () => {
    const d = driverWith((_cmd, _p, sql) => {
      if (sql === 'BAD') throw new Error('near "BAD": syntax error')
      return undefined
    })
    const first = d.run('BAD')
    const second = d.run('GOOD 1')
    const third = d.all('GOOD 2')
    expect(await failure(first)).toBe('near "BAD": syntax error')
    await expect(second).resolves.toBeUndefined()
    await expect(third).resolves.toEqual([])
    expect(sqlTrace()).toEqual(['execute BAD []', 'execute GOOD 1 []', 'query GOOD 2 []'])
  })

  it('a statement called outside the body waits for the running transaction', async () => {
    const d = driverWith()
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    const before = d.run('BEFORE')
    const tx = d.transaction(async () => {
      await d.run('IN 1')
      await gate
      await d.run('IN 2')
    })
    const after = d.run('AFTER') // called before the transaction starts, so it is queued
    await new Promise((r) => setTimeout(r, 5))
    release()
    await Promise.all([before, tx, after])
    expect(sqlTrace()).toEqual(['execute BEFORE []', 'batch BEGIN [] | IN 1 [] | IN 2 [] | COMMIT []', 'execute AFTER []'])
  })

  it('after a failed transaction statements are queued again', async () => {
    const d = driverWith()
    await d.transaction(async () => Promise.reject(new Error('x'))).catch(() => undefined)
    const a = d.run('A')
    const tx = d.transaction(async () => d.run('T'))
    const b = d.run('B')
    await Promise.all([a, tx, b])
    expect(sqlTrace()).toEqual(['execute A []', 'batch BEGIN [] | T [] | COMMIT []', 'execute B []'])
  })

  it('passes on the host text when the file is not open', async () => {
    useHost()
    expect(await failure(createHostDriver(P).run('SELECT 1'))).toBe(`vorl db not open: ${P}`)
  })
})

describe('deviceFileStore order list', () => {
  function device(files: string[], order?: string) {
    host.dirs.add('vorls')
    for (const f of files) host.files.set(`vorls/${f}`, '')
    if (order !== undefined) host.files.set('vorls/order.json', order)
  }

  it('list: ordered ids that have files, then the rest in listing order; order.json untouched', async () => {
    device([`${A}.vorl`, `${C}.vorl`, 'd.txt'], JSON.stringify({ ids: [B, A] }))
    expect(await deviceFileStore.list()).toEqual([A, C])
    expect(host.trace()).toEqual(['plugin:fs|read_dir vorls', 'plugin:fs|read_text_file vorls/order.json'])
    expect(host.files.get('vorls/order.json')).toBe(JSON.stringify({ ids: [B, A] }))
  })

  it.each([
    ['missing', undefined, [A, B, C]],
    ['not JSON', '{"ids":[', [A, B, C]],
    ['ids as text', '{"ids":"abc"}', [A, B, C]],
    ['no ids member', '[1,2]', [A, B, C]],
    ['non-text entries skipped', JSON.stringify({ ids: [7, C, null, B] }), [C, B, A]],
    ['a repeated id listed once', JSON.stringify({ ids: [C, C, A] }), [C, A, B]],
    ['naming missing files only', JSON.stringify({ ids: ['x', 'y'] }), [A, B, C]],
  ])('list with order.json %s', async (_name, order, expected) => {
    device([`${A}.vorl`, `${B}.vorl`, `${C}.vorl`], order)
    expect(await deviceFileStore.list()).toEqual(expected)
  })

  it('list of a new data folder creates vorls and answers nothing', async () => {
    expect(await deviceFileStore.list()).toEqual([])
    expect(host.dirs.has('vorls')).toBe(true)
  })

  it('an unreadable order file reads as empty', async () => {
    device([`${A}.vorl`], JSON.stringify({ ids: [A] }))
    host.failOn.set('plugin:fs|read_text_file', 'stream did not contain valid UTF-8')
    expect(await deviceFileStore.list()).toEqual([A])
  })

  it.each([
    ['missing', undefined],
    ['with ids as text', '{"ids":"s1"}'],
    ['not JSON', 'nope'],
  ])('commit with the order file %s writes {"ids":[s1]}', async (_name, order) => {
    device([], order)
    await deviceFileStore.commit(S1)
    expect(host.files.get('vorls/order.json')).toBe(`{"ids":["${S1}"]}`)
  })

  it('commit appends once and writes nothing when the id is there', async () => {
    device([], JSON.stringify({ ids: [A] }))
    await deviceFileStore.commit(B)
    expect(host.files.get('vorls/order.json')).toBe(`{"ids":["${A}","${B}"]}`)
    host.reset()
    await deviceFileStore.commit(A)
    expect(host.trace()).toEqual([]) // the order this page last wrote names it
  })

  it('stories committed side by side are all kept in the order', async () => {
    device([`${A}.vorl`, `${B}.vorl`, `${C}.vorl`])
    await Promise.all([A, B, C].map((id) => deviceFileStore.commit(id)))
    expect(host.files.get('vorls/order.json')).toBe(JSON.stringify({ ids: [A, B, C] }))
  })

  it('remove deletes the file and rewrites the order list without the id', async () => {
    device([`${A}.vorl`, `${B}.vorl`], JSON.stringify({ ids: [A, B] }))
    await deviceFileStore.remove(A)
    expect(host.trace()).toEqual([
      `plugin:fs|exists vorls/${A}.vorl`,
      `plugin:fs|remove vorls/${A}.vorl`,
      'plugin:fs|read_text_file vorls/order.json',
      'plugin:fs|mkdir vorls',
      'plugin:fs|write_text_file vorls/order.json',
    ])
    expect([...host.files.keys()].sort()).toEqual([`vorls/${B}.vorl`, 'vorls/order.json'])
    expect(host.files.get('vorls/order.json')).toBe(`{"ids":["${B}"]}`)
  })

  it('remove of a story whose file is gone still rewrites the order list', async () => {
    device([], JSON.stringify({ ids: [A, B] }))
    await deviceFileStore.remove(A)
    expect(host.trace()).not.toContain(`plugin:fs|remove vorls/${A}.vorl`)
    expect(host.files.get('vorls/order.json')).toBe(`{"ids":["${B}"]}`)
  })

  it('a failing fs command fails the operation with its text', async () => {
    device([`${A}.vorl`])
    host.failOn.set('plugin:fs|read_dir', 'permission denied')
    expect(await failure(deviceFileStore.list())).toBe('permission denied')
  })
})

describe('isDeviceStoryId', () => {
  it.each([
    [crypto.randomUUID(), true],
    [A.toUpperCase(), true],
    ['0a1b2c3d00004000800000000000000a', false],
    [42, false],
  ])('%j → %s', (id, ok) => {
    expect(isDeviceStoryId(id)).toBe(ok)
  })
})

describe('device stories being made', () => {
  const X = '0a1b2c3d-0000-4000-8000-0000000000e1'
  it('a mark left by a page that ended removes that story, its journal, order entry and mark at the next listing', async () => {
    host.dirs.add('vorls')
    for (const f of [`${A}.vorl`, `${X}.vorl`, `${X}.vorl-journal`, `${X}.making`]) host.files.set(`vorls/${f}`, '')
    host.files.set('vorls/order.json', JSON.stringify({ ids: [X, A] }))
    expect(await deviceFileStore.list()).toEqual([A])
    expect([...host.files.keys()].sort()).toEqual([`vorls/${A}.vorl`, 'vorls/order.json'])
    expect(host.files.get('vorls/order.json')).toBe(`{"ids":["${A}"]}`)
  })

  it('a story this page is making stays listed out and on disk until committed', async () => {
    host.dirs.add('vorls')
    await deviceFileStore.open(X, { create: true })
    expect(await deviceFileStore.list()).toEqual([])
    expect(host.files.has(`vorls/${X}.vorl`)).toBe(true)
    await deviceFileStore.remove(X)
    expect([...host.files.keys()]).toEqual(['vorls/order.json'])
  })
})

describe('device store under the revision engine', () => {
  it('a chapter save is two host commands whatever it revises, three when it adds blocks, however many', async () => {
    const { answer } = await sqlJsAnswer()
    useHost(answer)
    const file = await deviceFileStore.open(S1, { create: true })
    const engine = await StoryDatabase.create(file.driver, { title: 'Counted', now: 1000 })
    const chapterId = await engine.addChapter({ kind: 'chapter', title: 'One', now: 1100 })
    const { manifestId } = await engine.getChapterDoc(chapterId)
    let { counter } = await engine.getChapterDoc(chapterId)
    const save = async (order: string[], changed: string[], now: number) => {
      const before = host.calls.length
      const paragraph = (text: string) => ({ type: 'paragraph', content: [{ type: 'text', text }] })
      const result = await engine.applyEdit(chapterId, {
        order, changed: changed.map((id) => ({ blockId: id, content: paragraph(id), wordCount: 1 })), baseManifestId: manifestId, baseCounter: counter, now,
      })
      if (!result.ok) throw new Error('conflict')
      counter = result.counter
      return host.calls.slice(before).map((c) => c.cmd)
    }
    const added = Array.from({ length: 1_200 }, (_, i) => `n${i}`)
    expect(await save(['a', ...added], ['a', ...added], 2000)).toEqual(['vorl_db_batch', 'vorl_db_batch', 'vorl_db_batch'])
    expect(await save(['a', ...added], ['n7'], 2100)).toEqual(['vorl_db_batch', 'vorl_db_batch'])
    expect(await save(['a', ...added], ['a', 'n7', 'n900'], 99_000_000)).toEqual(['vorl_db_batch', 'vorl_db_batch'])
    expect((await engine.getChapterDoc(chapterId)).blocks.map((b) => [b.block_id, b.rev_no]).slice(0, 2)).toEqual([['a', 2], ['n0', 1]])
  })

  it('creates a story file, lists it, and reopens it with its title after a new page', async () => {
    const { answer } = await sqlJsAnswer()
    useHost(answer)
    const created = await deviceFileStore.open(S1, { create: true })
    await StoryDatabase.create(created.driver, { title: 'The Long Road', now: 1000 })
    await deviceFileStore.commit(S1)
    // The whole creation is one transaction of writes: one batch, BEGIN to COMMIT.
    const txn = host.trace().filter((l) => l.includes('BEGIN') || l.includes('COMMIT'))
    expect(txn).toHaveLength(1)
    expect([txn[0].startsWith('vorl_db_batch BEGIN | '), txn[0].endsWith(' | COMMIT')]).toEqual([true, true])
    expect(await deviceFileStore.list()).toEqual([S1])
    expect(host.files.get('vorls/order.json')).toBe(`{"ids":["${S1}"]}`)

    // A new page: a new driver on the same path and connection.
    const again = await deviceFileStore.open(S1)
    const story = await StoryDatabase.open(again.driver)
    expect(await story.getStory()).toMatchObject({ title: 'The Long Road', phase: 'drafting', created_at: 1000 })
  })
})
