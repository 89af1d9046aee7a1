// Field rules, in the form the toolkit's inputs take: true for a value the settings or the
// printer record keep as typed, else the rule to show beside the field. The service would replace
// a setting outside them by its default, so such a value is never sent.
import { positiveNumber } from './format.js'

export function sizeRule(max) {
  const rule = `More than 0, at most ${max}`
  return (text) => {
    const n = positiveNumber(text)
    return (n !== null && n <= max) || rule
  }
}

export const PORT_RULE = '1–65535'
export function portRule(text) {
  const s = String(text ?? '').trim()
  const n = /^\d+$/.test(s) ? Number(s) : NaN
  return (n >= 1 && n <= 65535) || PORT_RULE
}
