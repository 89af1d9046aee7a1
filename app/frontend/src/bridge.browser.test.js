import { beforeAll, describe, expect, it } from 'vitest'

// The browser transport: the session from the tab's storage goes in a header to the page's own
// origin only, and events come from a server-sent stream read with fetch.
const requests = []
let streamOnce = null
let bridge

beforeAll(async () => {
  const store = new Map([['ostrelle-session', 'a'.repeat(64)]])
  globalThis.window = {}
  globalThis.location = { href: 'http://127.0.0.1:4000/#/', origin: 'http://127.0.0.1:4000' }
  globalThis.sessionStorage = { getItem: (k) => store.get(k) ?? null }
  globalThis.fetch = async (url, init = {}) => {
    const headers = new Headers(init.headers ?? {})
    requests.push({ url, session: headers.get('X-Ostrelle-Session') })
    if (url === '/api/events') {
      if (!streamOnce) return new Response('', { status: 403 })
      const body = streamOnce
      streamOnce = null
      return new Response(body, { status: 200 })
    }
    return new Response(JSON.stringify({ ok: true, result: 'done' }), { status: 200 })
  }
  bridge = await import('./bridge.js')
})

describe('browser bridge', () => {
  it('sends the session to its own origin and to no other', async () => {
    expect(bridge.inBrowser()).toBe(true)
    expect(await bridge.call('Version')).toBe('done')
    await bridge.fetchAuthorized('/labels/1.png')
    await bridge.fetchAuthorized('http://127.0.0.1:4000/labels/2.png')
    await bridge.fetchAuthorized('http://127.0.0.1:4001/labels/3.png')
    await bridge.fetchAuthorized('http://localhost:4000/labels/4.png')
    expect(requests.map((r) => [r.url, r.session !== null])).toEqual([
      ['/api/call', true],
      ['/labels/1.png', true],
      ['http://127.0.0.1:4000/labels/2.png', true],
      ['http://127.0.0.1:4001/labels/3.png', false],
      ['http://localhost:4000/labels/4.png', false],
    ])
  })

  it('reads events from the stream, split anywhere, and stops when the session is refused', async () => {
    streamOnce = new ReadableStream({
      start(c) {
        const enc = new TextEncoder()
        for (const part of ['retry: 5\n: ok\n\n', 'data: {"name":"job:done",', '"payload":{"id":1}}\n\n', ': keep-alive\n\n',
          'data: {"name":"job:done","payload":{"id":2}}\r\n\r\n', 'data: {broken\n\n']) c.enqueue(enc.encode(part))
        c.close()
      },
    })
    const got = []
    bridge.on('job:done', (j) => got.push(j.id))
    await new Promise((resolve) => {
      const check = setInterval(() => {
        if (requests.filter((r) => r.url === '/api/events').length >= 2) {
          clearInterval(check)
          resolve()
        }
      }, 5)
    })
    expect(got).toEqual([1, 2])
    expect(requests.filter((r) => r.url === '/api/events').every((r) => r.session !== null)).toBe(true)
  })
})
