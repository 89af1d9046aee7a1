// End-to-end: a web page of another local origin loads 250 images from the print port, as any page
// a user opens could. Each request is refused and shown, and the label printed before them stays
// in the activity list and the history, with its ZPL.
import assert from 'node:assert/strict'
import http from 'node:http'
import { after, before, describe, it } from 'node:test'
import { label, launch, openPage, startBackend, waitFor } from './harness.mjs'

// The stand-in backend has no print server of its own that tells HTTP from ZPL.
const real = !!process.env.OSTRELLE_PROGRAM
const Requests = 250
const Refusals = 20 // the refusals' own share of the history

describe('refused requests', { skip: !real && 'needs the program (OSTRELLE_PROGRAM)' }, () => {
  let browser, backend, page, site
  before(async () => {
    browser = await launch()
    backend = await startBackend()
    page = await openPage(browser, backend)
    await page.waitForSelector('text=Waiting for labels')
    site = http.createServer((req, res) => {
      res.setHeader('Content-Type', 'text/html')
      res.end(`<!doctype html><body><script>
        let ended = 0
        for (let i = 0; i < ${Requests}; i++) {
          const img = new Image()
          img.onload = img.onerror = () => { if (++ended === ${Requests}) document.title = 'loaded' }
          img.src = 'http://127.0.0.1:${backend.printPort}/' + i + '.png'
        }
      </script>`)
    })
    await new Promise((r) => site.listen(0, '127.0.0.1', r))
  })
  after(async () => {
    site?.close()
    backend?.close()
    await browser?.close()
  })

  it('keeps the printed label through a page\'s burst of refused image requests', async () => {
    await backend.sendJob(label('KEPT'))
    await page.waitForSelector('.ost-activity >> text=1 label')
    const [printed] = await backend.call('Jobs')
    assert.equal(printed.refused, false)

    const other = await browser.newPage()
    await other.goto(`http://127.0.0.1:${site.address().port}/`)
    await waitFor(async () => (await other.title()) === 'loaded', { timeout: 60000 })
    // Every request reached the port as a connection of its own, and each was refused.
    await waitFor(async () => (await backend.call('Stats')).jobs >= 1 + Requests, { timeout: 60000 })
    const stats = await backend.call('Stats')
    assert.equal(stats.failures, stats.jobs - 1)

    const jobs = await backend.call('Jobs')
    const refusals = jobs.filter((j) => j.refused)
    assert.equal(refusals.length, Refusals)
    assert.deepEqual(jobs.filter((j) => !j.refused).map((j) => j.id), [printed.id])
    assert.equal(refusals[0].id, stats.jobs, 'the newest refusal is kept')
    for (const j of refusals) assert.equal(j.error, 'HTTP request on the print port refused: print ports take raw ZPL')
    assert.equal(await backend.call('JobZPL', printed.id), label('KEPT'))

    // The list shows the same: the refusals with their reason and source, and the label.
    await waitFor(async () => (await page.locator('.ost-job', { hasText: refusals[0].source }).count()) === 1)
    const rows = page.locator('.ost-job')
    assert.equal(await rows.count(), Refusals + 1)
    const newest = await rows.first().innerText()
    assert.match(newest, /print ports take raw ZPL/)
    assert.ok(newest.includes(refusals[0].source), newest)
    assert.match(await rows.last().innerText(), /1 label/)
    assert.equal(await page.locator('.ost-card').count(), 1)
    assert.deepEqual(page.errors, [])
  })
})
