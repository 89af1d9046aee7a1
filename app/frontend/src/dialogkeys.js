// The keyboard focus stays in the open dialog. Tab and Shift+Tab go round it: from its last
// control to its first, and back. The toolkit pulls the focus back into a dialog only once it has
// reached something outside, so the step out of the page past its last element would be a stop
// of its own, one nobody can see; and a focus that falls to the page's body (a menu that closed
// under a dialog opening, a control that went away) would stay there.

const CANDIDATES = 'a[href], button, input, select, textarea, [tabindex]'

export function tabStops(root) {
  return [...root.querySelectorAll(CANDIDATES)].filter(
    (el) => el.tabIndex >= 0 && !el.disabled && !el.closest('[inert]') && el.getClientRects().length > 0 &&
      getComputedStyle(el).visibility !== 'hidden',
  )
}

// The dialog on top; one that is closing has let the focus go back to the page.
const topDialog = (doc) =>
  [...doc.querySelectorAll('.q-dialog .q-dialog__inner')].filter((e) => !/-leave-(active|to)\b/.test(e.className)).at(-1)

export function dialogTab(e, doc = document) {
  if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey || e.defaultPrevented) return
  const inner = topDialog(doc)
  if (!inner) return
  const active = doc.activeElement
  // A menu keeps its own keys.
  if (active instanceof Element && active.closest('.q-menu')) return
  const stops = tabStops(inner)
  if (!stops.length) return
  const first = stops[0]
  const last = stops[stops.length - 1]
  let next = null
  if (!inner.contains(active) || active === inner) next = e.shiftKey ? last : first
  else if (!e.shiftKey && active === last) next = first
  else if (e.shiftKey && active === first) next = last
  if (!next) return
  e.preventDefault()
  next.focus()
}

// regain puts a focus that fell to nothing back into the open dialog, on the control it opens on.
export function regain(doc = document) {
  const inner = topDialog(doc)
  const active = doc.activeElement
  if (!inner || (active && active !== doc.body && active !== doc.documentElement)) return
  const target = inner.querySelector('[data-autofocus]') ?? inner.querySelector('[autofocus]') ?? tabStops(inner)[0] ?? inner
  target.focus({ preventScroll: true })
}

export function installDialogKeys(doc = document) {
  doc.addEventListener('keydown', (e) => dialogTab(e, doc), true)
  // A focus that leaves for nothing is checked once the page has settled; a dialog that has
  // finished opening is checked too, as the toolkit may have given its focus to another's turn.
  const later = () => requestAnimationFrame(() => regain(doc))
  doc.addEventListener('focusout', (e) => {
    if (!e.relatedTarget) later()
  }, true)
  doc.addEventListener('transitionend', (e) => {
    if (e.target instanceof Element && e.target.classList.contains('q-dialog__inner')) later()
  }, true)
}
