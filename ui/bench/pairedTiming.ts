// Two sides of a figure timed alike: one warm-up sample each, then a sample of each in turn round
// by round, so that neither gets the warmer machine; the figure is the medians of the rounds.

export interface PairedTimes {
  ours: number
  floor: number
}

export const median = (xs: readonly number[]): number => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!

/** Milliseconds of one call of `run`, the mean over `runs` calls in a row. */
export function timeOf(run: () => unknown, runs = 1): number {
  const start = performance.now()
  for (let i = 0; i < runs; i++) run()
  return (performance.now() - start) / runs
}

/** `timeOf` for work that may answer a promise: each call is awaited before the next. */
export async function timeOfAsync(run: () => unknown, runs = 1): Promise<number> {
  const start = performance.now()
  for (let i = 0; i < runs; i++) await run()
  return (performance.now() - start) / runs
}

export function measurePair(ours: () => unknown, floor: () => unknown, rounds: number, runs = 1): PairedTimes {
  timeOf(ours, runs)
  timeOf(floor, runs)
  const o: number[] = []
  const f: number[] = []
  for (let r = 0; r < rounds; r++) {
    o.push(timeOf(ours, runs))
    f.push(timeOf(floor, runs))
  }
  return { ours: median(o), floor: median(f) }
}

export async function measurePairAsync(
  ours: () => unknown,
  floor: () => unknown,
  rounds: number,
  runs = 1,
): Promise<PairedTimes> {
  await timeOfAsync(ours, runs)
  await timeOfAsync(floor, runs)
  const o: number[] = []
  const f: number[] = []
  for (let r = 0; r < rounds; r++) {
    o.push(await timeOfAsync(ours, runs))
    f.push(await timeOfAsync(floor, runs))
  }
  return { ours: median(o), floor: median(f) }
}
