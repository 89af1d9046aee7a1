// One tooltip for the plain elements of the label wall and the activity list: an element with a
// data-tip attribute shows its text while the pointer is over it, or while it has keyboard focus.
// A tooltip component on each of hundreds of cards would cost more than the cards themselves.
// It wears the toolkit's tooltip classes, so it looks like every other tooltip.

const GAP = 8 // pixels between the element and its tooltip
const EDGE = 4 // the least distance to the window's edges

let tip = null // the tooltip element, made on first use
let owner = null // the element whose text it shows

function element() {
  if (!tip) {
    tip = document.createElement('div')
    tip.id = 'ost-tip'
    tip.className = 'q-tooltip q-tooltip--style ost-tip'
    tip.setAttribute('role', 'tooltip')
    tip.hidden = true
    document.body.appendChild(tip)
  }
  return tip
}

function show(el) {
  const text = el.getAttribute('data-tip')
  if (!text) return hide()
  const t = element()
  owner = el
  t.textContent = text
  t.hidden = false
  el.setAttribute('aria-describedby', t.id)
  if (!watching) watch()
  // Under the element, centred on it; above it when there is no room below; always in the window.
  const r = el.getBoundingClientRect()
  const w = t.offsetWidth
  const h = t.offsetHeight
  let top = r.bottom + GAP
  if (top + h > window.innerHeight - EDGE) top = Math.max(EDGE, r.top - GAP - h)
  const left = Math.min(Math.max(EDGE, r.left + r.width / 2 - w / 2), window.innerWidth - EDGE - w)
  t.style.top = `${Math.round(top)}px`
  t.style.left = `${Math.round(Math.max(EDGE, left))}px`
}

function hide() {
  if (owner) owner.removeAttribute('aria-describedby')
  owner = null
  if (tip) tip.hidden = true
}

// While a tooltip shows, it follows its element: gone with it, and with its text when that changes.
let watching = false
function watch() {
  watching = !!owner
  if (!watching) return
  requestAnimationFrame(() => {
    if (owner && !owner.isConnected) hide()
    else if (owner && tip.textContent !== owner.getAttribute('data-tip')) show(owner)
    watch()
  })
}

const tipped = (node) => (node instanceof Element ? node.closest('[data-tip]') : null)

// installTips listens on the whole document once; elements that come and go need nothing more.
export function installTips(doc = document) {
  doc.addEventListener('pointerover', (e) => {
    const el = tipped(e.target)
    if (el && el !== owner) show(el)
    else if (!el && owner && !owner.matches(':focus-visible')) hide()
  })
  doc.addEventListener('pointerout', (e) => {
    if (owner && !owner.contains(e.relatedTarget) && !owner.matches(':focus-visible')) hide()
  })
  doc.addEventListener('focusin', (e) => {
    const el = tipped(e.target)
    if (el && el === e.target && el.matches(':focus-visible')) show(el)
    else if (owner && owner !== el) hide()
  })
  doc.addEventListener('focusout', (e) => {
    if (owner && e.target === owner) hide()
  })
  doc.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && owner) hide()
  })
  doc.addEventListener('pointerdown', hide)
  // A tooltip left behind by a scrolled element would point at nothing.
  doc.addEventListener('scroll', hide, true)
}
