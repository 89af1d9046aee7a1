// Shows the version through the same bridge the front end uses.
async function call(method, args = []) {
  const body = JSON.stringify({ method, args })
  const handler = window.webkit?.messageHandlers?.ostrelle
  const text = handler
    ? await handler.postMessage(body)
    : await (await fetch('/api/call', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Ostrelle-Call': '1' }, body })).text()
  const reply = JSON.parse(text)
  if (!reply.ok) throw new Error(reply.error)
  return reply.result
}
call('Version').then(
  (v) => { document.getElementById('version').textContent = v },
  (e) => { document.getElementById('version').textContent = String(e.message || e) },
)
