// End-to-end: what the pages say of the printer and its lists, against the program: the failed
// jobs the activity list shows, why the printer is not running over a wall of labels, the labels
// the list no longer keeps, where other computers print to, and the README's way of sending a
// file. One program serves every test here.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { spawnSync } from 'node:child_process'
import { createRequire } from 'node:module'
import { fileURLToPath } from 'node:url'
import { after, before, describe, it } from 'node:test'
import { freePort, label, launch, openPage, outDir, sendJob, startBackend, waitFor } from './harness.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')

// axeFinds lists the serious and critical findings of axe-core within what the selector picks,
// light and dark.
async function axeFinds(page, selector) {
  const found = []
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(axeSource)
  for (const dark of [false, true]) {
    await page.evaluate((d) => document.body.classList.toggle('body--dark', d), dark)
    const r = await page.evaluate((s) => window.axe.run(s, { resultTypes: ['violations'] }), selector)
    for (const v of r.violations) if (v.impact === 'serious' || v.impact === 'critical') found.push(`${dark ? 'dark: ' : ''}${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`)
  }
  await page.evaluate(() => document.body.classList.remove('body--dark'))
  return found
}

let browser, backend
before(async () => {
  browser = await launch()
  backend = await startBackend()
})
after(async () => {
  await browser?.close()
  backend?.close()
})

const settings = () => backend.call('Settings')
const update = async (changes) => backend.call('UpdateSettings', { ...(await settings()), ...changes })
const cards = (page) => page.locator('.ost-wall').getAttribute('data-count').then(Number)
const focused = (page) => page.evaluate(() => {
  const e = document.activeElement
  if (!e || e === document.body) return 'body'
  return e.getAttribute('aria-label') || e.textContent.trim()
})
// The field that has the focus, by its label.
const focusedField = (page) => page.evaluate(() => document.activeElement?.closest('.q-field')?.querySelector('.q-field__label')?.textContent ?? document.activeElement?.getAttribute('aria-label') ?? '')

