// End-to-end: the editor against the program: what its preview says when a text draws no label,
// the question before typed text is replaced, and the files it refuses to open.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, describe, it } from 'node:test'
import { callsOf, label, launch, openPage, outDir, startBackend, waitFor } from './harness.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const barcodes = fs.readFileSync(path.join(here, '../src/samples/barcodes.zpl'), 'utf8')
const appIcon = fs.readFileSync(path.join(here, '../public/appicon.png'))

let browser, backend, page
before(async () => {
  browser = await launch()
  backend = await startBackend()
  page = await openPage(browser, backend, { route: '/editor' })
  await page.waitForSelector('textarea[aria-label="ZPL"]')
})
after(async () => {
  await browser?.close()
  backend?.close()
})

const editor = () => page.locator('textarea[aria-label="ZPL"]')
const dialog = () => page.locator('.q-dialog')
const focused = () => page.evaluate(() => document.activeElement?.textContent.trim() ?? '')

describe('the preview of a text that draws no label', () => {
  // The service's own words say why; the page adds none of its own.
  it('shows the warnings the service gives, or says that nothing was drawn', async () => {
    const texts = [
      '^XA^XZ',
      '^XA^FO50,50^FS^XZ',
      '^XA^FO5000,5000^A0N,40,40^FDOFF THE LABEL^FS^XZ',
      '^XA^FO50,50^BEN,100^FDNOT DIGITS^FS^XZ',
      'Not ZPL at all',
    ]
    for (const [i, zpl] of texts.entries()) {
      const want = await backend.call('PreviewZPL', zpl)
      assert.equal(want.images.length, 0, zpl)
      await editor().fill(zpl)
      await waitFor(() => callsOf(page, 'PreviewZPL').some((c) => c.args[0] === zpl))
      const shown = () => page.locator('.ost-preview-scroll').evaluate((e) => ({
        why: [...e.querySelectorAll('.ost-preview-why .ost-warning-line')].map((l) => l.textContent),
        text: e.innerText,
      }))
      if (want.warnings.length) await waitFor(async () => JSON.stringify((await shown()).why) === JSON.stringify(want.warnings))
      else await waitFor(async () => (await shown()).text.trim() === 'No label was drawn.')
      // The page's fixed hint of old shows only where the service gives it as a warning.
      const { text } = await shown()
      const hint = 'No label: the ZPL needs ^XA … ^XZ.'
      assert.equal(text.split(hint).length - 1, want.warnings.filter((w) => w === hint).length, `${zpl}: ${text}`)
      if (i === texts.length - 1) await page.locator('.ost-preview').screenshot({ path: path.join(outDir, 'editor-no-label.png') })
    }
    assert.deepEqual(page.errors, [])
  })
})

describe('a field that the label shift moves off the label', () => {
  it('is named where it would be drawn', { skip: !process.env.OSTRELLE_PROGRAM && 'needs the real program (OSTRELLE_PROGRAM)' }, async () => {
    const zpl = '^XA^LS100^FO50,50^GB40,40,40^FS^XZ'
    const { warnings } = await backend.call('PreviewZPL', zpl)
    const off = warnings.filter((w) => w.includes('field lies outside the label'))
    assert.equal(off.length, 1, warnings.join('\n'))
    assert.match(off[0], /^\^FO at byte 9: field lies outside the label \(at -50,50; the label is \d+ x \d+ dots\)$/)
    await editor().fill(zpl)
    await waitFor(() => callsOf(page, 'PreviewZPL').some((c) => c.args[0] === zpl))
    await page.locator('.ost-preview-why .ost-warning-line', { hasText: off[0] }).waitFor()
    assert.deepEqual(page.errors, [])
  })
})

