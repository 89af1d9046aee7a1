// End-to-end: what a new user met on a walk through every page, against the program: long printer
// names, a printer that cannot start, the keyboard's ways through long pages and dialogs, a short
// window's status pill, the printer dialog's first moments, the settings that do nothing where
// the page runs, and the counts that clearing the labels leaves. Screenshots go under out/.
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

// focused names the element that has the focus, as the tests of the keyboard do.
const focused = (page) => page.evaluate(() => {
  const e = document.activeElement
  if (!e || e === document.body) return 'body'
  return e.getAttribute('aria-label') || e.textContent.trim()
})

describe('printer cards with long names', () => {
  let backend
  const names = [43, 56, 95].map((n) => `Warehouse ${'north '.repeat(20)}`.slice(0, n - 3) + String(n).padStart(3, ' '))
  before(async () => {
    backend = await startBackend()
    for (const printerName of names) await backend.call('SavePrinter', { printerName, ipAddress: '127.0.0.1', printerPort: 9100, printerType: 'ZPL' })
    const p = await backend.call('Printers')
    await backend.call('SaveRelayGroup', { groupID: 0, name: names[2], printerIDs: p.map((x) => x.printerID) })
  })
  after(() => backend.close())

  it('cuts a long name with an ellipsis, whole in its tooltip, and keeps Edit and Delete inside the card', async () => {
    for (const [width, height] of [[900, 600], [1240, 800], [1600, 900], [1920, 1080]]) {
      const page = await openPage(browser, backend, { width, height, route: '/printers' })
      for (const [route, nameClass] of [['/printers', '.ost-printer-name'], ['/relay', '.ost-group-name']]) {
        await page.goto(`${backend.url}/#${route}`, { waitUntil: 'domcontentloaded' })
        // A change of route within the page may show the cards of the page before for a moment.
        await page.waitForFunction((nameClass) => {
          const cards = [...document.querySelectorAll('.ost-item-card')]
          return cards.length > 0 && cards.every((card) => card.querySelector(nameClass))
        }, nameClass)
        const cards = await page.evaluate((nameClass) => [...document.querySelectorAll('.ost-item-card')].map((card) => {
          const c = card.getBoundingClientRect()
          const inside = [...card.querySelectorAll('button')].every((b) => {
            const r = b.getBoundingClientRect()
            return r.left >= c.left - 0.5 && r.right <= c.right + 0.5
          })
          const name = card.querySelector(nameClass)
          return {
            inside, inWindow: c.right <= window.innerWidth,
            cut: name.scrollWidth > name.clientWidth, ellipsis: getComputedStyle(name).textOverflow === 'ellipsis',
          }
        }), nameClass)
        await page.screenshot({ path: path.join(outDir, `long-names${route.replace('/', '-')}-${width}.png`) })
        for (const [i, c] of cards.entries()) {
          assert.ok(c.inside && c.inWindow, `${route} at ${width} px, card ${i}: its buttons leave it`)
          assert.ok(c.ellipsis, `${route} at ${width} px, card ${i}: no ellipsis`)
        }
        assert.ok(cards.some((c) => c.cut), `${route} at ${width} px: the longest name is cut`)
      }
      // The whole name shows in a tooltip.
      await page.goto(`${backend.url}/#/printers`, { waitUntil: 'domcontentloaded' })
      const longest = page.locator('.ost-printer-name', { hasText: ' 95' })
      await longest.hover()
      await page.locator('.q-tooltip', { hasText: names[2] }).waitFor()
      assert.equal(await page.locator('.q-tooltip').innerText(), names[2])
      assert.deepEqual(page.errors, [])
      await page.context().close()
    }
  })
})

