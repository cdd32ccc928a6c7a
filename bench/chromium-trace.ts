// A Chromium trace of what `run` does in the page, through the DevTools protocol, for the
// benches that split a figure into the browser's own steps.
import { writeFileSync } from 'node:fs'
import type { Page } from 'playwright-core'

export interface TraceEvent {
  name: string
  cat: string
  ph: string
  ts: number
  dur?: number
  pid: number
  tid: number
  args?: {
    name?: string
    elementCount?: number
    data?: { functionName?: string }
    beginData?: { dirtyObjects?: number; totalObjects?: number }
    endData?: { layoutRoots?: Array<{ nodeName?: string; depth?: number }> }
  }
}

/** The events of `categories` while `run` ran; written to `out` as a trace file when given. */
export async function traced(page: Page, categories: string[], run: () => Promise<void>, out?: string): Promise<TraceEvent[]> {
  const cdp = await page.context().newCDPSession(page)
  const events: TraceEvent[] = []
  cdp.on('Tracing.dataCollected', (e) => void events.push(...(e.value as unknown as TraceEvent[])))
  const done = new Promise<void>((resolve) => cdp.once('Tracing.tracingComplete', () => resolve()))
  await cdp.send('Tracing.start', { traceConfig: { includedCategories: categories }, transferMode: 'ReportEvents' })
  try {
    await run()
  } finally {
    await cdp.send('Tracing.end')
    await done
    await cdp.detach()
  }
  if (out) writeFileSync(out, JSON.stringify({ traceEvents: events }))
  return events
}
