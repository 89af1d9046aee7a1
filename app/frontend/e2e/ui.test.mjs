// End-to-end: what the front end tells the user and how it looks from 640 pixels to full width:
// field rules, dialogs, the viewer's Remove, notification time, narrow layouts (screenshots under
// out/ for a person to look at) and an accessibility check of every page.
import assert from 'node:assert/strict'
import { createRequire } from 'node:module'
import fs from 'node:fs'
import net from 'node:net'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { callsOf, freePort, label, launch, openPage, outDir, sendJob, startBackend, waitFor } from './harness.mjs'

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')

let browser
before(async () => {
  browser = await launch()
})
after(async () => browser?.close())

describe('forms, the viewer and notifications', () => {
  let backend, page, listener
  before(async () => {
    backend = await startBackend()
    listener = net.createServer((s) => s.on('data', () => {}))
    await new Promise((r) => listener.listen(0, '127.0.0.1', r))
    page = await openPage(browser, backend, { route: '/settings' })
    await page.waitForSelector('text=Printer port')
  })
  after(() => {
    listener.close()
    backend.close()
  })

  const stored = () => backend.call('Settings')
  const fieldOf = (name) => page.locator('.q-field', { hasText: name })

  it('shows the port rule as the user types and saves only a port the printer can take', async () => {
    const port = backend.printPort
    // The port moved to is one the system just gave out as free: the next port up may belong to
    // another program.
    const next = await freePort()
    const input = fieldOf('TCP port').locator('input')
    for (const typed of ['70000', '0', '65536']) {
      await input.fill(typed)
      await fieldOf('TCP port').locator('text=1–65535').waitFor()
    }
    // Letters do not go into a number field: it is empty, which is no port either.
    await input.fill('')
    await input.pressSequentially('ab')
    await fieldOf('TCP port').locator('text=1–65535').waitFor()
    await page.waitForTimeout(1200)
    assert.equal((await stored()).port, port, 'nothing saved')
    assert.equal(callsOf(page, 'UpdateSettings').length, 0)
    await page.waitForSelector(`.ost-pill >> text=Listening on 127.0.0.1:${port}`)

    // A digit too many on the way to a valid port leaves nothing of the earlier keystrokes.
    await input.fill('')
    await input.pressSequentially(`${next}0`, { delay: 30 })
    await fieldOf('TCP port').locator('text=1–65535').waitFor()
    await page.waitForTimeout(1200)
    assert.equal((await stored()).port, port)
    await input.press('Backspace')
    await waitFor(async () => (await stored()).port === next, { timeout: 15000 })
    assert.equal(await fieldOf('TCP port').locator('text=1–65535').count(), 0)
    await page.waitForSelector(`.ost-pill >> text=Listening on 127.0.0.1:${next}`)
    // The other tests print to the new port: the old one may be taken by now.
    backend.printPort = next
    backend.sendJob = (zpl) => sendJob(next, zpl)
  })

  it('names the current reason in the status tooltip, and starts on a free port typed after it', async () => {
    const held = listener.address().port
    const pill = page.locator('.ost-pill')
    const tooltip = page.locator('.q-tooltip:visible')
    await backend.call('Stop')
    await backend.call('UpdateSettings', { ...(await stored()), port: held })
    await page.locator('button[aria-label="Start the printer"]').click()
    await page.waitForSelector('.ost-pill >> text=Not running')
    await pill.hover()
    await tooltip.waitFor()
    assert.match(await tooltip.innerText(), new RegExp(`^Port ${held} is already in use`))
    await page.mouse.move(600, 700)
    await tooltip.waitFor({ state: 'detached' })

    // The caption promises a restart when the port changes: a start that failed is tried again
    // on the new port, without another press of Start.
    const free = await freePort()
    await fieldOf('TCP port').locator('input').fill(String(free))
    await page.waitForSelector(`.ost-pill >> text=Listening on 127.0.0.1:${free}`)
    await pill.hover()
    await tooltip.waitFor()
    assert.equal(await tooltip.innerText(), `Listening on 127.0.0.1:${free}`)
    assert.equal((await backend.call('Status')).error, '')
    await page.mouse.move(600, 700)
    backend.printPort = free
    backend.sendJob = (zpl) => sendJob(free, zpl)
  })

  it('shows the size rule and never saves a width or height of 0 or below', async () => {
    for (const [name, key, bad, good] of [['Width (in)', 'labelWidth', ['0', '-2', '31'], '3'], ['Height (in)', 'labelHeight', ['0', '-2', '61'], '5']]) {
      const max = key === 'labelWidth' ? 30 : 60
      const input = fieldOf(name).locator('input')
      for (const typed of bad) {
        await input.fill(typed)
        await fieldOf(name).locator(`text=More than 0, at most ${max}`).waitFor()
      }
      await page.waitForTimeout(600)
      assert.equal((await stored())[key], key === 'labelWidth' ? 4 : 6, `${key} unchanged`)
      await input.fill(good)
      await waitFor(async () => (await stored())[key] === Number(good), { timeout: 15000 })
    }
  })

  it('opens the printer dialog on Name, saves with Enter and shows its errors in itself', async () => {
    await page.goto(`${backend.url}/#/printers`, { waitUntil: 'domcontentloaded' })
    await page.locator('button', { hasText: 'Add printer' }).first().click()
    const dialog = page.locator('.q-dialog')
    await waitFor(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label') === 'Name'))
    await page.keyboard.type('Dock')
    await dialog.locator('input[aria-label="IP address or host name"]').fill('10.0.0.5/24')
    const port = dialog.locator('input[aria-label="Port"]')
    await port.fill('70000')
    await dialog.locator('text=1–65535').waitFor()
    await port.press('Enter')
    await page.waitForTimeout(300)
    assert.equal(callsOf(page, 'SavePrinter').length, 0, 'an invalid port is never sent')
    await port.fill(String(listener.address().port))
    await port.press('Enter')
    await dialog.locator('.ost-form-error', { hasText: '"10.0.0.5/24" is not a valid host' }).waitFor()
    assert.equal(await page.locator('.q-notification', { hasText: 'is not a valid host' }).count(), 0)
    await dialog.locator('input[aria-label="IP address or host name"]').fill('127.0.0.1')
    assert.equal(await dialog.locator('.ost-form-error').count(), 0, 'the error goes when the record is corrected')
    await dialog.locator('input[aria-label="IP address or host name"]').press('Enter')
    await page.waitForSelector('.ost-printer-name >> text=Dock')
    await page.waitForSelector('.q-dialog', { state: 'detached' })
  })

  it('keeps the viewer open at its position when the shown label is removed', async () => {
    await page.goto(`${backend.url}/#/`, { waitUntil: 'domcontentloaded' })
    for (const text of ['A', 'B', 'C', 'D']) await backend.sendJob(label(text))
    await waitFor(async () => (await page.locator('.ost-card').count()) === 4)
    const ids = (await backend.call('Labels')).map((l) => l.id) // newest first
    await page.locator('.ost-paper').nth(1).click()
    const count = page.locator('.ost-viewer-count')
    const heading = page.locator('.ost-viewer .text-h6')
    await waitFor(async () => (await count.innerText()) === '3 / 4')
    const remove = page.locator('.ost-viewer .q-item', { hasText: 'Remove' })
    await remove.click()
    await waitFor(async () => (await count.innerText()) === '2 / 3')
    assert.equal(await heading.innerText(), `Label #${ids[2]}`, 'the next older label takes its place')
    // At the oldest, the viewer moves to the new oldest.
    await page.keyboard.press('ArrowLeft')
    await waitFor(async () => (await count.innerText()) === '1 / 3')
    await remove.click()
    await waitFor(async () => (await count.innerText()) === '1 / 2')
    assert.equal(await heading.innerText(), `Label #${ids[2]}`)
    await remove.click()
    await remove.click()
    await page.waitForSelector('.ost-viewer', { state: 'detached' })
    await page.waitForSelector('text=Waiting for labels')
  })

  it('shows a notification for 2.5 seconds', async () => {
    await backend.sendJob(label('NOTE'))
    await page.locator('.ost-card').first().waitFor()
    await page.evaluate(() => {
      window.__notes = []
      new MutationObserver((changes) => {
        for (const c of changes) {
          for (const n of c.addedNodes) if (n.classList?.contains('q-notification')) window.__notes.push({ text: n.textContent, shown: performance.now() })
          for (const n of c.removedNodes) {
            const note = window.__notes.find((x) => n.classList?.contains('q-notification') && x.text === n.textContent && !x.gone)
            if (note) note.gone = performance.now()
          }
        }
      }).observe(document.body, { childList: true, subtree: true })
    })
    await page.locator('.ost-card button[aria-label^="Actions for label"]').first().click()
    await page.locator('.q-menu .q-item', { hasText: 'Copy ZPL' }).click()
    const note = await waitFor(() => page.evaluate(() => window.__notes.find((n) => n.text.includes('ZPL copied') && n.gone)), { timeout: 8000 })
    const shownFor = note.gone - note.shown
    console.log(`notification shown for ${shownFor.toFixed(0)} ms (goal: 2500 ms)`)
    assert.ok(shownFor >= 2300 && shownFor <= 3000, `shown for ${shownFor} ms`)
  })
})

describe('keyboard', () => {
  let backend, page
  before(async () => {
    backend = await startBackend()
    for (const text of ['ONE', 'TWO', 'THREE']) await backend.sendJob(label(text, '^FX warn: nothing stored^FS^XFR:NONE.ZPL^FS'))
    page = await openPage(browser, backend)
    await waitFor(async () => (await page.locator('.ost-card').count()) === 3)
  })
  after(() => backend.close())

  const focused = () => page.evaluate(() => {
    const e = document.activeElement
    return e === document.body ? 'body' : e.getAttribute('aria-label') || e.textContent.trim()
  })
  const count = () => page.locator('.ost-viewer-count').innerText()

  it('keeps the arrows for the labels after a click on a tab, and gives the focus back to the card', async () => {
    const ids = (await backend.call('Labels')).map((l) => l.id)
    for (const tab of ['ZPL', 'Warnings', 'Details']) {
      await page.locator('.ost-paper').nth(1).click()
      await page.waitForSelector('.ost-viewer')
      assert.equal(await count(), '2 / 3')
      await page.locator('.ost-viewer .q-tab', { hasText: tab }).click()
      await page.keyboard.press('ArrowLeft')
      assert.equal(await count(), '1 / 3', `← after a click on ${tab}`)
      await page.keyboard.press('ArrowRight')
      await page.keyboard.press('ArrowRight')
      assert.equal(await count(), '3 / 3', `→ after a click on ${tab}`)
      await page.keyboard.press('Escape')
      await page.waitForSelector('.ost-viewer', { state: 'detached' })
      await waitFor(async () => (await focused()) === `Open label ${ids[1]}`)
    }
    // Chosen from the keyboard, a tab keeps its own arrows: they move between the tabs.
    await page.keyboard.press('Enter')
    await page.waitForSelector('.ost-viewer')
    await page.locator('.ost-viewer .q-tab', { hasText: 'Details' }).focus()
    await page.keyboard.press('ArrowRight')
    assert.equal(await focused(), 'ZPL')
    assert.equal(await count(), '2 / 3')
    // From the side panel's actions too, Escape gives the focus back to the card.
    await page.locator('.ost-viewer .q-tab', { hasText: 'Details' }).click()
    await page.locator('.ost-viewer .q-item', { hasText: 'Copy ZPL' }).click()
    await page.keyboard.press('Escape')
    await page.waitForSelector('.ost-viewer', { state: 'detached' })
    await waitFor(async () => (await focused()) === `Open label ${ids[1]}`)
  })

  it('moves between the items of a menu with the arrow keys', async () => {
    // The place of the focused item among the menu's items, -1 when the focus is elsewhere.
    const at = (menu) => menu.evaluate((m) => [...m.querySelectorAll('.q-item[tabindex="0"]')].indexOf(document.activeElement))
    // A menu takes the focus a moment after it shows.
    const opened = async (menu) => {
      await menu.waitFor()
      await waitFor(() => menu.evaluate((m) => m.contains(document.activeElement)))
    }
    const press = async (menu, keys, want, what) => {
      for (const k of keys) await page.keyboard.press(k)
      assert.equal(await at(menu), want, what)
    }
    // The mode menu of the header.
    await page.locator('.ost-mode-btn .q-btn-dropdown__arrow-container').click()
    const modes = page.locator('.q-menu', { hasText: 'When a job arrives' })
    await opened(modes)
    await press(modes, ['ArrowDown'], 0, 'the first item')
    await press(modes, ['ArrowDown'], 1, 'the next one')
    await press(modes, ['ArrowUp', 'ArrowUp'], 2, 'round at the top')
    await press(modes, ['ArrowDown'], 0, 'round at the bottom')
    await page.keyboard.press('Escape')
    await modes.waitFor({ state: 'detached' })

    // A card's menu of actions.
    await page.locator('.ost-card button[aria-label^="Actions for label"]').first().click()
    const actions = page.locator('.q-menu', { hasText: 'Copy ZPL' })
    await opened(actions)
    await press(actions, ['ArrowDown', 'ArrowDown'], 1, 'the second action')
    await press(actions, ['End'], await actions.locator('.q-item[tabindex="0"]').count() - 1, 'the last action')
    await press(actions, ['Home'], 0, 'the first action')
    await page.keyboard.press('Escape')
    await actions.waitFor({ state: 'detached' })

    // The editor's samples, opened and chosen from the keyboard.
    await page.goto(`${backend.url}/#/editor`, { waitUntil: 'domcontentloaded' })
    await page.locator('button', { hasText: 'Samples' }).focus()
    await page.keyboard.press('Enter')
    const samples = page.locator('.q-menu', { hasText: 'Barcodes' })
    await opened(samples)
    await press(samples, ['ArrowDown', 'ArrowDown'], 1, 'the second sample')
    assert.equal(await focused(), 'Barcodes')
    await page.keyboard.press('Enter')
    await waitFor(async () => (await page.locator('.ost-code').inputValue()).includes('^FDOST-2024-0042^FS'))
    assert.deepEqual(page.errors, [])
  })
})

// Boxes of the elements matched that overlap one another.
function overlaps(selector) {
  const boxes = [...document.querySelectorAll(selector)]
    .filter((e) => e.offsetParent && !e.classList.contains('q-space'))
    .map((e) => [e, e.getBoundingClientRect()])
  const out = []
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const [a, ra] = boxes[i]
      const [b, rb] = boxes[j]
      if (a.contains(b) || b.contains(a)) continue
      if (ra.left < rb.right - 1 && rb.left < ra.right - 1 && ra.top < rb.bottom - 1 && rb.top < ra.bottom - 1) out.push(`${a.className} / ${b.className}`)
    }
  }
  return out
}

