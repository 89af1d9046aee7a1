// End-to-end: Chromium drives the front end against a backend in browser mode.
import assert from 'node:assert/strict'
import net from 'node:net'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { callsOf, freePort, label, launch, openPage, outDir, startBackend, waitFor } from './harness.mjs'

let browser
before(async () => {
  browser = await launch()
})
after(async () => browser?.close())

const labelCount = (page) => page.locator('.ost-card').count()

describe('labels page', () => {
  let backend, page
  before(async () => {
    backend = await startBackend()
    page = await openPage(browser, backend)
    await page.waitForSelector('text=Waiting for labels')
  })
  after(() => backend.close())

  it('shows jobs from the print port, newest first, with their images', async () => {
    await backend.sendJob(label('FIRST'))
    await waitFor(async () => (await labelCount(page)) === 1)
    await page.waitForSelector('.ost-activity >> text=1 label')
    await backend.sendJob(label('SECOND') + label('THIRD'))
    await waitFor(async () => (await labelCount(page)) === 3)
    // In the browser the images come through fetch with the session, shown from blob: addresses.
    await waitFor(() => page.locator('.ost-paper-img').evaluateAll((els) =>
      els.every((e) => e.src.startsWith('blob:') && e.complete && e.naturalWidth > 0)))
    const shown = await page.locator('.ost-paper-img').evaluateAll((els) => els.map((e) => e.naturalHeight))
    const labels = await backend.call('Labels')
    assert.deepEqual(shown, labels.map((l) => l.height), 'newest first')
    assert.equal(await page.locator('.ost-job').count(), 2)
    assert.match(await page.locator('.ost-job').first().innerText(), /2 labels/)
  })

  it('opens the viewer, steps with the arrow keys and shows the tabs', async () => {
    await page.locator('.ost-paper').first().click()
    await page.waitForSelector('.ost-viewer')
    const count = () => page.locator('.ost-viewer-count').innerText()
    assert.equal(await count(), '3 / 3')
    await page.keyboard.press('ArrowLeft')
    assert.equal(await count(), '2 / 3')
    await page.keyboard.press('ArrowLeft')
    await page.keyboard.press('ArrowLeft') // stays at the oldest
    assert.equal(await count(), '1 / 3')
    await page.keyboard.press('ArrowRight')
    assert.equal(await count(), '2 / 3')
    const details = await page.locator('.ost-details').innerText()
    assert.match(details, /Dots\s+\d+ × \d+/)
    assert.match(details, /Density\s+8 dpmm \(203 dpi\)/)
    await page.locator('.ost-viewer .q-tab', { hasText: 'ZPL' }).click()
    await page.waitForSelector('.ost-zpl')
    assert.match(await page.locator('.ost-zpl').innerText(), /SECOND/)
    await page.keyboard.press('Escape')
    await page.waitForSelector('.ost-viewer', { state: 'detached' })
  })

  it('removes one label and clears them all', async () => {
    await page.locator('.ost-card').first().click({ button: 'right' })
    await page.locator('.q-menu .q-item', { hasText: 'Remove' }).click()
    await waitFor(async () => (await labelCount(page)) === 2)
    await page.locator('button[aria-label="Clear all labels"]').click()
    await page.locator('.q-dialog button', { hasText: 'Clear' }).click()
    await page.waitForSelector('text=Waiting for labels')
    assert.equal(await page.locator('.ost-job').count(), 0)
    assert.deepEqual(page.errors, [])
  })

  it('shows job text literally and runs none of it', async () => {
    const hostile = '<img src=x onerror=alert(1)>'
    // The stand-in echoes ^FX warn: text; the engine names a missing stored format.
    await backend.sendJob(label('X', `^FX warn: ${hostile}^FS^XFR:${hostile}^FS`))
    await waitFor(async () => (await labelCount(page)) === 1)
    await page.locator('.ost-paper').first().click()
    await page.locator('.ost-viewer .q-tab', { hasText: 'Warnings' }).click()
    const line = page.locator('.ost-warning-line').first()
    assert.match(await line.innerText(), /<img src=x onerror=alert\(1\)>/i)
    assert.equal(await page.locator('.ost-warning-line img').count(), 0)
    await page.waitForTimeout(300)
    assert.deepEqual(page.dialogs, [])
    await page.keyboard.press('Escape')
  })
})