describe('a printer that cannot start on its port', () => {
  let backend, page, holder
  before(async () => {
    holder = net.createServer()
    await new Promise((r) => holder.listen(0, '127.0.0.1', r))
    backend = await startBackend({ start: false })
    await backend.call('UpdateSettings', { ...(await backend.call('Settings')), port: holder.address().port })
    await assert.rejects(backend.call('Start'), /is already in use/)
    page = await openPage(browser, backend)
    await page.waitForSelector('text=Waiting for labels')
  })
  after(() => {
    backend.close()
    holder.close()
  })

  it('says why on the Labels page and leads to another port, where the printer starts', async () => {
    const held = holder.address().port
    const reason = page.locator('.ost-empty-reason .ost-break')
    await reason.waitFor()
    assert.match(await reason.innerText(), new RegExp(`^The printer is not running\\. Port ${held} is already in use\\. Close the other program using it or choose another port\\.`))
    assert.equal(await page.locator('text=Start the printer, then send ZPL').count(), 0)
    assert.equal(await page.locator('.ost-empty-reason .ost-muted').innerText(), 'Once it runs, this page names the address to send ZPL to.')
    await page.screenshot({ path: path.join(outDir, 'labels-port-taken.png') })
    await page.locator('a, button', { hasText: 'Change the port' }).click()
    await page.waitForSelector('text=Printer port')
    await waitFor(async () => (await focused(page)) === 'TCP port')
    const free = await freePort()
    await page.locator('.q-field', { hasText: 'TCP port' }).locator('input').fill(String(free))
    await page.waitForSelector(`.ost-pill >> text=Listening on 127.0.0.1:${free}`)
    await page.goto(`${backend.url}/#/`, { waitUntil: 'domcontentloaded' })
    await page.waitForSelector(`.ost-empty >> text=Print to 127.0.0.1:${free}`)
    assert.equal(await page.locator('.ost-empty-reason').count(), 0)
    assert.deepEqual(page.errors, [])
  })
})

describe('the keyboard through long pages and dialogs', () => {
  let backend, page
  before(async () => {
    backend = await startBackend()
    for (let i = 0; i < 40; i++) await backend.sendJob(label(`L${i}`))
    page = await openPage(browser, backend)
    await waitFor(async () => (await backend.call('Stats')).labels === 40)
    await page.locator('.ost-card').first().waitFor()
  })
  after(() => backend.close())

  it('reaches the activity list from the top with a skip link', async () => {
    await page.evaluate(() => document.activeElement?.blur())
    await page.keyboard.press('Tab')
    assert.equal(await focused(page), 'Skip to the activity list')
    assert.ok(await page.locator('.ost-skip', { hasText: 'Skip to the activity list' }).isVisible(), 'shown while it has the focus')
    await page.screenshot({ path: path.join(outDir, 'skip-link.png') })
    await page.keyboard.press('Enter')
    assert.equal(await focused(page), 'Jobs')
    // The other link goes to the page past the header and the drawer.
    await page.reload({ waitUntil: 'domcontentloaded' })
    await page.locator('.ost-card').first().waitFor()
    await page.keyboard.press('Tab')
    await page.keyboard.press('Tab')
    assert.equal(await focused(page), 'Skip to the page')
    await page.keyboard.press('Enter')
    await page.keyboard.press('Tab')
    assert.equal(await focused(page), 'Width (in)')
    // Out of focus, the links take no room and cover nothing.
    await page.locator('.ost-stats').click()
    assert.equal(await page.locator('.ost-skip:visible').evaluateAll((els) => els.filter((e) => e.getBoundingClientRect().bottom > 0).length), 0)
  })

  it('closes the viewer with the first Escape after a click on Older', async () => {
    await page.locator('.ost-paper').first().click()
    await page.waitForSelector('.ost-viewer')
    await page.locator('button[aria-label="Older"]').click()
    assert.equal(await page.locator('.ost-viewer-count').innerText(), '39 / 40')
    await page.keyboard.press('Escape')
    await page.waitForSelector('.ost-viewer', { state: 'detached' })
    // Its tooltip still shows for the mouse.
    await page.locator('.ost-paper').first().click()
    await page.locator('button[aria-label="Newer"]').waitFor()
    await page.locator('button[aria-label="Older"]').hover()
    await page.locator('.ost-tip:visible', { hasText: 'Older (←)' }).waitFor()
    await page.keyboard.press('Escape')
    await page.waitForSelector('.ost-viewer', { state: 'detached' })
  })

  it('puts the focus on the next card after a printer is deleted from the keyboard, then on Add printer', async () => {
    for (const name of ['Alpha', 'Bravo', 'Charlie']) await backend.call('SavePrinter', { printerName: name, ipAddress: '127.0.0.1', printerPort: 9100, printerType: 'ZPL' })
    await page.goto(`${backend.url}/#/printers`, { waitUntil: 'domcontentloaded' })
    await page.reload({ waitUntil: 'domcontentloaded' })
    await page.locator('.ost-item-card').nth(2).waitFor()
    const cardOfFocus = () => page.evaluate(() => document.activeElement?.closest('.ost-item-card')?.querySelector('.ost-printer-name')?.firstChild?.textContent ?? null)
    const deleteFromKeyboard = async (name) => {
      await page.locator('.ost-item-card', { hasText: name }).locator('button[aria-label="Delete"]').focus()
      await page.keyboard.press('Enter')
      await page.locator('.q-dialog', { hasText: `Delete ${name}?` }).waitFor()
      await page.locator('.q-dialog button', { hasText: 'Delete' }).focus()
      await page.keyboard.press('Enter')
      await page.locator('.ost-item-card', { hasText: name }).waitFor({ state: 'detached' })
      await page.locator('.q-dialog').waitFor({ state: 'detached' })
    }
    await deleteFromKeyboard('Bravo')
    await waitFor(async () => (await cardOfFocus()) === 'Charlie')
    assert.match(await focused(page), /Forward here$/, 'on the first control of the card')
    await deleteFromKeyboard('Charlie')
    await waitFor(async () => (await cardOfFocus()) === 'Alpha')
    await deleteFromKeyboard('Alpha')
    await waitFor(async () => /Add printer$/.test(await focused(page)))
    assert.deepEqual(page.errors, [])
  })

  it('takes one Tab stop a printer in the relay group dialog', async () => {
    for (const name of ['Dock 1', 'Dock 2', 'Dock 3']) await backend.call('SavePrinter', { printerName: name, ipAddress: '127.0.0.1', printerPort: 9100, printerType: 'ZPL' })
    await page.goto(`${backend.url}/#/relay`, { waitUntil: 'domcontentloaded' })
    await page.reload({ waitUntil: 'domcontentloaded' })
    await page.locator('button', { hasText: 'New group' }).first().click()
    await waitFor(async () => (await focused(page)) === 'Group name')
    const printers = (await backend.call('Printers')).map((p) => p.printerName)
    const stops = []
    for (let i = 0; i <= printers.length; i++) {
      await page.keyboard.press('Tab')
      stops.push(await focused(page))
    }
    assert.deepEqual(stops, [...printers, 'Cancel'])
    // A box ticked from the keyboard and by a click on its row alike.
    await page.keyboard.press('Shift+Tab')
    await page.keyboard.press('Space')
    await page.locator('.ost-checklist .q-item', { hasText: 'Dock 1' }).click()
    const ticked = await page.locator('.ost-checklist [role="checkbox"]').evaluateAll((els) => els.map((e) => e.getAttribute('aria-checked')))
    assert.deepEqual(ticked, printers.map((n, i) => String(n === 'Dock 1' || i === printers.length - 1)))
    await page.keyboard.press('Escape')
    await page.locator('.q-dialog').waitFor({ state: 'detached' })
  })
})

