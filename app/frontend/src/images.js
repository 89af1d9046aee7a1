// Label images as the page shows them. In the desktop window an image's own address is shown; in
// the browser the image is fetched with the session (an <img> cannot send it) and shown from a
// blob: address.
import { onScopeDispose, ref, watch } from 'vue'
import { fetchAuthorized, inBrowser } from './bridge.js'

// imageBlob fetches one label image with the session.
export async function imageBlob(url) {
  const res = await fetchAuthorized(url)
  if (!res.ok) throw new Error(`the label image answered ${res.status}`)
  return res.blob()
}

// downloadImage saves one label image through the browser's downloads under `name`.
export async function downloadImage(url, name) {
  const href = URL.createObjectURL(await imageBlob(url))
  const a = document.createElement('a')
  a.href = href
  a.download = name
  document.body.appendChild(a)
  a.click()
  a.remove()
  setTimeout(() => URL.revokeObjectURL(href), 60000)
}

// Label images never change under their address, so the blob: addresses made for them are kept
// for the most recent ones: the label wall makes cards anew as they scroll back into view, and
// they must not fetch their images again.
//
// Starting a fetch costs the main thread a millisecond or more, and during a burst of jobs the
// wall makes and drops a screenful of cards every frame. So a fetch is not started in the frame
// that asked for it: requests wait in a queue that is worked off in short tasks of their own,
// newest first (the card made last is the one in sight), and a request nobody waits for any
// more is dropped before it starts.
const kept = new Map() // label address -> entry, oldest first
const KEEP = 600
const queue = [] // entries not started yet, oldest first
const SLICE_MS = 4
let draining = false

function startFetch(url, e) {
  e.started = true
  imageBlob(url)
    .then((blob) => URL.createObjectURL(blob))
    .then(
      (href) => {
        e.href = href
        e.resolve(href)
        // Let go while on its way: whoever still waits has a moment to show it.
        if (kept.get(url) !== e) setTimeout(() => URL.revokeObjectURL(href), 60000)
      },
      (err) => {
        if (kept.get(url) === e) kept.delete(url)
        e.reject(err)
      },
    )
}

function drain() {
  const since = performance.now()
  while (queue.length && performance.now() - since < SLICE_MS) {
    const e = queue.pop()
    e.queued = false
    if (e.waiters > 0 && kept.get(e.url) === e) startFetch(e.url, e)
    else if (kept.get(e.url) === e) kept.delete(e.url)
  }
  if (queue.length) setTimeout(drain, 0)
  else draining = false
}

function forget(url, e) {
  kept.delete(url)
  // A shown image keeps its pixels after its address is let go.
  if (e.href) URL.revokeObjectURL(e.href)
}

// requestImage gives a promise of the blob: address of `url` and the function that says it is no
// longer wanted.
function requestImage(url) {
  let e = kept.get(url)
  if (e) {
    kept.delete(url) // most recent last
    kept.set(url, e)
    if (!e.started && !e.queued) {
      e.queued = true
      queue.push(e)
    }
  } else {
    e = { url, waiters: 0, started: false, queued: true, href: null }
    e.promise = new Promise((resolve, reject) => {
      e.resolve = resolve
      e.reject = reject
    })
    e.promise.catch(() => {})
    kept.set(url, e)
    queue.push(e)
    while (kept.size > KEEP) {
      const [oldest, old] = kept.entries().next().value
      forget(oldest, old)
    }
  }
  e.waiters++
  if (!draining) {
    draining = true
    setTimeout(drain, 0)
  }
  let released = false
  return {
    promise: e.promise,
    release: () => {
      if (!released) e.waiters--
      released = true
    },
  }
}

// warmImage starts loading the image of a label that has just arrived, before the frame that
// makes its card: that frame comes up to a frame's time later, and the card then finds the image
// loaded or on its way. Only a few are warmed at a time: a burst of hundreds shows only the last.
const WARM_MAX = 4
const WARM_MS = 250
let warmed = []
export function warmImage(url) {
  if (!url) return
  const now = performance.now()
  warmed = warmed.filter((t) => now - t < WARM_MS)
  if (warmed.length >= WARM_MAX) return
  warmed.push(now)
  if (!inBrowser()) {
    const img = new Image()
    img.src = url
    img.decode?.().catch(() => {})
    return
  }
  // Wanted until a card has had time to take it over.
  const r = requestImage(url)
  setTimeout(r.release, 1000)
}

// useImageSource follows a getter of an image address and gives the address to show, or
// undefined while a browser fetch is on its way (or failed).
export function useImageSource(address) {
  const src = ref(undefined)
  let asked = 0
  let release = () => {}
  watch(
    address,
    async (url) => {
      const mine = ++asked
      release()
      release = () => {}
      if (!url || !inBrowser()) {
        src.value = url || undefined
        return
      }
      const r = requestImage(url)
      release = r.release
      try {
        const href = await r.promise
        if (mine === asked) src.value = href
      } catch {
        if (mine === asked) src.value = undefined
      }
    },
    { immediate: true },
  )
  onScopeDispose(() => {
    asked++
    release()
  })
  return src
}
