import { beforeAll, describe, expect, it } from 'vitest'

// The desktop transport: a script-message handler whose postMessage answers with the reply text,
// and events the host pushes through the global function.
const posted = []
let answer = () => JSON.stringify({ ok: true, result: null })
let bridge

beforeAll(async () => {
  globalThis.window = {
    webkit: {
      messageHandlers: {
        ostrelle: { postMessage: async (text) => (posted.push(JSON.parse(text)), answer(JSON.parse(text))) },
      },
    },
  }
  bridge = await import('./bridge.js')
})

describe('desktop bridge', () => {
  it('posts the method and positional arguments as JSON text', async () => {
    answer = () => JSON.stringify({ ok: true, result: { id: 4, ok: true } })
    expect(await bridge.call('ResendJob', 12, 3)).toEqual({ id: 4, ok: true })
    expect(posted.at(-1)).toEqual({ method: 'ResendJob', args: [12, 3] })
  })

  it('takes a reply given as an object, and null results', async () => {
    answer = () => ({ ok: true })
    expect(await bridge.call('ClearLabels')).toBeNull()
  })

  it('rejects with the service text, or a fixed text for unreadable replies', async () => {
    const cases = [
      [JSON.stringify({ ok: false, error: 'printer name is required' }), 'printer name is required'],
      [JSON.stringify({ ok: false }), 'Something went wrong'],
      ['not json', 'The emulator sent an unreadable reply'],
      [42, 'The emulator sent an unreadable reply'],
    ]
    for (const [reply, message] of cases) {
      answer = () => reply
      await expect(bridge.call('SavePrinter', {})).rejects.toThrow(message)
    }
  })

  it('delivers pushed events as values or JSON text, and stops after unsubscribing', () => {
    const got = []
    const off = bridge.on('job:done', (job) => got.push(job))
    window.__ostrelleEvent('job:done', { id: 1 })
    window.__ostrelleEvent('job:done', '{"id":2}')
    window.__ostrelleEvent('job:done', '{broken')
    window.__ostrelleEvent('labels:added', [{ id: 9 }])
    off()
    window.__ostrelleEvent('job:done', { id: 3 })
    expect(got).toEqual([{ id: 1 }, { id: 2 }])
  })
})
