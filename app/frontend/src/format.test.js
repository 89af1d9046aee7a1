import { describe, expect, it } from 'vitest'
import * as f from './format.js'
import { portRule, sizeRule } from './rules.js'
import * as r from './records.js'

describe('formatters', () => {
  it('sizes in bytes', () => {
    const cases = [
      [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'],
      [1048575, '1024.0 KB'], [1048576, '1.0 MB'], [5 * 1048576 + 104858, '5.1 MB'],
    ]
    for (const [n, want] of cases) expect(f.bytes(n), String(n)).toBe(want)
  })

  it('label size in inches', () => {
    const cases = [
      [812, 1218, 8, '4.00 × 5.99 in'], // the service's 4 x 6 in label: 812 x 1218 dots,
      [406, 203, 8, '2.00 × 1.00 in'],
      [1200, 1800, 12, '3.94 × 5.91 in'],
      [0, 0, 6, '0.00 × 0.00 in'],
    ]
    for (const [w, h, d, want] of cases) expect(f.inches(w, h, d)).toBe(want)
  })

  it('card width on the wall', () => {
    const cases = [
      [{ width: 812, dpmm: 8 }, 0.45, 345],
      [{ width: 812, dpmm: 8 }, 1, 767],
      [{ width: 100, dpmm: 8 }, 0.15, 90], // never below the minimum
    ]
    for (const [l, zoom, want] of cases) expect(f.cardWidth(l, zoom)).toBe(want)
  })

  it('times in the given locale with two-digit fields', () => {
    const at = Date.UTC(2024, 2, 5, 14, 7, 9, 123)
    const local = new Date(at)
    const two = (n) => String(n).padStart(2, '0')
    expect(f.timeOfDay(at, 'en-GB')).toBe(`${two(local.getHours())}:${two(local.getMinutes())}:${two(local.getSeconds())}`)
    expect(f.dateTime(at, 'en-GB')).toContain('Mar')
    expect(f.dateTime(at, 'en-GB')).toContain(`${two(local.getMinutes())}:${two(local.getSeconds())}`)
  })

  it('badge counts and plurals', () => {
    expect([0, 99, 100, 5000].map(f.badgeCount)).toEqual(['0', '99', '99+', '99+'])
    expect([0, 1, 2].map((n) => f.plural(n, 'label'))).toEqual(['0 labels', '1 label', '2 labels'])
    expect([6, 8, 12, 24].map(f.dpi)).toEqual([152, 203, 305, 610])
  })

  it('number fields save only positive numbers', () => {
    const cases = [
      ['4.75', 4.75], ['0', null], ['', null], ['  ', null], ['-1', null], ['abc', null],
      ['1e400', null], [2.5, 2.5], [0, null],
    ]
    for (const [text, want] of cases) expect(f.positiveNumber(text), JSON.stringify(text)).toBe(want)
    expect(['9101', '91.5', '0', 'x'].map(f.positiveInteger)).toEqual([9101, null, null, null])
    expect(['9100', ' 631 ', '', 'abc', '12.5', 515].map(f.portNumber)).toEqual([9100, 631, 0, 0, 0, 515])
  })

  it('field rules pass only what the settings keep as typed, and say the rule otherwise', () => {
    const width = sizeRule(30)
    expect(['4', '0.25', '30', 4].map(width)).toEqual([true, true, true, true])
    for (const bad of ['0', '-2', '', '30.01', 'abc', '1e400']) expect(width(bad), bad).toBe('More than 0, at most 30')
    expect(sizeRule(60)('60.5')).toBe('More than 0, at most 60')
    expect(['1', '9100', '65535', 631, ' 515 '].map(portRule)).toEqual([true, true, true, true, true])
    for (const bad of ['0', '70000', '65536', '', 'abc', '91.5', '-1', '1e3']) expect(portRule(bad), bad).toBe('1–65535')
  })

  it('blank texts', () => {
    expect(['', '  \n\t', null, 'a', ' ^XA'].map(f.isBlank)).toEqual([true, true, true, false, false])
  })
})

describe('records from the wire', () => {
  it('fill missing keys and null lists with their defaults', () => {
    expect(r.toJob({ id: 3, deliveries: null, warnings: null })).toEqual({
      id: 3, received: 0, source: '', bytes: 0, mode: '', labels: 0, renderMs: 0, deliveries: [], sending: [], error: '', refused: false, warnings: [],
    })
    expect(r.toJob({ deliveries: [{ ok: true }] }).deliveries[0]).toEqual({
      printerID: 0, printerName: '', ok: true, error: '', millis: 0,
    })
    expect(r.toLabel(null).warnings).toEqual([])
    expect(r.toPreview({ images: null, warnings: ['a'] })).toEqual({ images: [], width: 0, height: 0, warnings: ['a'], millis: 0 })
    expect(r.toGroups(null)).toEqual([])
    expect(r.toGroups([{ groupID: 1 }])).toEqual([{ groupID: 1, name: '', printerIDs: [] }])
    expect(r.toSettings({ port: 9101 }).mode).toBe('')
    expect(r.toStatus({ running: 'yes' }).running).toBe(false)
  })

  it('keep keys the front end does not know', () => {
    const s = r.toSettings({ ...r.defaultSettings(), printerPassword: '1234' })
    expect(s.printerPassword).toBe('1234')
    expect(r.toPrinters([{ printerID: 1, extra: [1] }])[0].extra).toEqual([1])
  })
})
