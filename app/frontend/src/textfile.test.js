import { describe, expect, it } from 'vitest'
import fs from 'node:fs'
import { isText } from './textfile.js'

const bytes = (s) => new TextEncoder().encode(s)
const latin1 = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0))

describe('isText', () => {
  it.each([
    ['ZPL', bytes('^XA\r\n^FO50,50^A0N,40,40^FDHello^FS\r\n^XZ\r\n'), true],
    ['UTF-8 field data', bytes('^XA^CI28^FO50,50^FDGrüße, 東京^FS^XZ'), true],
    ['8-bit field data', latin1('^XA^FO50,50^FDStra\xdfe \xe9t\xe9^FS^XZ'), true],
    ['an escape and a form feed', bytes('\x1b^XA^FDx^FS^XZ\f'), true],
    ['nothing', new Uint8Array(0), true],
    ['a PNG file', fs.readFileSync(new URL('../public/appicon.png', import.meta.url)), false],
    ['a NUL past the first bytes', bytes('^XA^FDx^FS^XZ'.repeat(100) + '\0'), false],
    ['control bytes throughout', latin1('\x01\x02\x03\x04 abc'.repeat(50)), false],
  ])('%s', (_, b, want) => {
    expect(isText(b)).toBe(want)
  })
})
