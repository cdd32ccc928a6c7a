// Median timings for the benchmark runs in bench/engine and bench/packs.

export const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b)
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}

/** Runs `f(0)` … `f(reps - 1)` one after another; the median of their times in ms. */
export async function time(reps: number, f: (i: number) => Promise<unknown> | unknown): Promise<number> {
  const out: number[] = []
  for (let i = 0; i < reps; i++) {
    const t = performance.now()
    await f(i)
    out.push(performance.now() - t)
  }
  return median(out)
}
