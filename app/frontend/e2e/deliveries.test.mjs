// End-to-end, against the program itself: a job's record fills in after it was shown, as its
// deliveries and its save end, and what failed is notified once.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import http from 'node:http'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { freePort, label, launch, openPage, startBackend, waitFor } from './harness.mjs'

const program = process.env.OSTRELLE_PROGRAM

describe('deliveries and saving', { skip: !program && 'needs the real program (OSTRELLE_PROGRAM)' }, () => {
  let browser, backend, page, live
  const received = []
  before(async () => {
    browser = await launch()
    backend = await startBackend()
    live = net.createServer((c) => {
      let got = ''
      c.on('data', (d) => (got += d))
      c.on('end', () => received.push(got))
    })
    await new Promise((r) => live.listen(0, '127.0.0.1', r))
    page = await openPage(browser, backend)
    await page.waitForSelector('text=Waiting for labels')
  })
  after(async () => {
    live?.close()
    backend?.close()
    await browser?.close()
  })

  it('fills in the deliveries of a shown job and notifies the one that failed', async () => {
    const closed = await freePort()
    const ok = await backend.call('SavePrinter', { printerName: 'Live', ipAddress: '127.0.0.1', printerPort: live.address().port, printerType: 'ZPL' })
    const gone = await backend.call('SavePrinter', { printerName: 'Gone', ipAddress: '127.0.0.1', printerPort: closed, printerType: 'ZPL' })
    const group = await backend.call('SaveRelayGroup', { groupID: 0, name: 'Both', printerIDs: [ok.printerID, gone.printerID] })
    const s = await backend.call('Settings')
    await backend.call('UpdateSettings', { ...s, mode: 'relay', relayGroupID: group.groupID, previewWhileForwarding: true })
    await backend.sendJob(label('RELAYED'))
    await page.locator('.q-notification', { hasText: `Gone: connect to 127.0.0.1:${closed}: connection refused` }).waitFor()
    const row = page.locator('.ost-job').first()
    await waitFor(async () => (await row.locator('.ost-delivery').count()) === 2)
    assert.match(await row.innerText(), /Live/)
    assert.match(await row.innerText(), /Gone/)
    await waitFor(() => received.length === 1)
    assert.equal(received[0], label('RELAYED'))
  })

  // A job that went to no printer is titled so, and counts as failed.
  it('titles a job that was sent nowhere as not sent, and counts it as failed', async () => {
    const s = await backend.call('Settings')
    const before = (await backend.call('Stats')).failures
    for (const [mode, title, error] of [
      ['forward', 'Not forwarded', 'Forward mode is on but no printer is selected.'],
      ['relay', 'Not relayed', 'Relay mode is on but no relay group is selected.'],
    ]) {
      const target = await backend.call('SavePrinter', { printerName: 'Deleted soon', ipAddress: '127.0.0.1', printerPort: live.address().port, printerType: 'ZPL' })
      const group = await backend.call('SaveRelayGroup', { groupID: 0, name: 'Deleted soon', printerIDs: [target.printerID] })
      await backend.call('UpdateSettings', { ...s, mode, forwardPrinterID: target.printerID, relayGroupID: group.groupID, previewWhileForwarding: false })
      await backend.call('DeleteRelayGroup', group.groupID)
      await backend.call('DeletePrinter', target.printerID)
      const count = await page.locator('.ost-job').count()
      await backend.sendJob(label('NOWHERE'))
      await waitFor(async () => (await page.locator('.ost-job').count()) === count + 1)
      const row = page.locator('.ost-job').first()
      await row.locator('text=' + error).waitFor()
      assert.match(await row.locator('.ost-job-title').innerText(), new RegExp(`^${title} · \\d+ B$`))
      assert.equal(await row.locator('.ost-job-icon').innerText(), 'error_outline')
    }
    await waitFor(async () => (await backend.call('Stats')).failures === before + 2)
    await page.locator('.ost-activity-head', { hasText: `${before + 2} failed` }).waitFor()
    await backend.call('UpdateSettings', { ...(await backend.call('Settings')), mode: 'preview' })
  })

  // Both forms of a label fail alike at a printer nobody listens on: said once, in the raw path's words.
  it('names an IPP printer that cannot be reached once, for the PDF and its PNG fallback', async () => {
    const closed = await freePort()
    const ipp = await backend.call('SavePrinter', { printerName: 'Office', ipAddress: '127.0.0.1', printerPort: closed, printerType: 'IPP', ippEndpoint: '/ipp/print' })
    const s = await backend.call('Settings')
    await backend.call('UpdateSettings', { ...s, mode: 'forward', forwardPrinterID: ipp.printerID, previewWhileForwarding: false })
    await backend.sendJob(label('IPP'))
    const want = `Office: connect to 127.0.0.1:${closed}: connection refused (PNG fallback: the same)`
    await page.locator('.q-notification', { hasText: want }).waitFor()
    const row = page.locator('.ost-job').first()
    await row.locator('.ost-delivery', { hasText: 'Office' }).waitFor()
    assert.ok((await row.locator('.ost-delivery').innerText()).endsWith(`Office — connect to 127.0.0.1:${closed}: connection refused (PNG fallback: the same)`))
    await backend.call('UpdateSettings', { ...(await backend.call('Settings')), mode: 'preview' })
    await backend.call('DeletePrinter', ipp.printerID)
  })

  // While a delivery is under way its row says so, and changes once it has ended.
  it('shows a delivery under way until it ends', async () => {
    let answer
    const held = new Promise((r) => (answer = r))
    const ipp = http.createServer(async (req, res) => {
      req.resume()
      await held
      res.writeHead(200, { 'Content-Type': 'application/ipp' })
      res.end(Buffer.from([2, 0, 0, 0, 0, 0, 0, 1, 3]))
    })
    await new Promise((r) => ipp.listen(0, '127.0.0.1', r))
    try {
      const printer = await backend.call('SavePrinter', { printerName: 'Slow office', ipAddress: '127.0.0.1', printerPort: ipp.address().port, printerType: 'IPP', ippEndpoint: '/ipp/print' })
      const s = await backend.call('Settings')
      await backend.call('UpdateSettings', { ...s, mode: 'forward', forwardPrinterID: printer.printerID, previewWhileForwarding: false })
      const count = await page.locator('.ost-job').count()
      await backend.sendJob(label('HELD'))
      await waitFor(async () => (await page.locator('.ost-job').count()) === count + 1)
      const row = page.locator('.ost-job').first()
      await row.locator('text=Sending to Slow office…').waitFor()
      assert.notEqual(await row.locator('.ost-job-icon').innerText(), 'error_outline')
      answer()
      await row.locator('.ost-delivery.text-positive', { hasText: 'Slow office' }).waitFor()
      assert.equal(await row.locator('text=Sending to').count(), 0)
      await backend.call('UpdateSettings', { ...(await backend.call('Settings')), mode: 'preview', forwardPrinterID: 0 })
      await backend.call('DeletePrinter', printer.printerID)
    } finally {
      answer()
      ipp.close()
    }
  })

  it('notifies a save that fails, naming the folder and the reason', async () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrelle-e2e-save-'))
    const s = await backend.call('Settings')
    await backend.call('UpdateSettings', { ...s, mode: 'preview', saveLabels: true, saveDir: folder })
    fs.rmSync(folder, { recursive: true })
    await backend.sendJob(label('UNSAVED'))
    const job = await waitFor(async () => {
      const [newest] = await backend.call('Jobs')
      return newest?.error ? newest : null
    })
    const want = `Labels of job ${job.id} not saved in ${folder}: No such file or directory`
    assert.equal(job.error, want)
    await page.locator('.q-notification', { hasText: want }).waitFor()
    assert.equal(await page.locator('.q-notification', { hasText: 'not saved in' }).count(), 1)
    assert.equal((await backend.call('Stats')).failures, 5)
  })
})
