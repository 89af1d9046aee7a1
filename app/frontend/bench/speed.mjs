// Benchmark of the Labels page against the real program: a burst of 500 jobs, then 100 more with
// 500 cards on the wall, and scrolling and the viewer at 500 cards against 6. It prints its figures
// beside their goals (and writes them to e2e/out/speed.txt); it fails only when labels go missing.
//   npm run bench      (OSTRELLE_PROGRAM=build/app/ostrelle to measure the program itself)
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { label, launch, openPage, outDir, sendJob, startBackend, waitFor } from '../e2e/harness.mjs'

const lines = []
function report(text) {
  lines.push(text)
  console.log(text)
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]
const ms = (v) => `${v.toFixed(1)} ms`

// In the page: the longest task and the longest gap between two frames since the last reset.
function watchMainThread() {
  window.__longest = 0
  window.__gap = 0
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration)
  }).observe({ type: 'longtask' })
  let last = performance.now()
  const tick = (t) => {
    window.__gap = Math.max(window.__gap, t - last)
    last = t
    requestAnimationFrame(tick)
  }
  requestAnimationFrame(tick)
}

const resetMainThread = (page) => page.evaluate(() => {
  window.__longest = 0
  window.__gap = 0
})
const mainThread = (page) => page.evaluate(() => ({ longest: window.__longest, gap: window.__gap }))

const shownCount = (page) => page.evaluate(() => Number(document.querySelector('.ost-wall')?.dataset.count ?? 0))

// burst sends `n` jobs at once, each on its own connection.
function burst(port, from, n) {
  return Promise.all(Array.from({ length: n }, (_, i) => sendJob(port, label(`JOB ${from + i}`))))
}

// Milliseconds from a change to the frame that shows it, in the page, for a list of scroll steps.
function scrollSteps(steps) {
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
  return (async () => {
    const el = document.querySelector('.ost-wall-scroll')
    const out = []
    for (const dy of steps) {
      await frame()
      const t0 = performance.now()
      el.scrollTop += dy
      await frame()
      out.push(performance.now() - t0)
    }
    el.scrollTop = 0
    await frame()
    return out
  })()
}

// Milliseconds from a click on the newest card to the drawn viewer, and from a click on its close
// button to the frame after it has gone, `n` times.
function viewerTimes(n) {
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
  const until = async (test) => {
    while (!test()) await new Promise((r) => requestAnimationFrame(r))
  }
  return (async () => {
    const open = []
    const close = []
    for (let i = 0; i < n; i++) {
      await frame()
      let t0 = performance.now()
      document.querySelector('.ost-paper').click()
      await until(() => document.querySelector('.ost-viewer'))
      await frame()
      open.push(performance.now() - t0)
      await new Promise((r) => setTimeout(r, 350)) // let the dialog finish showing
      t0 = performance.now()
      document.querySelector('.ost-viewer button[aria-label="Close"]').click()
      await until(() => !document.querySelector('.ost-viewer'))
      await frame()
      close.push(performance.now() - t0)
    }
    return { open, close }
  })()
}

async function interaction(page) {
  const steps = [...Array(10).fill(120), ...Array(10).fill(-120)]
  const scroll = await page.evaluate(scrollSteps, steps)
  const viewer = await page.evaluate(viewerTimes, 5)
  return { scroll: median(scroll), open: median(viewer.open), close: median(viewer.close) }
}

describe('labels page speed', () => {
  let browser, backend, page
  before(async () => {
    report(process.env.OSTRELLE_PROGRAM ? `program: ${process.env.OSTRELLE_PROGRAM}` : 'backend: the stand-in of fake-backend.mjs, not the program (set OSTRELLE_PROGRAM)')
    browser = await launch()
    backend = await startBackend()
    const s = await backend.call('Settings')
    await backend.call('UpdateSettings', { ...s, historyLimit: 1000 })
    page = await openPage(browser, backend)
    await page.waitForSelector('text=Waiting for labels')
    await page.evaluate(watchMainThread)
  })
  after(async () => {
    fs.writeFileSync(path.join(outDir, 'speed.txt'), lines.join('\n') + '\n')
    await browser?.close()
    backend?.close()
  })

  let few
  it('measures scrolling and the viewer with 6 cards', async () => {
    await burst(backend.printPort, 1, 6)
    await waitFor(async () => (await shownCount(page)) === 6, { timeout: 20000 })
    await page.waitForTimeout(500)
    few = await interaction(page)
    await backend.call('ClearLabels')
    await page.waitForSelector('text=Waiting for labels')
  })

  it('shows a burst of 500 jobs, then 100 more, without long blocks', async () => {
    await resetMainThread(page)
    let t0 = Date.now()
    await burst(backend.printPort, 1, 500)
    await waitFor(async () => (await shownCount(page)) === 500, { timeout: 120000, step: 20 })
    await page.waitForFunction(() => [...document.querySelectorAll('.ost-paper-img')].slice(0, 4).every((i) => i.complete && i.naturalWidth > 0))
    const all500 = Date.now() - t0
    const block500 = await mainThread(page)
    report(`500 jobs in one burst: all shown after ${all500} ms (goal: under 3000 ms)`)
    report(`  longest main-thread task ${ms(block500.longest)} (goal: under 100 ms; 0 means none over 50 ms), longest frame gap ${ms(block500.gap)}`)
    assert.ok((await page.locator('.ost-card').count()) < 100, 'the wall draws only the cards in and near sight')

    await page.waitForTimeout(500)
    const many = await interaction(page)
    for (const [what, key] of [['scroll to next frame', 'scroll'], ['viewer open', 'open'], ['viewer close', 'close']]) {
      report(`${what}: ${ms(many[key])} at 500 cards, ${ms(few[key])} at 6, ratio ${(many[key] / few[key]).toFixed(2)} (goal: under 1.5)`)
    }

    await resetMainThread(page)
    t0 = Date.now()
    await burst(backend.printPort, 501, 100)
    await waitFor(async () => (await shownCount(page)) === 600, { timeout: 120000, step: 20 })
    const more100 = Date.now() - t0
    const block100 = await mainThread(page)
    report(`100 more with 500 cards shown: all shown after ${more100} ms`)
    report(`  longest main-thread task ${ms(block100.longest)} (goal: under 100 ms), longest frame gap ${ms(block100.gap)}`)
    assert.equal((await backend.call('Labels')).length, 600, 'every label is kept')
    assert.match(await page.locator('.ost-card').first().innerText(), /4\.00 × 6\.00 in/)
  })
})
