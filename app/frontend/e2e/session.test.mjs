// End-to-end: the browser session of the real program. The page keeps it in its own tab's storage
// and sends it in a header; no other port on 127.0.0.1 ever receives a credential of it.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import http from 'node:http'
import os from 'node:os'
import path from 'node:path'
import { spawn } from 'node:child_process'
import { after, before, describe, it } from 'node:test'
import { label, launch, launchLink, outDir, programEnv, startBackend, waitFor } from './harness.mjs'

const program = process.env.OSTRELLE_PROGRAM

describe('browser session', { skip: !program && 'needs the real program (OSTRELLE_PROGRAM)' }, () => {
  let browser, backend, context, page, session

  before(async () => {
    browser = await launch()
    backend = await startBackend()
  })
  after(async () => {
    await browser?.close()
    backend?.close()
  })

  it('opens through the launch page, keeps working on reload and needs the launch page in a new tab', async () => {
    // Starting the program again only writes a fresh launch page for the running one, and names
    // it in the line the first launch printed.
    const spent = launchLink(backend.launchFile)
    const second = await new Promise((resolve, reject) => {
      const child = spawn(program, [], { env: programEnv(backend.home), stdio: ['ignore', 'pipe', 'inherit'] })
      let out = ''
      child.stdout.on('data', (d) => (out += d))
      child.once('exit', (code) => resolve({ code, out }))
      child.once('error', reject)
    })
    assert.deepEqual(second, { code: 0, out: `Ostrelle is already running without a display: open ${backend.launchFile} in a web browser.\n` })
    assert.notEqual(launchLink(backend.launchFile), spent, 'the page it names is new')

    // The spent link says so on a page of the program's own look.
    const old = await browser.newPage()
    const answer = await old.goto(spent)
    assert.equal(answer.status(), 403)
    assert.equal(await old.locator('main').innerText(),
      '403 forbidden: this launch link is not valid any more. Start Ostrelle again to get a new one.')
    await waitFor(() => old.evaluate(() => document.querySelector('header img').naturalWidth > 0))
    await old.screenshot({ path: path.join(outDir, 'spent-launch-link.png') })
    await old.close()

    context = await browser.newContext()
    page = await context.newPage()
    page.errors = []
    page.on('pageerror', (e) => page.errors.push(e.message))
    await page.goto('file://' + backend.launchFile)
    await page.waitForURL((u) => u.origin === backend.url && u.pathname === '/', { timeout: 15000 })
    await page.waitForSelector('text=Waiting for labels', { timeout: 15000 })
    session = await page.evaluate(() => sessionStorage.getItem('ostrelle-session'))
    assert.match(session, /^[0-9a-f]{64}$/)
    assert.ok(!page.url().includes('code=') && !page.url().includes(session), page.url())
    assert.deepEqual(await context.cookies(), [], 'no cookie at all')

    await page.reload({ waitUntil: 'domcontentloaded' })
    await page.waitForSelector('text=Waiting for labels', { timeout: 15000 })

    const other = await context.newPage()
    await other.goto(backend.url + '/', { waitUntil: 'domcontentloaded' })
    const refused = await other.evaluate(async () => ({
      kept: sessionStorage.getItem('ostrelle-session'),
      status: (await fetch('/api/call', {
        method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Ostrelle-Call': '1' },
        body: JSON.stringify({ method: 'Version', args: [] }),
      })).status,
    }))
    assert.deepEqual(refused, { kept: null, status: 403 })
    await other.close()
    assert.deepEqual(page.errors, [])
  })

  it('gives a page on another 127.0.0.1 port no credential and no way in', async () => {
    await backend.sendJob(label('SECRET'))
    await waitFor(async () => (await page.locator('.ost-card').count()) === 1)
    const [shown] = await backend.call('Labels')
    const before = await backend.call('Settings')

    const seen = []
    const other = http.createServer((req, res) => {
      seen.push({ url: req.url, headers: req.headers })
      res.setHeader('Content-Type', req.url === '/' ? 'text/html' : 'text/plain')
      res.end(req.url === '/' ? '<!doctype html><title>another program</title><img src="/pixel.png">' : 'x')
    })
    await new Promise((r) => other.listen(0, '127.0.0.1', r))
    const otherUrl = `http://127.0.0.1:${other.address().port}`
    try {
      // From the program's own page: its policy keeps requests to the other port from leaving.
      await page.evaluate(async (u) => {
        await new Promise((r) => {
          const i = new Image()
          i.onload = i.onerror = r
          i.src = u + '/from-the-program.png'
        })
        await fetch(u + '/fetched', { mode: 'no-cors' }).catch(() => {})
      }, otherUrl)

      // The other port's page, in the same browser, tries the program's door.
      const intruder = await context.newPage()
      await intruder.goto(otherUrl + '/', { waitUntil: 'load' })
      const tried = await intruder.evaluate(async ({ door, url }) => {
        const image = await new Promise((r) => {
          const i = new Image()
          i.onload = () => r('loaded')
          i.onerror = () => r('refused')
          i.src = door + url
        })
        // A simple request needs no preflight: it reaches the door, which refuses it.
        await fetch(door + '/api/call', {
          method: 'POST', mode: 'no-cors', credentials: 'include', headers: { 'Content-Type': 'text/plain' },
          body: JSON.stringify({ method: 'UpdateSettings', args: [{ saveDir: '/tmp', saveLabels: true }] }),
        }).catch(() => {})
        const events = await fetch(door + '/api/events', { credentials: 'include' }).then(() => 'read', () => 'refused')
        return { image, events }
      }, { door: backend.url, url: shown.url })
      assert.deepEqual(tried, { image: 'refused', events: 'refused' })
      await intruder.close()

      assert.deepEqual(seen.filter((r) => r.url === '/from-the-program.png' || r.url === '/fetched'), [])
      assert.ok(seen.some((r) => r.url === '/') && seen.some((r) => r.url === '/pixel.png'), 'the other page was loaded')
      for (const r of seen) {
        assert.equal(r.headers.cookie, undefined, `${r.url} carried a cookie`)
        const text = JSON.stringify(r.headers)
        assert.ok(!text.includes(session), `${r.url} carried the session`)
        assert.ok(!text.toLowerCase().includes('x-ostrelle'), `${r.url} carried a header of the program`)
      }
      const afterwards = await backend.call('Settings')
      assert.deepEqual([afterwards.saveDir, afterwards.saveLabels], [before.saveDir, before.saveLabels])
    } finally {
      other.close()
    }
  })

  it('downloads a label through the browser with Save as', async () => {
    const [shown] = await backend.call('Labels')
    await page.locator('.ost-card').first().click({ button: 'right' })
    const download = page.waitForEvent('download')
    await page.locator('.q-menu .q-item', { hasText: 'Save as PNG' }).click()
    const file = await download
    assert.equal(file.suggestedFilename(), `label-${shown.id}.png`)
    const bytes = fs.readFileSync(await file.path())
    assert.equal(bytes.subarray(0, 8).toString('binary'), '\x89PNG\r\n\x1a\n')
    await page.waitForSelector(`.q-notification >> text=Downloaded label-${shown.id}.png`)
  })

  it('takes a typed save folder only when it is a writable folder of the user\'s', async () => {
    await page.goto(backend.url + '/#/settings', { waitUntil: 'domcontentloaded' })
    const folder = page.locator('input[aria-label="Folder"]')
    await folder.fill('/no/such/folder')
    await folder.press('Enter')
    await page.waitForSelector('.q-notification >> text=Save folder: The settings were not saved: the save folder "/no/such/folder" does not exist.')
    assert.equal((await backend.call('Settings')).saveDir, '')
    // The field shows the folder in use again (none yet), and the refusal stays under it.
    assert.equal(await folder.inputValue(), '')
    const refusal = page.locator('.ost-folder-refusal')
    assert.equal(await refusal.innerText(), 'Not taken: The settings were not saved: the save folder "/no/such/folder" does not exist.')

    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrelle-saved-'))
    await folder.fill(dir)
    await page.locator('button', { hasText: 'Use folder' }).click()
    await waitFor(async () => (await backend.call('Settings')).saveDir === dir)
    assert.equal((await backend.call('Settings')).saveLabels, true)
    await waitFor(async () => (await refusal.count()) === 0)
    await backend.sendJob(label('KEPT'))
    await waitFor(() => fs.readdirSync(dir).some((f) => f.endsWith('.png')), { timeout: 10000 })

    // A folder refused after it leaves the one in use in the field, and labels go on into it.
    await folder.fill('/no/such/other')
    await folder.press('Enter')
    await refusal.waitFor()
    assert.equal(await refusal.innerText(), 'Not taken: The settings were not saved: the save folder "/no/such/other" does not exist.')
    assert.equal(await folder.inputValue(), dir)
    assert.equal((await backend.call('Settings')).saveDir, dir)
    await page.screenshot({ path: path.join(outDir, 'settings-folder-refused.png') })
    const before = fs.readdirSync(dir).filter((f) => f.endsWith('.png')).length
    await backend.sendJob(label('KEPT TOO'))
    await waitFor(() => fs.readdirSync(dir).filter((f) => f.endsWith('.png')).length === before + 1, { timeout: 10000 })
    fs.rmSync(dir, { recursive: true, force: true })
    assert.deepEqual(page.errors, [])
  })

  it('applies settings writes in the order they were made, also one made while a folder is checked', async () => {
    await page.goto(backend.url + '/#/settings', { waitUntil: 'domcontentloaded' })
    await page.locator('input[aria-label="Folder"]').waitFor()
    await page.locator('input[aria-label="Folder"]').fill('')
    await page.locator('input[aria-label="Folder"]').press('Enter')
    await waitFor(async () => (await backend.call('Settings')).saveDir === '')
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrelle-order-'))
    // The folder's write is held on its way for a while, as a slow check of the folder would hold it.
    let release
    const held = new Promise((r) => (release = r))
    let heldOne = false
    await page.route('**/api/call', async (route) => {
      const call = route.request().postDataJSON()
      if (call?.method === 'UpdateSettings' && call.args[0].saveDir === dir && !heldOne) {
        heldOne = true
        await held
      }
      await route.continue()
    })
    await page.locator('input[aria-label="Folder"]').fill(dir)
    await page.locator('button', { hasText: 'Use folder' }).click()
    await waitFor(() => heldOne)
    await page.locator('[aria-label="Print every ^PQ copy"]').click()
    await page.waitForTimeout(300) // the switch's write would be on its way by now
    release()
    await waitFor(async () => {
      const s = await backend.call('Settings')
      return s.saveDir === dir && s.expandCopies
    })
    await page.unroute('**/api/call')
    const kept = await backend.storedSettings()
    assert.deepEqual([kept.saveDir, kept.saveLabels, kept.expandCopies], [dir, true, true])
    fs.rmSync(dir, { recursive: true, force: true })
    assert.deepEqual(page.errors, [])
  })
})
