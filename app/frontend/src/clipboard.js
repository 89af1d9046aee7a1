// Clipboard access. The async clipboard needs a secure context; the text fallback covers web
// views that do not offer it.
import { imageBlob } from './images.js'

export async function copyText(text) {
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text)
      return
    } catch {
      // fall through to the selection copy
    }
  }
  const area = document.createElement('textarea')
  area.value = text
  area.setAttribute('readonly', '')
  area.style.position = 'fixed'
  area.style.opacity = '0'
  document.body.appendChild(area)
  area.select()
  const ok = document.execCommand('copy')
  area.remove()
  if (!ok) throw new Error('the clipboard is not available')
}

export async function copyLabelImage(url) {
  if (!navigator.clipboard?.write || typeof ClipboardItem === 'undefined') {
    throw new Error('the clipboard does not take images here')
  }
  const blob = await imageBlob(url)
  await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })])
}
