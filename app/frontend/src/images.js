// Label images as the page shows them. In the desktop window an image's own address is shown; in
// the browser the image is fetched with the session (an <img> cannot send it) and shown from a
// blob: address that is let go when the image changes or leaves the page.
import { onBeforeUnmount, ref, watch } from 'vue'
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

// useImageSource follows a getter of an image address and gives the address to show, or
// undefined while a browser fetch is on its way (or failed).
export function useImageSource(address) {
  const src = ref(undefined)
  let shown = null // the blob: address this component made
  let asked = 0
  let gone = false
  const letGo = () => {
    if (shown) URL.revokeObjectURL(shown)
    shown = null
  }
  watch(
    address,
    async (url) => {
      const mine = ++asked
      if (!url || !inBrowser()) {
        letGo()
        src.value = url || undefined
        return
      }
      try {
        const blob = await imageBlob(url)
        if (mine !== asked || gone) return
        letGo()
        shown = URL.createObjectURL(blob)
        src.value = shown
      } catch {
        if (mine !== asked || gone) return
        letGo()
        src.value = undefined
      }
    },
    { immediate: true },
  )
  onBeforeUnmount(() => {
    gone = true
    letGo()
  })
  return src
}
