// How calls and events travel between this front end and the program. Nothing else in the
// front end knows; the host implements the other side of exactly this contract.
//
// Desktop window (WebKit): the host registers a script-message handler named "ostrelle" with
// replies. A call posts one string, the JSON text {"method": "<Name>", "args": [...]}, through
// window.webkit.messageHandlers.ostrelle.postMessage(text); the promise it returns resolves with
// the JSON text of the reply. Events: the host evaluates
//   window.__ostrelleEvent("<event name>", <payload as a JSON value>)
// in the page (a payload given as JSON text is parsed first; "labels:cleared" passes null).
//
// Browser mode (any other page): the launch page leaves the session in this tab's
// sessionStorage under "ostrelle-session" (a reload keeps it; a new tab needs the launch page),
// and every request for the program's data sends it in the X-Ostrelle-Session header, only ever
// to this page's own origin: there is no cookie, so no other port or site receives it. A call is
//   POST /api/call   Content-Type: application/json   X-Ostrelle-Call: 1   X-Ostrelle-Session
//   body {"method": "<Name>", "args": [...]}
// answered 200 with the reply as its body. The custom headers cannot be sent by another site's
// page without a CORS preflight, which the host never grants. Events are read with fetch from
//   GET /api/events   X-Ostrelle-Session
// as a server-sent event stream of unnamed messages whose data is
// {"name": "<event name>", "payload": <JSON value>}. Label images are fetched with the header
// too (fetchAuthorized) and shown from blob: URLs.
//
// The reply, in both modes: {"ok": true, "result": <JSON value or null>} or
// {"ok": false, "error": "<the service's error text>"}.
// Arguments are positional, in the order of the service method's parameters.

const handlers = new Map() // event name -> Set of callbacks
let streaming = false
let markOpen
const firstOpen = new Promise((resolve) => (markOpen = resolve))

const SESSION_KEY = 'ostrelle-session'
const SESSION_HEADER = 'X-Ostrelle-Session'

function desktopHandler() {
  return globalThis.window?.webkit?.messageHandlers?.ostrelle ?? null
}

// inBrowser: the page talks to the program over HTTP (no desktop window around it).
export function inBrowser() {
  return !desktopHandler()
}

function session() {
  try {
    return globalThis.sessionStorage?.getItem(SESSION_KEY) ?? ''
  } catch {
    return ''
  }
}

function sameOrigin(url) {
  try {
    return new URL(url, globalThis.location?.href).origin === globalThis.location?.origin
  } catch {
    return false
  }
}

// fetchAuthorized is fetch with the session added for this page's own origin, never elsewhere.
export function fetchAuthorized(url, init = {}) {
  const s = session()
  if (!inBrowser() || !s || !sameOrigin(url)) return fetch(url, init)
  const headers = new Headers(init.headers ?? {})
  headers.set(SESSION_HEADER, s)
  return fetch(url, { ...init, headers })
}

export class CallError extends Error {}

function unwrap(reply) {
  let value = reply
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value)
    } catch {
      throw new CallError('The emulator sent an unreadable reply')
    }
  }
  if (!value || typeof value !== 'object') throw new CallError('The emulator sent an unreadable reply')
  if (value.ok) return value.result ?? null
  throw new CallError(typeof value.error === 'string' && value.error ? value.error : 'Something went wrong')
}

async function postCall(method, args) {
  const body = JSON.stringify({ method, args })
  const handler = desktopHandler()
  if (handler) return unwrap(await handler.postMessage(body))
  const res = await fetchAuthorized('/api/call', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Ostrelle-Call': '1' },
    body,
  })
  const text = await res.text()
  if (!res.ok && !text.trim().startsWith('{')) throw new CallError(text.trim() || `HTTP ${res.status}`)
  return unwrap(text)
}

// call runs one service method and resolves to its raw JSON result.
export function call(method, ...args) {
  return postCall(method, args)
}

function dispatch(name, payload) {
  let value = payload
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value)
    } catch {
      return
    }
  }
  for (const fn of handlers.get(name) ?? []) {
    try {
      fn(value)
    } catch (err) {
      console.error(err)
    }
  }
}

// A server-sent event stream read with fetch, which can send the session header. A stream that
// ends or fails is opened again after the retry delay, unless the program refuses the session.
async function readEvents() {
  let retry = 1000
  for (;;) {
    try {
      const res = await fetchAuthorized('/api/events', { cache: 'no-store' })
      if (res.status === 403) {
        markOpen()
        return
      }
      if (res.ok && res.body) {
        // The program counts this stream from its answer on: what it sends from now on arrives.
        markOpen()
        dispatch('events:open', null)
        const reader = res.body.pipeThrough(new TextDecoderStream()).getReader()
        let buf = ''
        for (;;) {
          const { value, done } = await reader.read()
          if (done) break
          buf += value.replace(/\r\n?/g, '\n')
          let start = 0
          let end
          let since = performance.now()
          while ((end = buf.indexOf('\n\n', start)) >= 0) {
            retry = eventBlock(buf.slice(start, end), retry)
            start = end + 2
            // One read can bring hundreds of events after a burst of jobs: hand them on in slices
            // of a few milliseconds, so that the page paints and answers between them.
            if (performance.now() - since > 8) {
              await new Promise((r) => setTimeout(r, 0))
              since = performance.now()
            }
          }
          buf = buf.slice(start)
        }
      }
    } catch {
      // the program is away for a moment: try again
    }
    await new Promise((r) => setTimeout(r, retry))
  }
}

// eventBlock dispatches one message of the stream and returns the retry delay it leaves.
function eventBlock(block, retry) {
  const data = []
  for (const line of block.split('\n')) {
    if (line.startsWith('data:')) data.push(line.slice(line.startsWith('data: ') ? 6 : 5))
    else if (line.startsWith('retry:') && /^\d+$/.test(line.slice(6).trim())) retry = Number(line.slice(6).trim())
  }
  if (!data.length) return retry
  let ev
  try {
    ev = JSON.parse(data.join('\n'))
  } catch {
    return retry
  }
  if (ev && typeof ev.name === 'string') dispatch(ev.name, ev.payload ?? null)
  return retry
}

function ensureEventStream() {
  if (streaming || desktopHandler() || typeof fetch === 'undefined' || !globalThis.location?.origin) return
  streaming = true
  readEvents()
}

// eventsOpen resolves once the event stream has been answered (at once in the desktop window,
// whose events need no stream), or refused. Every opening is also the event "events:open".
export function eventsOpen() {
  return streaming ? firstOpen : Promise.resolve()
}

// on subscribes to a named event and returns the function that ends the subscription.
export function on(name, fn) {
  if (!handlers.has(name)) handlers.set(name, new Set())
  handlers.get(name).add(fn)
  ensureEventStream()
  return () => handlers.get(name)?.delete(fn)
}

if (typeof window !== 'undefined') window.__ostrelleEvent = dispatch