// What the engine warns of and how the samples print: the stand-in renders neither.
const engine = !process.env.OSTRELLE_PROGRAM && 'needs the real program (OSTRELLE_PROGRAM)'

describe('warnings', { skip: engine }, () => {
  let backend, page
  before(async () => {
    backend = await startBackend()
    page = await openPage(browser, backend)
    await page.waitForSelector('text=Waiting for labels')
  })
  after(() => backend.close())

  const tip = () => page.locator('.ost-tip:visible')
  const jobRow = (i) => page.locator('.ost-job').nth(i)

  it('shows the count of a label\'s warnings in a tooltip a mouse user sees', async () => {
    await backend.sendJob(label('W', '^XFR:NONE.ZPL^FS'))
    await page.waitForSelector('.ost-card-warning')
    const [shown] = await backend.call('Labels')
    assert.ok(shown.warnings.length > 0)
    const want = `${shown.warnings.length} warning${shown.warnings.length > 1 ? 's' : ''} — open the label for details`
    await page.locator('.ost-card-warning').hover()
    await tip().waitFor()
    assert.equal(await tip().innerText(), want)
    const box = await tip().boundingBox()
    assert.ok(box.width > 0 && box.x >= 0 && box.y >= 0 && box.x + box.width <= 1240 && box.y + box.height <= 800, JSON.stringify(box))
    await page.mouse.move(5, 400)
    await tip().waitFor({ state: 'detached' }).catch(() => {})
    assert.equal(await tip().count(), 0, 'gone when the pointer leaves')
    await page.locator('.ost-card button[aria-label^="Copy image"]').hover()
    await page.waitForSelector('.ost-tip:visible >> text=Copy image')
  })

  it('keeps the warnings of a job that made no label and shows them in its activity row', async () => {
    const before = await page.locator('.ost-job').count()
    await backend.sendJob('^XA^XFR:NONE.ZPL^FS^XZ') // one blank label
    await waitFor(async () => (await page.locator('.ost-job').count()) === before + 1)
    const [job] = await backend.call('Jobs')
    assert.equal(job.labels, 0)
    assert.ok(job.warnings.length > 0, 'the job keeps its warnings')
    assert.equal(await labelCount(page), 1, 'no card for the blank label')
    assert.match(await jobRow(0).locator('.ost-job-title').innerText(), /^No labels · \d+ B$/)
    const button = jobRow(0).locator('.ost-job-warnings')
    assert.equal(await button.locator('span').innerText(), `${job.warnings.length} warning${job.warnings.length > 1 ? 's' : ''}`)
    await button.hover()
    await tip().waitFor()
    assert.equal(await tip().innerText(), job.warnings.join('\n'))
    await button.click()
    assert.deepEqual(await jobRow(0).locator('.ost-warning-line').allInnerTexts(), job.warnings)
    await button.click()
    assert.equal(await jobRow(0).locator('.ost-warning-line').count(), 0)
  })

  it('says when a job holds no format, and makes no job of host queries alone', async () => {
    let count = await page.locator('.ost-job').count()
    await backend.sendJob('This is not ZPL at all.\r\n')
    await waitFor(async () => (await page.locator('.ost-job').count()) === count + 1)
    await jobRow(0).locator('.ost-job-warnings').click()
    assert.deepEqual(await jobRow(0).locator('.ost-warning-line').allInnerTexts(), ['No label: the ZPL needs ^XA … ^XZ.'])
    count++
    // Queries alone are answered and leave no job: the label sent after them is the next row.
    const jobs = (await backend.call('Jobs')).length
    await backend.sendJob('~HS\r\n~HI\r\n')
    await backend.sendJob(label('AFTER THE QUERIES'))
    await waitFor(async () => (await page.locator('.ost-job').count()) === count + 1)
    const after = await backend.call('Jobs')
    assert.equal(after.length, jobs + 1)
    assert.equal(after[0].labels, 1)
    assert.match(await jobRow(0).innerText(), /1 label/)
    assert.deepEqual(page.errors, [])
  })

  // Text behind a host query is no parameter of it: it is text to print, in ZPL or another language.
  it('says a job holds no format also when its text follows a host query', async () => {
    for (const job of ['~HShello world', '~HI\r\nhello', '~HS\r\nN\r\nA50,0,0,1,1,1,N,"Hi"\r\nP1\r\n']) {
      const count = await page.locator('.ost-job').count()
      await backend.sendJob(job)
      await waitFor(async () => (await page.locator('.ost-job').count()) === count + 1)
      assert.match(await jobRow(0).locator('.ost-job-title').innerText(), /^No labels · \d+ B$/, job)
      await jobRow(0).locator('.ost-job-warnings').click()
      assert.deepEqual(await jobRow(0).locator('.ost-warning-line').allInnerTexts(), ['No label: the ZPL needs ^XA … ^XZ.'], job)
    }
  })

  // A format typed line by line into a terminal reaches the printer as one job a line: a second
  // without data ends a job. The hints say that, not that ^XA or ^XZ were missing.
  it('tells a format cut into jobs by pauses that a job ends after a second without data', async () => {
    const count = await page.locator('.ost-job').count()
    const pieces = ['^XA\r\n', '^FO50,50^A0N,40,40^FDHello^FS\r\n', '^FO50,120^BCN,80^FD12345678^FS\r\n', '^XZ\r\n']
    await new Promise((resolve, reject) => {
      const c = net.connect(backend.printPort, '127.0.0.1', async () => {
        for (const [i, piece] of pieces.entries()) {
          // Longer than the second of silence that ends a job, also on a busy machine.
          if (i) await new Promise((r) => setTimeout(r, 1600))
          c.write(piece)
        }
        c.end()
      })
      c.resume()
      c.on('close', resolve)
      c.on('error', reject)
    })
    await waitFor(async () => (await page.locator('.ost-job').count()) === count + 4)
    const unfinished = 'This format has no ^XZ: a job ends after 1 s without data, so send each format from ^XA to ^XZ without pausing.'
    const continued = 'No label: these commands have no ^XA. A job ends after 1 s without data, so send each format from ^XA to ^XZ without pausing.'
    const jobs = (await backend.call('Jobs')).slice(0, 4).reverse()
    assert.deepEqual(jobs.map((j) => j.warnings[0]), [unfinished, continued, continued, continued])
    assert.ok(jobs.every((j) => !j.warnings.includes('No label: the ZPL needs ^XA … ^XZ.')))
    for (let row = 0; row < 4; row++) {
      await jobRow(row).locator('.ost-job-warnings').click()
      assert.equal(await jobRow(row).locator('.ost-warning-line').first().innerText(), row === 3 ? unfinished : continued)
    }
    await page.screenshot({ path: path.join(outDir, 'activity-format-in-pieces.png') })
    assert.deepEqual(page.errors, [])
  })
})

