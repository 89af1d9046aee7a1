// End-to-end: a web page of another local origin posts a label to the print port with fetch(),
// as any page a user opens could. The program must refuse it, and the activity list must say so.
import assert from 'node:assert/strict'
import http from 'node:http'
import { after, before, describe, it } from 'node:test'
import { label, launch, openPage, startBackend, waitFor } from './harness.mjs'

// The stand-in backend has no print server of its own that tells HTTP from ZPL.
const real = !!process.env.OSTRELLE_PROGRAM

describe('print port', { skip: !real && 'needs the program (OSTRELLE_PROGRAM)' }, () => {
  let browser, backend, page, site
  before(async () => {
    browser = await launch()
    backend = await startBackend()
    page = await openPage(browser, backend)
    await page.waitForSelector('text=Waiting for labels')
    // The page a user might open, served from another port of this machine.
    site = http.createServer((req, res) => {
      res.setHeader('Content-Type', 'text/html')
      if (req.url === '/tls') {
        // An image and a fetch over https: the browser greets the print port in TLS.
        res.end(`<!doctype html><img src="https://127.0.0.1:${backend.printPort}/a.png"><script>
          fetch('https://127.0.0.1:${backend.printPort}/', { mode: 'no-cors' })
            .catch(() => {}).finally(() => { document.title = 'sent' })
        </script>`)
        return
      }
      res.end(`<!doctype html><script>
        fetch('http://127.0.0.1:${backend.printPort}/', { method: 'POST', mode: 'no-cors', body: ${JSON.stringify(label('FROM A PAGE'))} })
          .catch(() => {}).finally(() => { document.title = 'sent' })
      </script>`)
    })
    await new Promise((r) => site.listen(0, '127.0.0.1', r))
  })
  after(async () => {
    site?.close()
    backend?.close()
    await browser?.close()
  })

  it('refuses a web page\'s request and shows why in the activity list', async () => {
    const other = await browser.newPage()
    await other.goto(`http://127.0.0.1:${site.address().port}/`)
    await waitFor(async () => (await other.title()) === 'sent', { timeout: 15000 })
    const row = page.locator('.ost-job', { hasText: 'HTTP request on the print port refused' })
    await row.waitFor({ timeout: 15000 })
    assert.match(await row.innerText(), /No labels/)
    assert.match(await row.innerText(), /print ports take raw ZPL/)
    assert.equal(await page.locator('.ost-card').count(), 0, 'the posted label was shown')
    const [job] = await backend.call('Jobs')
    assert.equal(job.labels, 0)
    assert.equal(job.error, 'HTTP request on the print port refused: print ports take raw ZPL')
    await assert.rejects(backend.call('JobZPL', job.id), /no longer in the history/)

    // The same label as raw ZPL prints.
    await backend.sendJob(label('RAW'))
    await page.waitForSelector('.ost-activity >> text=1 label')
    assert.equal(await page.locator('.ost-card').count(), 1)
    assert.deepEqual(page.errors, [])
  })

  it('refuses a web page\'s TLS greeting and acts on nothing in it', async () => {
    const before = (await backend.call('Jobs')).length
    const other = await browser.newPage()
    await other.goto(`http://127.0.0.1:${site.address().port}/tls`)
    await waitFor(async () => (await other.title()) === 'sent', { timeout: 15000 })
    await page.locator('.ost-job', { hasText: 'TLS handshake on the print port refused' }).first().waitFor({ timeout: 15000 })
    const jobs = (await backend.call('Jobs')).slice(0, -before || undefined)
    assert.ok(jobs.length >= 1)
    for (const job of jobs) {
      assert.equal(job.error, 'TLS handshake on the print port refused: print ports take raw ZPL')
      assert.equal(job.labels, 0)
    }
    await other.close()
    assert.deepEqual(page.errors, [])
  })

  it('says why a job from the port printed nothing: a field off the label, or only blank formats', async () => {
    const cases = [
      ['^XA^FO5000,5000^GB100,100,100^FS^XZ', /^No label: what was drawn lies outside the label\.$/, / at byte \d+: field lies outside the label \(at 5000,5000;/],
      ['^XA^XZ'.repeat(500), /^No label: all 500 labels were blank; nothing was drawn on them\.$/, null],
    ]
    for (const [zpl, hint, warning] of cases) {
      const before = (await backend.call('Jobs')).length
      await backend.sendJob(zpl)
      await waitFor(async () => (await backend.call('Jobs')).length > before, { timeout: 15000 })
      const [job] = await backend.call('Jobs')
      assert.equal(job.labels, 0)
      assert.match(job.warnings[0], hint)
      if (warning) assert.ok(job.warnings.some((w) => warning.test(w)), job.warnings.join('\n'))
      // The row says so: its warnings open under it. The row is found by the job's connection,
      // which no other job shares.
      const row = page.locator('.ost-job', { hasText: job.source })
      await row.waitFor({ timeout: 15000 })
      await row.locator('.ost-job-warnings').click()
      await row.locator('.ost-warning-line', { hasText: job.warnings[0] }).waitFor({ timeout: 15000 })
    }
    assert.deepEqual(page.errors, [])
  })
})
