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
// Browser mode (any other page): a call is
//   POST /api/call   Content-Type: application/json   X-Ostrelle-Call: 1
//   body {"method": "<Name>", "args": [...]}
// answered 200 with the reply as its body. The custom header cannot be sent by another site's
// page without a CORS preflight, which the host never grants. Events arrive on an EventSource at
//   GET /api/events
// as unnamed server-sent messages whose data is {"name": "<event name>", "payload": <JSON value>}.
//
// The reply, in both modes: {"ok": true, "result": <JSON value or null>} or
// {"ok": false, "error": "<the service's error text>"}.
// Arguments are positional, in the order of the service method's parameters.

const handlers = new Map() // event name -> Set of callbacks
let eventSource = null

function desktopHandler() {
  return globalThis.window?.webkit?.messageHandlers?.ostrelle ?? null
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
  const res = await fetch('/api/call', {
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

function ensureEventSource() {
  if (eventSource || desktopHandler() || typeof EventSource === 'undefined') return
  eventSource = new EventSource('/api/events')
  eventSource.onmessage = (msg) => {
    let ev
    try {
      ev = JSON.parse(msg.data)
    } catch {
      return
    }
    if (ev && typeof ev.name === 'string') dispatch(ev.name, ev.payload ?? null)
  }
}

// on subscribes to a named event and returns the function that ends the subscription.
export function on(name, fn) {
  if (!handlers.has(name)) handlers.set(name, new Set())
  handlers.get(name).add(fn)
  ensureEventSource()
  return () => handlers.get(name)?.delete(fn)
}

if (typeof window !== 'undefined') window.__ostrelleEvent = dispatch