describe('editor page', () => {
  let backend, page
  before(async () => {
    backend = await startBackend()
    page = await openPage(browser, backend, { route: '/editor' })
    await page.waitForSelector('.ost-code')
  })
  after(() => backend.close())

  it('previews once, 250 ms after the last keystroke of a burst', async () => {
    await page.locator('.ost-code').fill('')
    await page.waitForTimeout(400)
    const before = callsOf(page, 'PreviewZPL').length
    const zpl = '^XA^FO20,20^A0N,40,40^FDHI^FS^XZ'
    await page.locator('.ost-code').pressSequentially(zpl.slice(0, -1), { delay: 20 })
    // Taken before the last key is sent, so a busy machine's delay in reporting the key back
    // cannot make the preview look early.
    const typedAt = Date.now()
    await page.locator('.ost-code').pressSequentially(zpl.slice(-1))
    await waitFor(() => callsOf(page, 'PreviewZPL').length > before, { timeout: 15000 })
    const calls = callsOf(page, 'PreviewZPL').slice(before)
    await page.waitForTimeout(500)
    assert.equal(callsOf(page, 'PreviewZPL').length - before, 1, 'one call for the burst')
    assert.ok(calls[0].at - typedAt >= 200, `called ${calls[0].at - typedAt} ms after the last key`)
    await page.waitForSelector('.ost-preview-img')
  })

  it('renders every sample inside its label, with white beside every edge', { skip: engine }, async () => {
    for (const [i, name] of ['Shipping label (4×6)', 'Barcodes', 'Product tag (2×1)', 'Stored format (^DF / ^XF)'].entries()) {
      // From an empty editor, so that the image looked at is this sample's. The text typed before
      // is asked about first; a sample is cleared without a question.
      await page.locator('button[aria-label="Clear"]').click()
      if (i === 0) await page.locator('.q-dialog button', { hasText: 'Clear' }).click()
      await page.locator('.ost-preview-img').waitFor({ state: 'detached' })
      await page.locator('button', { hasText: 'Samples' }).click()
      await page.locator('.q-menu .q-item', { hasText: name }).click()
      // The ink box of the new preview image, in dots.
      const ink = await waitFor(() => page.evaluate(async () => {
        const img = document.querySelector('.ost-preview-img')
        if (!img) return null
        await img.decode()
        const c = document.createElement('canvas')
        c.width = img.naturalWidth
        c.height = img.naturalHeight
        const g = c.getContext('2d')
        g.drawImage(img, 0, 0)
        const px = g.getImageData(0, 0, c.width, c.height).data
        let left = c.width, right = -1, top = c.height, bottom = -1
        for (let y = 0; y < c.height; y++) {
          for (let x = 0; x < c.width; x++) {
            if (px[(y * c.width + x) * 4] >= 128) continue
            left = Math.min(left, x)
            right = Math.max(right, x)
            top = Math.min(top, y)
            bottom = Math.max(bottom, y)
          }
        }
        return { width: c.width, height: c.height, left, right, top, bottom }
      }), { timeout: 10000 })
      assert.equal(await page.locator('.ost-preview-img').count(), 1, name)
      assert.equal(await page.locator('.ost-warnings').count(), 0, `${name}: no warnings`)
      const margins = [ink.left, ink.width - 1 - ink.right, ink.top, ink.height - 1 - ink.bottom]
      assert.ok(margins.every((m) => m >= 12), `${name}: ink ${JSON.stringify(ink)} comes near an edge`)
    }
  })

  it('prints with Ctrl+Enter and adds to the labels', async () => {
    await page.locator('.ost-code').press('Control+Enter')
    await waitFor(() => callsOf(page, 'PrintZPL').length === 1)
    assert.deepEqual(callsOf(page, 'PrintZPL')[0].args.slice(1), [false])
    await page.waitForSelector('.q-notification >> text=1 label rendered')
    await page.locator('button', { hasText: 'Add to labels' }).click()
    await waitFor(() => callsOf(page, 'PrintZPL').length === 2)
    assert.deepEqual(callsOf(page, 'PrintZPL')[1].args.slice(1), [true])
    // The call is seen as it leaves the page; its label is there once the program has taken it.
    const labels = await waitFor(async () => {
      const l = await backend.call('Labels')
      return l.length >= 2 && l
    })
    assert.equal(labels.length, 2)
    assert.equal(labels[0].source, 'ZPL editor (preview)')
  })

  it('opens a label\'s job in the editor', async () => {
    await backend.sendJob(label('FROMPORT'))
    await page.goto(backend.url + '/#/', { waitUntil: 'domcontentloaded' })
    await page.waitForSelector('.ost-card')
    await waitFor(async () => (await labelCount(page)) === 3)
    await page.locator('.ost-card').first().click({ button: 'right' })
    await page.locator('.q-menu .q-item', { hasText: 'Open in ZPL editor' }).click()
    await waitFor(async () => (await page.locator('.ost-code').inputValue()).includes('FROMPORT'))
  })
})

