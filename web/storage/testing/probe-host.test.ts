// The probe harness itself: a host that dies from a signal is reported as such, and the
// harness still restarts and stops it. Skipped when no display or host build is there.
import { describe, expect, it } from 'vitest'
import { probeExecutable, startProbeHost, testDisplay } from './probe-host'

const exe = probeExecutable()
const display = testDisplay()

describe.skipIf(!exe || !display)('probe harness', () => {
  it('reports a host that died from a signal, then restarts and stops it', async () => {
    const host = await startProbeHost(exe!, display!)
    try {
      for (const signal of ['SIGABRT', 'SIGKILL'] as const) {
        // A message box waits for the writer, so the step is still open when the host dies.
        const open = host.bridge.invoke('plugin:dialog|message', { message: 'Waiting' })
        await new Promise((ok) => setTimeout(ok, 500))
        process.kill(host.pid!, signal)
        await expect(open).rejects.toThrow(`probe host died from ${signal}`)
        if (signal === 'SIGABRT') {
          await host.restart()
          expect(await host.bridge.invoke('plugin:app|version', {})).toBe('0.1.3')
        }
      }
    } finally {
      await host.stop()
    }
  }, 60_000)
})
