// Layout of the label wall: cards in rows, newest first, each as wide as its label at the zoom
// and never wider than the wall. Positions are computed, not measured, so the wall can draw only
// the rows in sight and still know how tall it is.
import { cardWidth } from './format.js'

export const WALL_PAD = 18 // around the cards
export const WALL_GAP = 18 // between cards and rows
export const PAPER_PAD = 6 // paper around the image
export const FOOT = 30 // the line under the paper, with its gap

// cardBox gives a card's paper width and image height in screen pixels.
export function cardBox(label, zoom, wallWidth) {
  let width = cardWidth(label, zoom)
  const room = wallWidth - 2 * WALL_PAD
  if (room > 0 && width > room) width = Math.max(room, 2 * PAPER_PAD + 1)
  const inner = width - 2 * PAPER_PAD
  const imageHeight = label.width > 0 ? Math.round((inner * label.height) / label.width) : inner
  return { width, imageHeight, height: imageHeight + 2 * PAPER_PAD + FOOT }
}

// layoutWall places every label; rows hold their first index and their top and height.
export function layoutWall(labels, zoom, wallWidth) {
  const cards = new Array(labels.length)
  const rows = []
  let x = WALL_PAD
  let y = WALL_PAD
  let row = null
  for (let i = 0; i < labels.length; i++) {
    const box = cardBox(labels[i], zoom, wallWidth)
    if (row && x + box.width > wallWidth - WALL_PAD) {
      y += row.height + WALL_GAP
      row = null
      x = WALL_PAD
    }
    if (!row) {
      row = { first: i, top: y, height: 0 }
      rows.push(row)
    }
    cards[i] = { x, y, ...box }
    row.height = Math.max(row.height, box.height)
    x += box.width + WALL_GAP
  }
  const height = row ? row.top + row.height + WALL_PAD : 0
  return { cards, rows, height }
}

// inSight gives the range [start, end) of cards in the rows that meet the band from top to
// bottom (in the wall's own pixels).
export function inSight(layout, top, bottom) {
  const { rows, cards } = layout
  if (!rows.length) return { start: 0, end: 0 }
  // The first row that ends below `top`, and the first that starts below `bottom`.
  let lo = 0
  let hi = rows.length
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (rows[mid].top + rows[mid].height < top) lo = mid + 1
    else hi = mid
  }
  const first = lo
  hi = rows.length
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (rows[mid].top <= bottom) lo = mid + 1
    else hi = mid
  }
  const start = first < rows.length ? rows[first].first : cards.length
  const end = lo < rows.length ? rows[lo].first : cards.length
  return { start, end: Math.max(start, end) }
}