// The ring of the element that has keyboard focus: its outline, or for a text field the toolkit's
// own focused border, with the contrast of its colour against what lies around it.
function focusRing() {
  const el = document.activeElement
  if (!el || el === document.body) return null
  if (el.dataset.ringSeen) return { again: true }
  el.dataset.ringSeen = '1'
  // Read as it ends up, not in the middle of its transition.
  for (const a of document.getAnimations()) a.finish()
  const rgba = (text) => {
    const m = /rgba?\(([^)]+)\)/.exec(text)
    if (!m) return [0, 0, 0, 0]
    const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number)
    return [r, g, b, a]
  }
  // The colour behind `from`: its background and its ancestors', laid over one another.
  const behind = (from) => {
    const layers = []
    for (let e = from; e; e = e.parentElement) {
      const c = rgba(getComputedStyle(e).backgroundColor)
      if (c[3] > 0) layers.push(c)
      if (c[3] >= 1) break
    }
    let out = [255, 255, 255]
    for (const [r, g, b, a] of layers.reverse()) out = [r * a + out[0] * (1 - a), g * a + out[1] * (1 - a), b * a + out[2] * (1 - a)]
    return out
  }
  const lum = ([r, g, b]) => {
    const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b)
  }
  const contrast = (a, b) => {
    const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p)
    return (x + 0.05) / (y + 0.05)
  }
  const name = el.getAttribute('aria-label') || el.textContent.trim().slice(0, 30) || el.className
  const field = el.closest('.q-field')
  if (field && el.matches('input, textarea')) {
    const after = getComputedStyle(field.querySelector('.q-field__control'), '::after')
    const width = parseFloat(after.borderTopWidth)
    return { name, width, contrast: contrast(rgba(after.borderTopColor), behind(field)) }
  }
  const s = getComputedStyle(el)
  if (s.outlineStyle === 'none') return { name, width: 0, contrast: 0 }
  const inset = parseFloat(s.outlineOffset) < 0
  return { name, width: parseFloat(s.outlineWidth), contrast: contrast(rgba(s.outlineColor), behind(inset ? el : el.parentElement)) }
}

