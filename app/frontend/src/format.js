// Formatters shared by the pages. Times follow the user's locale; numbers that the service
// measured keep a fixed number of decimals.

// Building a date format is far dearer than using one, and every card and activity row shows a
// time: each format is made once per locale.
const formats = new Map()
function dateFormat(kind, locale, options) {
  const key = `${kind} ${locale ?? ''}`
  let f = formats.get(key)
  if (!f) {
    f = new Intl.DateTimeFormat(locale, options)
    formats.set(key, f)
  }
  return f
}

export function timeOfDay(ms, locale) {
  return dateFormat('time', locale, { hour: '2-digit', minute: '2-digit', second: '2-digit' }).format(new Date(ms))
}

export function dateTime(ms, locale) {
  return dateFormat('date', locale, {
    month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', second: '2-digit',
  }).format(new Date(ms))
}

// prepareFormats makes the formats ahead of need: the first one costs tens of milliseconds, which
// would otherwise fall on the frame that shows the first label.
export function prepareFormats() {
  timeOfDay(0)
  dateTime(0)
}

export function bytes(n) {
  if (n < 1024) return `${n} B`
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`
  return `${(n / 1048576).toFixed(1)} MB`
}

export function inches(width, height, dpmm) {
  const per = (dpmm || 8) * 25.4
  return `${(width / per).toFixed(2)} × ${(height / per).toFixed(2)} in`
}

export function plural(n, word) {
  return `${n} ${word}${n === 1 ? '' : 's'}`
}

export function dpi(dpmm) {
  return Math.round(dpmm * 25.4)
}

// A label's paper box on the wall: its width in inches at 96 screen pixels an inch, doubled and
// zoomed, never narrower than a thumbnail.
export function cardWidth(label, zoom) {
  const w = label.width / ((label.dpmm || 8) * 25.4)
  return Math.max(90, Math.round(w * 96 * zoom * 2))
}

export function badgeCount(n) {
  return n > 99 ? '99+' : String(n)
}

export function isBlank(text) {
  return !text || !text.trim()
}

// A number field's text that may be saved: one that reads as a number greater than 0.
export function positiveNumber(text) {
  if (typeof text === 'number') return text > 0 && Number.isFinite(text) ? text : null
  if (typeof text !== 'string' || !text.trim()) return null
  const n = Number(text)
  return Number.isFinite(n) && n > 0 ? n : null
}

export function positiveInteger(text) {
  const n = positiveNumber(text)
  return n !== null && Number.isInteger(n) ? n : null
}

// Port text as the service receives it: a number, 0 when it is not one.
export function portNumber(text) {
  const n = typeof text === 'number' ? text : Number(String(text ?? '').trim() || 'x')
  return Number.isInteger(n) ? n : 0
}
