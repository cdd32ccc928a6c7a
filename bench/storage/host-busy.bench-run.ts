// The real desktop host (probe flavour) while another program holds a story file locked
// (the sqlite3 shell inside BEGIN EXCLUSIVE): a statement sent to that file waits out
// the busy timeout, and meanwhile plugin:app|version and a query on another story file
// are sent one after another. Prints their round trips, the repaints seen meanwhile and
// the locked statement's answer.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process'
import { join } from 'node:path'
import { it } from 'vitest'
import { probeExecutable, startProbeHost, testDisplay } from '../../web/storage/testing/probe-host'
import { median, ms, quantile } from './figures'

const exe = probeExecutable()
const display = testDisplay()
const shell = spawnSync('sqlite3', ['-version']).status === 0

/** Holds `path` locked from the sqlite3 shell until release() resolves. */
async function lockElsewhere(path: string): Promise<{ release: () => Promise<void> }> {
  const child: ChildProcess = spawn('sqlite3', [path], { stdio: ['pipe', 'pipe', 'inherit'] })
  await new Promise<void>((ok, fail) => {
    child.once('error', fail)
    child.stdout!.on('data', (chunk: Buffer) => {
      if (chunk.toString().includes('locked')) ok()
    })
    child.stdin!.write("BEGIN EXCLUSIVE;\nSELECT 'locked';\n")
  })
  return {
    release: () =>
      new Promise<void>((ok) => {
        child.once('exit', () => ok())
        child.stdin!.end('ROLLBACK;\n.quit\n')
      }),
  }
}

interface Together {
  arrived: { index: number; ok: boolean; error?: string; ms: number }[]
  frames: number
  meanwhile: number[]
}

it.skipIf(!exe || !display || !shell)('commands answered while another program holds a story file locked', async () => {
  const host = await startProbeHost(exe!, display!)
  const lines: string[] = []
  try {
    await host.bridge.invoke('close_splashscreen', {})
    await host.bridge.invoke('plugin:fs|mkdir', { path: 'vorls', options: { baseDir: 'AppData', recursive: true } })
    const locked = join(host.appData, 'vorls', `${crypto.randomUUID()}.vorl`)
    const free = join(host.appData, 'vorls', `${crypto.randomUUID()}.vorl`)
    for (const path of [locked, free]) {
      await host.bridge.invoke('vorl_db_open', { path })
      await host.bridge.invoke('vorl_db_execute', { path, sql: 'CREATE TABLE t(x)', params: [] })
    }
    const meanwhile = [
      ['plugin:app|version', {}],
      ['vorl_db_query on another story file', { path: free, sql: 'SELECT count(*) AS n FROM t', params: [] }],
    ] as const
    for (const [name, args] of meanwhile) {
      const lock = await lockElsewhere(locked)
      let r: Together
      try {
        const cmd = name.startsWith('vorl_db_query') ? 'vorl_db_query' : name
        r = (await host.step({
          op: 'together',
          calls: [{ cmd: 'vorl_db_execute', args: { path: locked, sql: 'INSERT INTO t VALUES (1)', params: [] } }],
          meanwhile: { cmd, args, every_ms: 20 },
        })) as Together
      } finally {
        await lock.release()
      }
      const answer = r.arrived[0]
      const m = r.meanwhile
      lines.push(
        `while a story file is locked elsewhere, ${name}: ${m.length} calls, median ${ms(median(m))}, p95 ${ms(quantile(m, 0.95))}, first ${ms(m[0])}, longest ${ms(Math.max(...m))}`,
        `  repaints meanwhile ${r.frames}; the locked file's statement answered after ${ms(answer.ms)}: ${answer.ok ? 'ok' : JSON.stringify(answer.error)}`,
      )
    }
  } finally {
    await host.stop()
    console.log(lines.join('\n'))
  }
})