describe('printers and relay pages', () => {
  let backend, page, listener
  before(async () => {
    backend = await startBackend()
    listener = net.createServer((s) => s.on('data', () => {}))
    await new Promise((r) => listener.listen(0, '127.0.0.1', r))
    page = await openPage(browser, backend, { route: '/printers' })
    await page.waitForSelector('text=No printers yet')
  })
  after(() => {
    listener.close()
    backend.close()
  })

  const dialog = () => page.locator('.q-dialog')
  const field = (name) => dialog().locator(`input[aria-label="${name}"]`)

  it('adds a ZPL and an IPP printer, with the port following the type', async () => {
    await page.locator('button', { hasText: 'Add printer' }).first().click()
    await field('Name').fill('Dock')
    await field('IP address or host name').fill('10.0.0.5/24')
    await field('Port').fill(String(listener.address().port))
    await dialog().locator('button', { hasText: 'Save' }).click()
    // The service's message shows in the dialog, which stays open to correct the record.
    await page.waitForSelector('.q-dialog [role="alert"] >> text="10.0.0.5/24" is not a valid host')
    await field('IP address or host name').fill('127.0.0.1')
    await dialog().locator('button', { hasText: 'Check connection' }).click()
    await page.waitForSelector('.q-notification >> text=/Connected in \\d+ ms/')
    await dialog().locator('button', { hasText: 'Save' }).click()
    await page.waitForSelector('.ost-printer-name >> text=Dock')

    await page.locator('button', { hasText: 'Add printer' }).first().click()
    assert.equal(await field('Port').inputValue(), '9100')
    await dialog().locator('button', { hasText: 'IPP (any printer)' }).click()
    assert.equal(await field('Port').inputValue(), '631')
    await dialog().locator('button', { hasText: 'ZPL (raw)' }).click()
    assert.equal(await field('Port').inputValue(), '9100')
    await field('Port').fill('515')
    await dialog().locator('button', { hasText: 'IPP (any printer)' }).click()
    assert.equal(await field('Port').inputValue(), '515')
    await field('Port').fill('70000')
    await dialog().locator('button', { hasText: 'Save' }).click()
    await page.waitForSelector('.q-dialog >> text=1–65535')
    await field('Port').fill('631')
    await field('Name').fill('Office')
    await field('IP address or host name').fill('127.0.0.1')
    await dialog().locator('button', { hasText: 'Save' }).click()
    await page.waitForSelector('.ost-printer-name >> text=Office')
    const printers = await backend.call('Printers')
    assert.deepEqual(printers.map((p) => [p.printerName, p.printerType, p.printerPort]), [
      ['Dock', 'ZPL', listener.address().port],
      ['Office', 'IPP', 631],
    ])
  })

  it('checks the connection of a stored printer and forwards to it and back', async () => {
    const card = page.locator('.ost-item-card', { hasText: 'Dock' })
    await card.locator('button', { hasText: 'Check connection' }).click()
    await card.locator('.q-chip', { hasText: / ms$/ }).waitFor()
    await card.locator('button', { hasText: 'Forward here' }).click()
    await card.locator('.q-chip', { hasText: 'Forwarding' }).waitFor()
    await page.waitForSelector('.ost-mode-btn >> text=Forward → Dock')
    await waitFor(async () => (await backend.call('Settings')).mode === 'forward')
    await card.locator('button', { hasText: 'Back to preview' }).click()
    await waitFor(async () => (await backend.call('Settings')).mode === 'preview')
  })

  it('shows a relay group member that no longer exists', async () => {
    const [dock] = await backend.call('Printers')
    await backend.call('SaveRelayGroup', { groupID: 0, name: 'Shipping', printerIDs: [dock.printerID, 999] })
    await page.goto(backend.url + '/#/relay', { waitUntil: 'domcontentloaded' })
    await page.reload({ waitUntil: 'domcontentloaded' })
    const card = page.locator('.ost-item-card', { hasText: 'Shipping' })
    await card.waitFor()
    assert.match(await card.innerText(), /#999 \(deleted\)/)
    assert.match(await card.innerText(), /2 printers/)
    await card.locator('button', { hasText: 'Relay to this group' }).click()
    await card.locator('.q-chip', { hasText: 'Active' }).waitFor()
    await page.waitForSelector('.ost-mode-btn >> text=Relay → Shipping')
  })

  it('leaves forward mode without a printer when the target is deleted', async () => {
    await page.goto(backend.url + '/#/printers', { waitUntil: 'domcontentloaded' })
    const card = page.locator('.ost-item-card', { hasText: 'Office' })
    await card.locator('button', { hasText: 'Forward here' }).click()
    await page.waitForSelector('.ost-mode-btn >> text=Forward → Office')
    const modeText = page.locator('.ost-mode-card .ost-mode-text')
    assert.equal(await modeText.innerText(), `Every job received on port ${backend.printPort} goes to the printer marked Forwarding.`)
    await card.locator('button[aria-label="Delete"]').click()
    await page.locator('.q-dialog', { hasText: 'It is also removed from any relay group.' }).locator('button', { hasText: 'Delete' }).click()
    await page.waitForSelector('.ost-mode-btn >> text=Forward → choose printer')
    const s = await backend.call('Settings')
    assert.deepEqual([s.mode, s.forwardPrinterID], ['forward', 0])
    // The card says what happens now, with no printer marked.
    assert.equal(await page.locator('.ost-item-card', { hasText: 'Forwarding' }).count(), 0)
    assert.equal(await modeText.innerText(),
      `No printer is selected, so jobs received on port ${backend.printPort} are sent nowhere. Pick one below with Forward here.`)

    // The relay page says the same of a relay group.
    await backend.call('UpdateSettings', { ...s, mode: 'relay', relayGroupID: 0 })
    await page.goto(backend.url + '/#/relay', { waitUntil: 'domcontentloaded' })
    await page.locator('.ost-mode-card', { hasText: 'Relay mode is on' }).waitFor()
    assert.equal(await modeText.innerText(),
      `No relay group is selected, so jobs received on port ${backend.printPort} are sent nowhere. Pick one below with Relay to this group.`)
  })
})

describe('settings page', () => {
  let backend, page
  before(async () => {
    backend = await startBackend()
    page = await openPage(browser, backend, { route: '/settings' })
    await page.waitForSelector('text=Printer port')
  })
  after(() => backend.close())

  const stored = () => backend.call('Settings')

  it('saves every switch at once', async () => {
    const toggles = [
      ['Print every ^PQ copy', 'expandCopies'],
      ['Accept jobs from other computers', 'listenAll'],
      ['Start the printer when the app opens', 'autoStartServer'],
      ['Keep running in the tray when the window closes', 'closeToTray'],
    ]
    for (const [name, key] of toggles) {
      await page.locator(`[aria-label="${name}"]`).click()
      await waitFor(async () => (await stored())[key] === true, { timeout: 15000 })
    }
    // Listening on every interface is switched off again: the tests stay on 127.0.0.1.
    await page.locator('[aria-label="Accept jobs from other computers"]').click()
    await waitFor(async () => (await stored()).listenAll === false, { timeout: 15000 })
    await page.locator('button', { hasText: 'Dark' }).click()
    await waitFor(async () => (await stored()).theme === 'dark')
    assert.ok(await page.evaluate(() => document.body.classList.contains('body--dark')))
    await page.locator('.q-btn-toggle button', { hasText: '90°' }).click()
    await waitFor(async () => (await stored()).rotation === 90)
    await page.locator('.q-field', { hasText: 'Print density' }).click()
    await page.locator('.q-menu .q-item', { hasText: '12 dpmm (300 dpi)' }).click()
    await waitFor(async () => (await stored()).dpmm === 12)
    await page.locator('[aria-label="Labels kept in the list"]').click()
    await page.locator('.q-menu .q-item', { hasText: '500' }).click()
    await waitFor(async () => (await stored()).historyLimit === 500)
    for (const [name, key, text, want] of [['Width (in)', 'labelWidth', '3.5', 3.5], ['Height (in)', 'labelHeight', '2', 2]]) {
      const input = page.locator(`input[aria-label="${name}"]`)
      await input.fill('0') // never saved
      await input.fill(text)
      await waitFor(async () => (await stored())[key] === want, { timeout: 15000 })
    }
    await page.reload({ waitUntil: 'domcontentloaded' })
    await page.waitForSelector('text=Printer port')
    assert.equal(await page.locator('[aria-label="Print every ^PQ copy"]').getAttribute('aria-checked'), 'true')
  })

  it('saves the port 800 ms after the last keystroke and restarts the printer there', async () => {
    // One the system just gave out as free: the next port up may belong to another program.
    const port = await freePort()
    const input = page.locator('.q-field', { hasText: 'TCP port' }).locator('input')
    await input.fill('')
    await input.pressSequentially(String(port).slice(0, -1), { delay: 60 })
    // Taken before the last key is sent, so a busy machine's delay in reporting the key back
    // cannot make the save look early.
    const typedAt = Date.now()
    await input.pressSequentially(String(port).slice(-1))
    await waitFor(async () => (await stored()).port === port, { timeout: 15000 })
    assert.ok(Date.now() - typedAt >= 700, 'saved after the delay')
    // The browser reports its requests to the test a little later than the backend serves them.
    const portCalls = () => callsOf(page, 'UpdateSettings').filter((c) => c.args[0].port === port).length
    await waitFor(async () => portCalls() > 0, { timeout: 15000 })
    assert.equal(portCalls(), 1)
    await page.waitForSelector(`.ost-pill >> text=Listening on 127.0.0.1:${port}`)
    backend.printPort = port
  })

  it('keeps every change in the database', async () => {
    const kept = await backend.storedSettings()
    for (const key of ['expandCopies', 'autoStartServer', 'closeToTray']) assert.equal(kept[key], true, key)
    assert.equal(kept.listenAll, false)
    assert.deepEqual(
      [kept.theme, kept.rotation, kept.dpmm, kept.historyLimit, kept.labelWidth, kept.labelHeight, kept.port],
      ['dark', 90, 12, 500, 3.5, 2, backend.printPort],
    )
  })
})

describe('start-up', () => {
  it('reports a backend that does not answer', async () => {
    const backend = await startBackend({ silent: true })
    try {
      // Five attempts of 300 ms with pauses of 20 to 80 ms between them: the unit tests hold the
      // real waits.
      const page = await openPage(browser, backend, { callLimits: { attemptTimeoutMs: 300, retryPauseMs: 20 } })
      await page.waitForSelector(
        '.q-notification >> text=Could not load the emulator: The emulator backend did not respond',
        { timeout: 25000 },
      )
      assert.equal(callsOf(page, 'Version').length, 5)
      assert.equal(await page.locator('.ost-waiting').count(), 1)
    } finally {
      backend.close()
    }
  })
})

describe('screenshots', () => {
  it('shows every page without overflow, light and dark, at 1240 x 800 and 900 x 600', async () => {
    const backend = await startBackend()
    try {
      await backend.sendJob(label('SHIP', '^FX warn: field data truncated'))
      await backend.sendJob(label('TAG'))
      await backend.call('SavePrinter', { printerID: 0, printerName: 'Dock printer', ipAddress: '127.0.0.1', printerPort: 9101, printerType: 'ZPL', ippEndpoint: '', useTLS: false })
      await backend.call('SavePrinter', { printerID: 0, printerName: 'Office colour laser', ipAddress: '127.0.0.1', printerPort: 631, printerType: 'IPP', ippEndpoint: '/ipp/print', useTLS: true })
      await backend.call('SaveRelayGroup', { groupID: 0, name: 'Shipping dock', printerIDs: [1, 2] })
      for (const [width, height] of [[1240, 800], [900, 600]]) {
        for (const dark of [false, true]) {
          const page = await openPage(browser, backend, { width, height, dark })
          for (const route of ['/', '/editor', '/printers', '/relay', '/settings']) {
            await page.goto(`${backend.url}/#${route}`, { waitUntil: 'domcontentloaded' })
            await page.waitForSelector('.ost-page')
            await page.waitForTimeout(600)
            const name = `${route === '/' ? 'labels' : route.slice(1)}-${width}x${height}-${dark ? 'dark' : 'light'}.png`
            await page.screenshot({ path: path.join(outDir, name) })
            const overflow = await page.evaluate(() => {
              const doc = document.documentElement
              const wide = [...document.querySelectorAll('.ost-page *')].filter((e) => {
                const r = e.getBoundingClientRect()
                return r.width > 0 && r.right > window.innerWidth + 1
              })
              return { page: doc.scrollWidth > window.innerWidth, elements: wide.slice(0, 3).map((e) => e.className) }
            })
            assert.deepEqual(overflow, { page: false, elements: [] }, name)
          }
          await page.goto(`${backend.url}/#/`, { waitUntil: 'domcontentloaded' })
          await page.locator('.ost-paper').first().click()
          await page.waitForSelector('.ost-viewer')
          await page.waitForTimeout(400)
          await page.screenshot({ path: path.join(outDir, `viewer-${width}x${height}-${dark ? 'dark' : 'light'}.png`) })
          await page.context().close()
        }
      }
    } finally {
      backend.close()
    }
  })
})