describe('a short window and a fresh printer dialog', () => {
  let backend
  before(async () => {
    backend = await startBackend()
  })
  after(() => backend.close())

  it('keeps the whole address and port in the status pill at 1024 x 640', async () => {
    for (const [width, height] of [[1024, 640], [900, 600]]) {
      const page = await openPage(browser, backend, { width, height })
      await page.waitForSelector('.ost-pill >> text=Listening on')
      const value = page.locator('.ost-pill-value')
      assert.equal(await value.innerText(), `127.0.0.1:${backend.printPort}`)
      const whole = await value.evaluate((e) => {
        const r = e.getBoundingClientRect()
        const pill = e.closest('.ost-pill').getBoundingClientRect()
        return e.scrollWidth <= e.clientWidth + 0.5 && r.right <= pill.right && r.left >= pill.left
      })
      assert.ok(whole, `${width} x ${height}: the address is cut`)
      await page.locator('.ost-header').screenshot({ path: path.join(outDir, `header-${width}x${height}.png`) })
      await page.context().close()
    }
  })

  it('marks Name and host as required only once they were typed in or a save was asked for', async () => {
    const page = await openPage(browser, backend, { route: '/printers' })
    await page.locator('button', { hasText: 'Add printer' }).first().click()
    const dialog = page.locator('.q-dialog')
    await waitFor(async () => (await focused(page)) === 'Name')
    await dialog.locator('button', { hasText: 'IPP (any printer)' }).click()
    assert.equal(await dialog.locator('input[aria-label="Port"]').inputValue(), '631')
    await dialog.locator('button', { hasText: 'ZPL (raw)' }).click()
    await page.waitForTimeout(300)
    assert.equal(await dialog.locator('text=Required').count(), 0, 'nothing typed yet')
    await dialog.locator('button', { hasText: 'Save' }).click()
    await waitFor(async () => (await dialog.locator('text=Required').count()) === 2)
    assert.equal(callsOf(page, 'SavePrinter').length, 0)
    await dialog.locator('input[aria-label="Name"]').fill('Dock')
    await waitFor(async () => (await dialog.locator('text=Required').count()) === 1)
    await page.screenshot({ path: path.join(outDir, 'printer-dialog-required.png') })
    // Typed and emptied again, a field says so at once, also in a dialog opened afresh.
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
    await page.locator('button', { hasText: 'Add printer' }).first().click()
    await waitFor(async () => (await focused(page)) === 'Name')
    assert.equal(await dialog.locator('text=Required').count(), 0, 'a fresh dialog starts clean')
    await page.keyboard.type('X')
    await page.keyboard.press('Backspace')
    await dialog.locator('text=Required').waitFor()
    assert.deepEqual(page.errors, [])
    await page.context().close()
  })
})

