// End-to-end, against the program itself: the page under many failures. A burst of failed jobs is
// told in one notification that counts them, while the activity list shows each; a port that
// another program holds is named at the port field. Screenshots go under out/.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { freePort, label, launch, openPage, outDir, sendJob, startBackend, waitFor } from './harness.mjs'

const program = process.env.OSTRELLE_PROGRAM

let browser
before(async () => {
  browser = await launch()
})
after(async () => browser?.close())

// holdPort gives a listening server on a port of its own, as another program would hold it.
async function holdPort() {
  const holder = net.createServer()
  await new Promise((r) => holder.listen(0, '127.0.0.1', r))
  return holder
}

describe('a burst of failed jobs', { skip: !program && 'needs the real program (OSTRELLE_PROGRAM)' }, () => {
  const JOBS = 500
  let backend, page, folder
  before(async () => {
    backend = await startBackend()
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrelle-e2e-burst-'))
    await backend.call('UpdateSettings', { ...(await backend.call('Settings')), saveLabels: true, saveDir: folder })
    fs.rmSync(folder, { recursive: true })
    page = await openPage(browser, backend)
    await page.waitForSelector('text=Waiting for labels')
  })
  after(() => backend?.close())

  it('is told in one notification that counts the failures, while the list shows each', async () => {
    // Every 50 ms: the notifications on screen, the largest count each showed, and whether the
    // header's Stop button could be clicked where it is.
    await page.evaluate(() => {
      const seen = new Map()
      window.__burst = { most: 0, stopCovered: 0, polls: 0, seen }
      setInterval(() => {
        const shown = [...document.querySelectorAll('.q-notification')]
        window.__burst.most = Math.max(window.__burst.most, shown.length)
        window.__burst.polls++
        for (const n of shown) {
          const text = n.querySelector('.q-notification__message')?.firstChild?.textContent ?? ''
          const m = /^(\d+) failures$/.exec(text)
          seen.set(n, Math.max(seen.get(n) ?? 0, m ? Number(m[1]) : 1))
        }
        const stop = document.querySelector('.ost-power')
        if (stop) {
          const r = stop.getBoundingClientRect()
          const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
          if (!stop.contains(at)) window.__burst.stopCovered++
        }
      }, 50)
    })
    const started = Date.now()
    let next = 0
    await Promise.all(Array.from({ length: 20 }, async () => {
      while (next < JOBS) {
        next++
        await sendJob(backend.printPort, label(`BURST ${next}`))
      }
    }))
    await waitFor(async () => (await backend.call('Stats')).failures === JOBS, { timeout: 120000 })
    console.log(`${JOBS} failed jobs sent and processed in ${Date.now() - started} ms`)
    // Every failure is counted by some notification, each once, once the last has shown.
    const counted = () => page.evaluate(() => [...window.__burst.seen.values()].reduce((a, b) => a + b, 0))
    await waitFor(async () => (await counted()) === JOBS, { timeout: 20000 })
    await page.screenshot({ path: path.join(outDir, 'burst-of-failures.png') })
    const burst = await page.evaluate(() => ({ ...window.__burst, toasts: window.__burst.seen.size, counts: [...window.__burst.seen.values()] }))
    console.log(`notifications for ${JOBS} failures: ${burst.toasts} (counts ${burst.counts.join(', ')}), at most ${burst.most} at a time; ` +
      `the Stop button covered in ${burst.stopCovered} of ${burst.polls} looks`)
    assert.equal(burst.most, 1, 'one notification at a time')
    assert.equal(burst.stopCovered, 0)
    assert.ok(burst.counts.some((n) => n > 1), 'the failures were counted together')
    // The list and its badge still show each failed job it holds (the newest 200), the rows that
    // are drawn each as failed.
    await page.locator('.ost-activity-head', { hasText: '200 failed' }).waitFor()
    const rows = page.locator('.ost-job')
    const drawn = await rows.count()
    assert.ok(drawn > 0)
    assert.equal(await page.locator('.ost-job .ost-job-icon.text-negative').count(), drawn)
    assert.match(await rows.first().innerText(), new RegExp(`Labels of job \\d+ not saved in ${folder}`))
    assert.deepEqual(page.errors, [])
  })
})

describe('a port that another program holds', { skip: !program && 'needs the real program (OSTRELLE_PROGRAM)' }, () => {
  let backend, page, holders
  before(async () => {
    holders = [await holdPort(), await holdPort()]
    backend = await startBackend({ start: false })
    await backend.call('UpdateSettings', { ...(await backend.call('Settings')), port: holders[0].address().port })
    await assert.rejects(backend.call('Start'), /is already in use/)
    page = await openPage(browser, backend, { route: '/settings' })
    await page.waitForSelector('text=Printer port')
  })
  after(() => {
    backend?.close()
    for (const h of holders ?? []) h.close()
  })

  const field = () => page.locator('.q-field', { hasText: 'TCP port' })
  const caption = () => page.locator('.ost-port-caption')
  const inUse = (port) => `Port ${port} is already in use. Close the other program using it or choose another port.`

  it('names the failure at the port field, for the port it failed on, until the printer starts', async () => {
    const [held, other] = holders.map((h) => h.address().port)
    await page.locator('.q-field--error', { hasText: 'TCP port' }).waitFor()
    assert.equal(await field().locator('.q-field__bottom').innerText(), 'Not running')
    assert.equal(await caption().innerText(), `${inUse(held)} The printer starts on another port as soon as one is typed here.`)
    assert.equal(await page.locator('text=Install a ZPL printer driver').count(), 0, 'no driver is pointed at a port nobody listens on')
    await page.locator('.ost-port').screenshot({ path: path.join(outDir, 'port-field-in-use.png') })
    await page.locator('.q-card', { hasText: 'Printer port' }).screenshot({ path: path.join(outDir, 'port-section-in-use.png') })

    // A port typed is not the one that failed, until its own start fails.
    const input = field().locator('input')
    await input.fill(String(other))
    await waitFor(async () => (await field().getAttribute('class')).includes('q-field--error') === false)
    await waitFor(async () => (await caption().innerText()).startsWith(inUse(other)), { timeout: 15000 })
    assert.ok((await field().getAttribute('class')).includes('q-field--error'))

    const free = await freePort()
    await input.fill(String(free))
    await page.waitForSelector(`.ost-pill >> text=Listening on 127.0.0.1:${free}`)
    assert.equal(await page.locator('.q-field--error', { hasText: 'TCP port' }).count(), 0)
    assert.match(await caption().innerText(), new RegExp(`^Install a ZPL printer driver pointing at 127\\.0\\.0\\.1:${free}`))
    assert.deepEqual(page.errors, [])
  })
})