describe('replacing the text', () => {
  let jobID, jobZPL
  before(async () => {
    await backend.sendJob(label('FROM THE PORT'))
    await waitFor(async () => (await backend.call('Jobs')).length > 0)
    jobID = (await backend.call('Jobs'))[0].id
    jobZPL = await backend.call('JobZPL', jobID)
  })

  const typed = '^XA^FO20,20^A0N,40,40^FDTYPED BY HAND^FS^XZ'
  const fileText = '^XA^FO20,20^A0N,40,40^FDFROM A FILE^FS^XZ'
  const ways = [
    {
      name: 'a sample',
      want: () => barcodes,
      title: 'Replace your ZPL with “Barcodes”?',
      run: async () => {
        await page.locator('button', { hasText: 'Samples' }).click()
        await page.locator('.q-menu .q-item', { hasText: 'Barcodes' }).click()
      },
    },
    {
      name: 'a file',
      want: () => fileText,
      title: 'Replace your ZPL with dock.zpl?',
      run: () => page.locator('input[type="file"]').setInputFiles({ name: 'dock.zpl', mimeType: 'text/plain', buffer: Buffer.from(fileText) }),
    },
    {
      name: 'a job',
      want: () => jobZPL,
      title: () => `Replace your ZPL with job #${jobID}?`,
      run: async () => {
        await page.goto(`${backend.url}/#/`, { waitUntil: 'domcontentloaded' })
        await page.locator('.ost-card').first().click({ button: 'right' })
        await page.locator('.q-menu .q-item', { hasText: 'Open in ZPL editor' }).click()
      },
    },
    { name: 'Clear', want: () => '', title: 'Clear your ZPL?', run: () => page.locator('button[aria-label="Clear"]').click() },
  ]

  it('asks first, with the focus on Cancel, once the text was changed, whichever way it comes', async () => {
    for (const way of ways) {
      await editor().fill(typed)
      await way.run()
      const title = typeof way.title === 'function' ? way.title() : way.title
      await dialog().locator('.q-dialog__title', { hasText: title }).waitFor()
      await waitFor(async () => (await focused()) === "Cancel").catch(async (e) => { throw new Error(`${way.name}: focus on ${await focused()}`) })
      if (way.name === 'a job') await page.screenshot({ path: path.join(outDir, 'editor-replace-question.png') })
      await page.keyboard.press('Enter')
      await dialog().waitFor({ state: 'detached' })
      assert.equal(await editor().inputValue(), typed, `${way.name}: kept after Cancel`)
      await way.run()
      await dialog().locator('button', { hasText: way.name === 'Clear' ? 'Clear' : 'Replace' }).click()
      await dialog().waitFor({ state: 'detached' })
      await waitFor(async () => (await editor().inputValue()) === way.want())
    }
    assert.deepEqual(page.errors, [])
  })

  it('replaces without a question what was put in whole, also after a reload, and asks again for typed text then', async () => {
    for (const way of ways) {
      await way.run()
      await waitFor(async () => (await editor().inputValue()) === way.want())
      assert.equal(await dialog().count(), 0, way.name)
    }
    await editor().fill(typed)
    await page.reload({ waitUntil: 'domcontentloaded' })
    await waitFor(async () => (await editor().count()) > 0 && (await editor().inputValue()) === typed)
    await page.locator('button[aria-label="Clear"]').click()
    await dialog().locator('.q-dialog__title', { hasText: 'Clear your ZPL?' }).waitFor()
    await page.keyboard.press('Escape')
    await dialog().waitFor({ state: 'detached' })
    assert.equal(await editor().inputValue(), typed)
  })

  it('refuses a file that is not text, and keeps the text', async () => {
    await page.locator('input[type="file"]').setInputFiles({ name: 'appicon.png', mimeType: 'image/png', buffer: appIcon })
    await page.locator('.q-notification', { hasText: 'appicon.png is not a text file. Open a ZPL file (.zpl, .txt or .prn).' }).waitFor()
    assert.equal(await dialog().count(), 0)
    assert.equal(await editor().inputValue(), typed)
    assert.deepEqual(page.errors, [])
  })
})