describe('settings that depend on the desktop', () => {
  let backend
  before(async () => {
    backend = await startBackend()
  })
  after(() => backend.close())

  const caption = (page, title) => page.locator('.ost-setting-row', { hasText: title }).locator('.text-caption')

  it('says in the browser what the tray and login switches do there, and keeps them working', async () => {
    const page = await openPage(browser, backend, { route: '/settings' })
    await page.waitForSelector('text=Printer port')
    assert.match(await caption(page, 'Keep running in the tray').innerText(), /^For the desktop window: running without a display as now, there is no window or tray/)
    assert.match(await caption(page, 'Open at login').innerText(), /it runs without a display now, so the entry waits for that sign-in$/)
    await page.locator('[aria-label="Keep running in the tray when the window closes"]').click()
    await waitFor(async () => (await backend.call('Settings')).closeToTray === true)
    await page.locator('.q-card', { hasText: 'Printer port' }).screenshot({ path: path.join(outDir, 'settings-browser-desktop.png') })
    await page.context().close()
  })

  // The page as the window shows it, its calls going through a stand-in of the window's bridge to
  // the program, which answers all but the shell's own "Desktop": a window without a tray.
  it('says in a window without a tray that closing quits, until a tray comes', async () => {
    const context = await browser.newContext({ viewport: { width: 1240, height: 800 } })
    await context.addInitScript(({ origin, session }) => {
      if (location.origin !== origin) return
      window.webkit = { messageHandlers: { ostrelle: { postMessage: async (text) => {
        const call = JSON.parse(text)
        if (call.method === 'Desktop') return JSON.stringify({ ok: true, result: { window: true, trayHost: false } })
        const res = await fetch('/api/call', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Ostrelle-Call': '1', 'X-Ostrelle-Session': session }, body: text })
        return res.text()
      } } } }
    }, { origin: backend.url, session: backend.session })
    const page = await context.newPage()
    const errors = []
    page.on('pageerror', (e) => errors.push(e.message))
    await page.goto(`${backend.url}/#/settings`, { waitUntil: 'domcontentloaded' })
    await page.waitForSelector('text=Printer port')
    const tray = caption(page, 'Keep running in the tray')
    await waitFor(async () => (await tray.innerText()).includes('No tray shows the emulator’s icon on this desktop, so closing the window quits it'))
    assert.equal(await tray.evaluate((e) => e.classList.contains('text-warning')), true)
    assert.equal(await caption(page, 'Open at login').innerText(), 'Launch the emulator when you sign in')
    await page.locator('.q-card', { hasText: 'Printer port' }).screenshot({ path: path.join(outDir, 'settings-window-without-tray.png') })
    await page.evaluate(() => window.__ostrelleEvent('desktop:changed', { window: true, trayHost: true }))
    await waitFor(async () => (await tray.innerText()) === 'Quit from the tray icon menu')
    assert.deepEqual(errors, [])
    await context.close()
  })
})

describe('counts after clearing the labels', () => {
  let backend
  before(async () => {
    backend = await startBackend()
  })
  after(() => backend.close())

  it('says that the toolbar counts go back to the start, also once the labels are cleared', async () => {
    const page = await openPage(browser, backend)
    await page.waitForSelector('text=Waiting for labels')
    await backend.sendJob(label('ONE') + label('TWO'))
    await backend.sendJob(label('THREE'))
    await waitFor(async () => (await page.locator('.ost-card').count()) === 3)
    const stats = page.locator('.ost-stats')
    await waitFor(async () => (await stats.innerText()).startsWith('2 jobs · 3 labels since start'))
    await page.locator('button[aria-label="Clear all labels"]').click()
    await page.locator('.q-dialog button', { hasText: 'Clear' }).click()
    await page.waitForSelector('text=Waiting for labels')
    assert.match(await stats.innerText(), /^2 jobs · 3 labels since start( · \d+\.\d ms avg render per job)?$/)
    assert.deepEqual(page.errors, [])
    await page.context().close()
  })
})
