// Label images as the page shows them. In the desktop window an image's own address is shown; in
// the browser the image is fetched with the session (an <img> cannot send it) and shown from a
// blob: address.
import { ref, watch } from 'vue'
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
const kept = new Map() // label address -> Promise of its blob: address, oldest first
const KEEP = 600

function blobAddress(url) {
  let p = kept.get(url)
  if (p) {
    kept.delete(url) // most recent last
    kept.set(url, p)
    return p
  }
  p = imageBlob(url).then((blob) => URL.createObjectURL(blob))
  p.catch(() => kept.delete(url))
  kept.set(url, p)
  while (kept.size > KEEP) {
    const [oldest, old] = kept.entries().next().value
    kept.delete(oldest)
    // A shown image keeps its pixels after its address is let go.
    old.then((href) => URL.revokeObjectURL(href), () => {})
  }
  return p
}

// useImageSource follows a getter of an image address and gives the address to show, or
// undefined while a browser fetch is on its way (or failed).
export function useImageSource(address) {
  const src = ref(undefined)
  let asked = 0
  watch(
    address,
    async (url) => {
      const mine = ++asked
      if (!url || !inBrowser()) {
        src.value = url || undefined
        return
      }
      try {
        const href = await blobAddress(url)
        if (mine === asked) src.value = href
      } catch {
        if (mine === asked) src.value = undefined
      }
    },
    { immediate: true },
  )
  return src
}
