// The focus after a card was deleted from the keyboard: the card now in its place (or the last
// one), on its first control, or the page's first button (Add printer, New group) when none is
// left. The toolkit's dialog would put it back on the deleted card's button, which is gone.
import { nextTick } from 'vue'

export async function focusAfterDelete(page, at) {
  await nextTick()
  const root = page?.$el ?? page
  if (!root) return
  const cards = [...root.querySelectorAll('.ost-item-card')]
  const card = cards[Math.min(Math.max(at, 0), cards.length - 1)]
  const target = card?.querySelector('button:not([disabled])') ?? root.querySelector('button:not([disabled])')
  target?.focus()
}
