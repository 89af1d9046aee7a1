import { afterEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'

// Label images fetched with the session: every fetch is recorded and answered at once.
const fetched = []
vi.mock('./bridge.js', () => ({
  inBrowser: () => true,
  fetchAuthorized: async (url) => {
    fetched.push(url)
    return { ok: true, blob: async () => new Blob([url], { type: 'image/png' }) }
  },
}))

const { useImageSource, warmImage } = await import('./images.js')

// sources mounts one image source per address, as cards do, in a scope of their own.
function sources(urls) {
  const scope = effectScope()
  const refs = scope.run(() => urls.map((u) => useImageSource(() => u)))
  return { refs, stop: () => scope.stop() }
}

const settle = () => new Promise((r) => setTimeout(r, 20))

describe('label image sources', () => {
  afterEach(() => {
    fetched.length = 0
  })

  it('fetches outside the task that asked, newest first, and once for every address', async () => {
    const a = sources(['/img/1', '/img/2', '/img/3'])
    expect(fetched).toEqual([])
    await settle()
    expect(fetched).toEqual(['/img/3', '/img/2', '/img/1'])
    expect(a.refs.every((r) => r.value?.startsWith('blob:'))).toBe(true)
    // A card made again for the same label shows the kept address without a fetch.
    const b = sources(['/img/2'])
    await settle()
    expect(fetched).toHaveLength(3)
    expect(b.refs[0].value).toBe(a.refs[1].value)
    a.stop()
    b.stop()
  })

  it('never fetches for a card gone before its turn, and fetches again when one wants it', async () => {
    const gone = sources(['/img/10', '/img/11'])
    const kept = sources(['/img/12'])
    gone.stop()
    await settle()
    expect(fetched).toEqual(['/img/12'])
    const back = sources(['/img/10'])
    await settle()
    expect(fetched).toEqual(['/img/12', '/img/10'])
    expect(back.refs[0].value).toMatch(/^blob:/)
    kept.stop()
    back.stop()
  })

  it('warms the images of a few arrivals at a time, and their cards take them over', async () => {
    for (let i = 20; i < 30; i++) warmImage(`/img/${i}`)
    await settle()
    expect(fetched).toEqual(['/img/23', '/img/22', '/img/21', '/img/20'])
    const card = sources(['/img/23'])
    await settle()
    expect(fetched).toHaveLength(4)
    expect(card.refs[0].value).toMatch(/^blob:/)
    card.stop()
  })
})
