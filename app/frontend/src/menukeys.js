// Arrow keys in every menu: ↓ and ↑ move the focus between its items, round at the ends, and
// Home and End go to the first and the last. The toolkit's menus take the focus when they open
// but leave the arrows unused. Select fields keep their own keys: their focus stays in the field.

const KEYS = new Set(['ArrowDown', 'ArrowUp', 'Home', 'End'])

export function menuKey(e) {
  if (!KEYS.has(e.key) || e.altKey || e.ctrlKey || e.metaKey) return
  const menu = e.target instanceof Element ? e.target.closest('.q-menu') : null
  if (!menu) return
  const items = [...menu.querySelectorAll('.q-item[tabindex="0"]')].filter((el) => el.closest('.q-menu') === menu)
  if (!items.length) return
  const at = items.findIndex((el) => el === e.target || el.contains(e.target))
  let next
  if (e.key === 'Home') next = 0
  else if (e.key === 'End') next = items.length - 1
  else if (e.key === 'ArrowDown') next = at < 0 ? 0 : (at + 1) % items.length
  else next = at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length
  e.preventDefault()
  e.stopPropagation()
  items[next].focus()
}

export function installMenuKeys(doc = document) {
  doc.addEventListener('keydown', menuKey, true)
}