describe('the labels page', () => {
  let page
  before(async () => {
    page = await openPage(browser, backend)
    await page.waitForSelector('text=Waiting for labels')
  })
  after(() => page.context().close())

  const badge = (p) => p.locator('.ost-activity-head .q-badge')

  it('counts the failed jobs the activity list shows, in every tab, after a reload and once it is cleared', async () => {
    // Forward mode without a printer fails every job, and still shows its labels.
    await update({ mode: 'forward', forwardPrinterID: 0, previewWhileForwarding: true })
    await backend.sendJob(label('FAIL 1'))
    await backend.sendJob(label('FAIL 2'))
    await badge(page).filter({ hasText: '2 failed' }).waitFor()
    const other = await openPage(browser, backend)
    await badge(other).filter({ hasText: '2 failed' }).waitFor()
    await page.locator('button[aria-label="Clear all labels"]').click()
    await page.locator('.q-dialog button', { hasText: 'Clear' }).click()
    await page.waitForSelector('text=Waiting for labels')
    await other.waitForSelector('text=Waiting for labels')
    await other.reload({ waitUntil: 'domcontentloaded' })
    await other.waitForSelector('text=Waiting for labels')
    for (const p of [page, other]) assert.equal(await badge(p).count(), 0)
    await backend.sendJob(label('FAIL 3'))
    for (const p of [page, other]) await badge(p).filter({ hasText: /^1 failed$/ }).waitFor()
    assert.ok((await backend.call('Stats')).failures >= 3, 'the printer still counts every failure since its start')
    await update({ mode: 'preview' })
    await backend.sendJob(label('FINE'))
    await waitFor(async () => (await cards(page)) === 2)
    assert.equal(await badge(page).innerText(), '1 failed')
    assert.deepEqual([...page.errors, ...other.errors], [])
    await other.context().close()
  })

  it('says why the printer is not running above a wall of labels, and leads to the port field', async () => {
    const holder = net.createServer()
    await new Promise((r) => holder.listen(0, '127.0.0.1', r))
    const held = holder.address().port
    try {
      await assert.rejects(update({ port: held }), /is already in use/)
      const banner = page.locator('.ost-banner', { hasText: 'The printer is not running.' })
      await banner.waitFor()
      assert.equal(await banner.locator('.ost-stopped-reason').innerText(),
        `The printer is not running. Port ${held} is already in use. Close the other program using it or choose another port.`)
      assert.ok((await cards(page)) > 0, 'the wall stays')
      await page.screenshot({ path: path.join(outDir, 'labels-not-running-banner.png') })
      assert.deepEqual(await axeFinds(page, '.ost-banner'), [])
      await banner.locator('a, button', { hasText: 'Change the port' }).click()
      await page.waitForSelector('text=Printer port')
      await waitFor(async () => (await focusedField(page)) === 'TCP port')
      const free = await freePort()
      await page.keyboard.press('Control+A')
      await page.keyboard.type(String(free))
      await page.waitForSelector(`.ost-pill >> text=Listening on 127.0.0.1:${free}`)
      backend.printPort = free
      backend.sendJob = (zpl) => sendJob(free, zpl)
      await page.goto(`${backend.url}/#/`, { waitUntil: 'domcontentloaded' })
      await page.locator('.ost-card').first().waitFor()
      assert.equal(await page.locator('.ost-banner', { hasText: 'The printer is not running.' }).count(), 0)
      assert.deepEqual(page.errors, [])
    } finally {
      holder.close()
    }
  })

  it('says at the end of the wall that the list drops older labels, leads to the setting, and counts render time per job', async () => {
    await update({ historyLimit: 50 })
    await backend.sendJob(label('MANY').repeat(60))
    await waitFor(async () => (await cards(page)) === 50)
    const note = page.locator('.ost-wall-end')
    await page.locator('.ost-wall-scroll').evaluate((e) => e.scrollTo(0, e.scrollHeight))
    await note.waitFor()
    assert.equal(await note.locator('.ost-wall-end-text').innerText(), 'The list keeps the newest 50 labels, so older ones are dropped from it.')
    assert.ok(await note.isVisible())
    await page.screenshot({ path: path.join(outDir, 'labels-list-limit.png') })
    assert.deepEqual(await axeFinds(page, '.ost-wall-end'), [])
    assert.match(await page.locator('.ost-stats').innerText(), / · \d+\.\d ms avg render per job$/)
    await note.locator('a, button', { hasText: 'Keep more' }).click()
    await page.waitForSelector('text=Printer port')
    await waitFor(async () => (await focused(page)) === 'Labels kept in the list')
    await update({ historyLimit: 200 })
    await page.goto(`${backend.url}/#/`, { waitUntil: 'domcontentloaded' })
    await page.locator('.ost-card').first().waitFor()
    assert.equal(await note.count(), 0, 'fewer labels than the list keeps')
    assert.deepEqual(page.errors, [])
  })

  // The printer listens on every interface only for this test, and is sent nothing but over the
  // loopback addresses: 127.0.0.1, and ::1 where the machine has IPv6.
  it('names this machine\'s addresses, not [::] or 0.0.0.0, while the printer listens on every interface', async () => {
    await update({ listenAll: true })
    const status = await backend.call('Status')
    const port = backend.printPort
    // Both families where the machine has IPv6, IPv4 alone where it has none.
    assert.match(status.address, new RegExp(`^(\\[::\\]|0\\.0\\.0\\.0):${port}$`))
    const bothFamilies = status.address.startsWith('[')
    try {
      const others = status.addresses.map((a) => (a.includes(':') ? `[${a}]:${port}` : `${a}:${port}`))
      const local = `127.0.0.1:${port}`
      await page.locator('.ost-pill-value', { hasText: others[0] ?? local }).waitFor()
      assert.doesNotMatch(await page.locator('.ost-server').innerText(), /0\.0\.0\.0|\[::\]/)
      if (others.length) {
        await page.locator('.ost-pill').hover()
        const tip = page.locator('.q-tooltip', { hasText: 'Listening on every interface' })
        await tip.waitFor()
        assert.equal(await tip.innerText(), `Listening on every interface: ${others.join(', ')}, and ${local} on this computer`)
      }
      await page.goto(`${backend.url}/#/settings`, { waitUntil: 'domcontentloaded' })
      const caption = page.locator('.ost-port-caption')
      await caption.waitFor()
      const text = await caption.innerText()
      assert.ok(text.startsWith(`Install a ZPL printer driver pointing at ${local}`), text)
      for (const a of others) assert.ok(text.includes(a), `${a} in: ${text}`)
      assert.doesNotMatch(text, /0\.0\.0\.0|\[::\]/)
      await page.locator('.q-card', { hasText: 'Printer port' }).screenshot({ path: path.join(outDir, 'settings-every-interface.png') })
      await backend.sendJob(label('ON EVERY INTERFACE'))
      await waitFor(async () => (await backend.call('Labels'))[0]?.source.startsWith('127.0.0.1:'))
      const v6Loopback = Object.values(os.networkInterfaces()).flat().some((i) => i.address === '::1')
      if (bothFamilies && v6Loopback) {
        await new Promise((resolve, reject) => {
          const c = net.connect({ port, host: '::1' }, () => c.end(label('OVER IPV6')))
          c.resume()
          c.on('close', resolve)
          c.on('error', reject)
        })
        await waitFor(async () => (await backend.call('Labels'))[0]?.source.startsWith('[::1]:'))
      }
    } finally {
      await update({ listenAll: false })
    }
    await page.locator('.ost-port-caption', { hasText: `pointing at 127.0.0.1:${port}. The printer restarts` }).waitFor()
    assert.deepEqual(page.errors, [])
  })
})

describe('the README', () => {
  // The command for sending a file, as written there, with only the port changed.
  it('sends a file with a command the set-up brings', async () => {
    const readme = fs.readFileSync(path.join(here, '../../../README.md'), 'utf8')
    const lines = readme.split('\n').filter((l) => /^ {4}\S/.test(l) && l.includes('label.zpl'))
    assert.equal(lines.length, 1, 'one command sends a file')
    const command = lines[0].trim()
    assert.ok(command.includes('127.0.0.1') && command.includes('9100'), command)
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrelle-readme-'))
    fs.writeFileSync(path.join(dir, 'label.zpl'), label('FROM THE README'))
    const before = (await backend.call('Stats')).labels
    const run = spawnSync('bash', ['-c', command.replaceAll('9100', String(backend.printPort))], { cwd: dir, encoding: 'utf8', timeout: 30000 })
    assert.equal(run.status, 0, `${command}: ${run.stderr}`)
    await waitFor(async () => (await backend.call('Stats')).labels === before + 1)
    fs.rmSync(dir, { recursive: true })
  })
})
