import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { createPreviewer } from './preview.js'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

// A run that records the input it saw and takes `ms` to answer.
function recorder(ms, input) {
  const seen = []
  const run = () => {
    seen.push(input.value)
    return new Promise((resolve) => setTimeout(resolve, ms))
  }
  return { seen, run }
}

it('runs once, 250 ms after the last of a burst of changes', async () => {
  const input = { value: '' }
  const { seen, run } = recorder(10, input)
  const p = createPreviewer({ run })
  for (const ch of '^XA^F') {
    input.value += ch
    p.changed()
    await vi.advanceTimersByTimeAsync(60)
  }
  await vi.advanceTimersByTimeAsync(189)
  expect(seen).toEqual([])
  await vi.advanceTimersByTimeAsync(1)
  expect(seen).toEqual(['^XA^F'])
  await vi.advanceTimersByTimeAsync(1000)
  expect(seen).toHaveLength(1)
})

it('follows a slow preview with exactly one more, with the latest input', async () => {
  const input = { value: 'a' }
  const { seen, run } = recorder(1000, input)
  const p = createPreviewer({ run })
  p.changed()
  await vi.advanceTimersByTimeAsync(250) // first call starts and takes 1 s
  for (const v of ['ab', 'abc', 'abcd']) {
    input.value = v
    p.changed()
    await vi.advanceTimersByTimeAsync(300) // each falls due while the first still runs
  }
  expect(seen).toEqual(['a'])
  await vi.advanceTimersByTimeAsync(5000)
  expect(seen).toEqual(['a', 'abcd'])
})
