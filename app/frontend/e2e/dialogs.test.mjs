// End-to-end: the keyboard focus in the dialogs, against the program: questions open on Cancel,
// and Tab never takes the focus out of a dialog.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { label, launch, openPage, startBackend, waitFor } from './harness.mjs'

let browser, backend
before(async () => {
  browser = await launch()
  backend = await startBackend()
})
after(async () => {
  await browser?.close()
  backend?.close()
})

const focused = (page) => page.evaluate(() => {
  const e = document.activeElement
  if (!e || e === document.body) return 'body'
  return e.getAttribute('aria-label') || e.textContent.trim()
})

describe('dialogs and the keyboard', () => {
  let page
  before(async () => {
    await backend.call('SavePrinter', { printerName: 'Dock', ipAddress: '127.0.0.1', printerPort: 9100, printerType: 'ZPL' })
    const [p] = await backend.call('Printers')
    await backend.call('SaveRelayGroup', { groupID: 0, name: 'Shipping', printerIDs: [p.printerID] })
    await backend.sendJob(label('FOR THE VIEWER'))
    page = await openPage(browser, backend)
    await page.locator('.ost-card').first().waitFor()
  })
  after(() => page.context().close())

  const visit = async (route) => {
    await page.goto(`${backend.url}/#${route}`, { waitUntil: 'domcontentloaded' })
    await page.locator('.ost-page').waitFor()
  }
  const questions = [
    { name: 'clear all labels', route: '/', open: () => page.locator('button[aria-label="Clear all labels"]').click() },
    { name: 'delete a printer', route: '/printers', open: () => page.locator('.ost-item-card button[aria-label="Delete"]').first().click() },
    { name: 'delete a group', route: '/relay', open: () => page.locator('.ost-item-card button[aria-label="Delete"]').first().click() },
    { name: 'reset the printer memory', route: '/settings', open: () => page.locator('button', { hasText: 'Reset' }).click() },
  ]
  // presses: more than the dialog's controls, so that the focus goes round at least once.
  const forms = [
    { name: 'the printer dialog', route: '/printers', presses: 12, open: () => page.locator('button', { hasText: 'Add printer' }).first().click() },
    { name: 'the group dialog', route: '/relay', presses: 8, open: () => page.locator('button', { hasText: 'New group' }).first().click() },
    { name: 'the label viewer', route: '/', presses: 24, open: () => page.locator('.ost-paper').first().click() },
  ]

  // goRound presses Tab, then Shift+Tab, as often as asked: the focus never leaves the dialog and
  // meets more than one control.
  async function goRound(name, presses) {
    for (const key of ['Tab', 'Shift+Tab']) {
      const seen = new Set()
      for (let i = 0; i < presses; i++) {
        await page.keyboard.press(key)
        const at = await page.evaluate(() => {
          const e = document.activeElement
          return e?.closest('.q-dialog') ? `${e.tagName} ${e.getAttribute('aria-label') ?? e.textContent.trim()}` : null
        })
        assert.ok(at, `${name}: ${key} number ${i + 1} left the dialog`)
        seen.add(at)
      }
      assert.ok(seen.size >= 2, `${name}: ${key} met only ${[...seen]}`)
    }
    await page.keyboard.press('Escape')
    await page.locator('.q-dialog').waitFor({ state: 'detached' })
  }

  it('opens every question before a deletion or a reset with the focus on Cancel, and keeps the focus in it', async () => {
    for (const q of questions) {
      await visit(q.route)
      await q.open()
      await page.locator('.q-dialog .q-dialog__title').waitFor()
      await waitFor(async () => (await focused(page)) === 'Cancel').catch(async () => assert.fail(`${q.name}: the focus is on ${await focused(page)}`))
      await goRound(q.name, 4)
    }
    assert.equal((await backend.call('Printers')).length, 1, 'nothing was deleted')
  })

  it('goes round the forms and the viewer with Tab and Shift+Tab, never out of them', async () => {
    for (const d of forms) {
      await visit(d.route)
      await d.open()
      await page.locator('.q-dialog').waitFor()
      await waitFor(() => page.evaluate(() => !!document.activeElement?.closest('.q-dialog')))
      await goRound(d.name, d.presses)
    }
    assert.deepEqual(page.errors, [])
  })
})