describe('layout and accessibility', () => {
  let backend
  before(async () => {
    backend = await startBackend()
    await backend.sendJob(label('SHIP', '^FX warn: field data truncated'))
    await backend.sendJob(label('TAG'))
    await backend.call('SavePrinter', { printerID: 0, printerName: 'Dock printer', ipAddress: '127.0.0.1', printerPort: 9101, printerType: 'ZPL', ippEndpoint: '', useTLS: false })
    await backend.call('SavePrinter', { printerID: 0, printerName: 'Office colour laser', ipAddress: '127.0.0.1', printerPort: 631, printerType: 'IPP', ippEndpoint: '/ipp/print', useTLS: true })
    await backend.call('SaveRelayGroup', { groupID: 0, name: 'Shipping dock', printerIDs: [1, 2] })
    const s = await backend.call('Settings')
    await backend.call('UpdateSettings', { ...s, mode: 'forward', forwardPrinterID: 2, previewWhileForwarding: true })
  })
  after(() => backend.close())

  const routes = ['/', '/editor', '/printers', '/relay', '/settings']
  const pageName = (route) => (route === '/' ? 'labels' : route.slice(1))

  it('holds from 640 pixels wide to full width', async () => {
    // The window's minimum size, a narrow browser, and a full window with the wide drawer.
    for (const [width, height, wide] of [[640, 720, false], [900, 600, false], [1240, 800, true]]) {
      const page = await openPage(browser, backend, { width, height })
      await page.waitForSelector('.ost-page')
      if (wide) await page.locator('button[aria-label="Toggle navigation"]').click()
      for (const route of routes) {
        await page.goto(`${backend.url}/#${route}`, { waitUntil: 'domcontentloaded' })
        await page.waitForSelector('.ost-page')
        await page.waitForTimeout(300)
        const name = `narrow-${pageName(route)}-${width}x${height}${wide ? '-wide-drawer' : ''}.png`
        await page.screenshot({ path: path.join(outDir, name) })
        const found = await page.evaluate(() => {
          const wideOnes = [...document.querySelectorAll('.ost-page *, .q-header *')].filter((e) => {
            const r = e.getBoundingClientRect()
            return r.width > 0 && r.right > window.innerWidth + 1
          })
          const cut = [...document.querySelectorAll('.q-field__native, .q-select .q-field__native span')].filter((e) => e.scrollWidth > e.clientWidth + 1)
          return {
            page: document.documentElement.scrollWidth > window.innerWidth,
            wide: wideOnes.slice(0, 3).map((e) => e.className),
            cut: cut.map((e) => e.textContent),
          }
        })
        found.header = await page.evaluate(overlaps, '.q-header .q-toolbar > *, .ost-server > *')
        assert.deepEqual(found, { page: false, wide: [], header: [], cut: [] }, name)
        if (route === '/') {
          // Every card's actions are in sight, not under the activity panel; the tools keep one row.
          const hidden = await page.evaluate(() => [...document.querySelectorAll('.ost-card button[aria-label^="Actions"]')].filter((b) => {
            const r = b.getBoundingClientRect()
            if (r.bottom > window.innerHeight) return false
            return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('button') !== b
          }).length)
          assert.equal(hidden, 0, `${name}: card actions hidden`)
          const oneRow = await page.evaluate(() => {
            const boxes = [...document.querySelectorAll('.ost-topbar-tools > *')].map((e) => e.getBoundingClientRect())
            return Math.max(...boxes.map((b) => b.top)) < Math.min(...boxes.map((b) => b.bottom))
          })
          assert.ok(oneRow, `${name}: the label tools wrap`)
        }
      }
      await page.context().close()
    }
  })

  it('shows a ring on every control that takes the keyboard focus, light and dark', async () => {
    const weak = []
    let checked = 0
    for (const dark of [false, true]) {
      const page = await openPage(browser, backend, { dark })
      await page.waitForSelector('.ost-page')
      for (const route of routes) {
        await page.goto(`${backend.url}/#${route}`, { waitUntil: 'domcontentloaded' })
        await page.waitForSelector('.ost-page')
        await page.waitForTimeout(300)
        await page.evaluate(() => {
          document.activeElement?.blur()
          for (const e of document.querySelectorAll('[data-ring-seen]')) delete e.dataset.ringSeen
        })
        for (let i = 0; i < 80; i++) {
          await page.keyboard.press('Tab')
          const ring = await page.evaluate(focusRing)
          if (!ring) continue
          if (ring.again) break // round the page once
          checked++
          if (!(ring.width >= 2 && ring.contrast >= 3)) weak.push(`${pageName(route)}${dark ? ' (dark)' : ''}: ${ring.name}: ${ring.width} px, ${ring.contrast.toFixed(2)}:1`)
        }
      }
      await page.context().close()
    }
    console.log(`${checked} controls reached with Tab`)
    assert.deepEqual(weak, [])
    assert.ok(checked > 100, `only ${checked} controls reached`)
  })

  // Dark differs from light only in colour: it is checked for contrast alone.
  it('has no serious or critical accessibility violations on any page, light and dark', async () => {
    const found = []
    for (const dark of [false, true]) {
      const page = await openPage(browser, backend, { dark })
      await page.waitForSelector('.ost-page')
      await page.evaluate(axeSource)
      const check = async (what) => {
        const options = { resultTypes: ['violations'], ...(dark ? { runOnly: ['color-contrast'] } : {}) }
        const result = await page.evaluate((o) => window.axe.run(document, o), options)
        for (const v of result.violations) {
          if (v.impact === 'serious' || v.impact === 'critical') {
            found.push(`${what}${dark ? ' (dark)' : ''}: ${v.id}: ${v.help} — ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`)
          }
        }
      }
      for (const route of routes) {
        await page.goto(`${backend.url}/#${route}`, { waitUntil: 'domcontentloaded' })
        await page.waitForSelector('.ost-page')
        await page.waitForTimeout(400)
        await check(pageName(route))
      }
      await page.goto(`${backend.url}/#/printers`, { waitUntil: 'domcontentloaded' })
      await page.locator('button', { hasText: 'Add printer' }).first().click()
      await page.waitForSelector('.q-dialog input[aria-label="Name"]')
      await page.waitForTimeout(400)
      await check('printer dialog')
      await page.keyboard.press('Escape')
      await page.goto(`${backend.url}/#/`, { waitUntil: 'domcontentloaded' })
      await page.locator('.ost-paper').first().click()
      await page.waitForSelector('.ost-viewer')
      await page.waitForTimeout(400)
      await check('viewer')
      await page.context().close()
    }
    assert.deepEqual(found, [])
  })
})
