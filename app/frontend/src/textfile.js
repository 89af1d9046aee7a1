// Whether a file's bytes are text the editor can show: an image, a PDF or a program holds NUL
// bytes or many other control bytes early on; ZPL, even with 8-bit field data, holds neither.

const SAMPLE = 65536
// Control bytes that text holds: tab, line feed, vertical tab, form feed, carriage return, escape.
const TEXT_CONTROLS = new Set([9, 10, 11, 12, 13, 27])

export function isText(bytes) {
  const n = Math.min(bytes.length, SAMPLE)
  let controls = 0
  for (let i = 0; i < n; i++) {
    const b = bytes[i]
    if (b === 0) return false
    if ((b < 32 && !TEXT_CONTROLS.has(b)) || b === 127) controls++
  }
  return controls * 100 <= n
}
