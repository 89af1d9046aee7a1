import { describe, expect, it } from 'vitest'
import { FOOT, PAPER_PAD, WALL_GAP, WALL_PAD, cardBox, inSight, layoutWall } from './wall.js'

// 4 x 6 inches at 8 dots/mm, and 2 x 1 inches.
const tall = { width: 812, height: 1218, dpmm: 8 }
const tag = { width: 406, height: 203, dpmm: 8 }

describe('label wall layout', () => {
  it('sizes a card by its label and the zoom, never wider than the wall', () => {
    // 812 dots at 8 dots/mm are 3.996 in; × 96 × 0.45 × 2 = 345.3 → 345 pixels of paper.
    const box = cardBox(tall, 0.45, 1000)
    expect(box.width).toBe(345)
    expect(box.imageHeight).toBe(Math.round(((345 - 2 * PAPER_PAD) * 1218) / 812))
    expect(box.height).toBe(box.imageHeight + 2 * PAPER_PAD + FOOT)
    // At zoom 1 the card would be 768 wide; a wall of 500 leaves 464 for it.
    expect(cardBox(tall, 1, 500).width).toBe(500 - 2 * WALL_PAD)
  })

  it('fills rows from the left and starts a new row when a card does not fit', () => {
    const labels = [tall, tall, tag, tall]
    const { cards, rows, height } = layoutWall(labels, 0.45, 2 * WALL_PAD + 345 + WALL_GAP + 345 + 50)
    expect(cards.map((c) => [c.x, c.y === cards[0].y])).toEqual([
      [WALL_PAD, true],
      [WALL_PAD + 345 + WALL_GAP, true],
      [WALL_PAD, false],
      [WALL_PAD + cards[2].width + WALL_GAP, false],
    ])
    expect(rows.map((r) => r.first)).toEqual([0, 2])
    expect(rows[1].top).toBe(WALL_PAD + cards[0].height + WALL_GAP)
    // The row is as tall as its tallest card.
    expect(rows[1].height).toBe(cards[3].height)
    expect(height).toBe(rows[1].top + rows[1].height + WALL_PAD)
    // One card a row when the wall is narrower than two.
    expect(layoutWall(labels, 0.45, 400).rows).toHaveLength(4)
  })

  it('finds the cards of the rows in sight', () => {
    const labels = Array.from({ length: 500 }, () => tall)
    const layout = layoutWall(labels, 0.45, 2 * WALL_PAD + 3 * 345 + 2 * WALL_GAP) // 3 a row
    expect(layout.rows).toHaveLength(167)
    expect(inSight(layout, 0, 20)).toEqual({ start: 0, end: 3 })
    // Rows 10 and 11 meet the band; the gap before row 10 does not count as row 9.
    const top = layout.rows[10].top - WALL_GAP + 1
    expect(inSight(layout, top, layout.rows[11].top + 1)).toEqual({ start: 30, end: 36 })
    expect(inSight(layout, top, layout.rows[11].top - 1)).toEqual({ start: 30, end: 33 })
    expect(inSight(layout, layout.height - WALL_PAD - 5, layout.height + 800)).toEqual({ start: 498, end: 500 })
    expect(inSight(layout, layout.height + 100, layout.height + 900)).toEqual({ start: 500, end: 500 })
    expect(inSight(layoutWall([], 0.45, 1000), 0, 800)).toEqual({ start: 0, end: 0 })
  })
})
