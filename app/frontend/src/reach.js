// Where other programs send their jobs. A printer listening on every interface names [::] (both
// families) or 0.0.0.0 (IPv4 alone, on a machine without IPv6), which no program can send to:
// this computer reaches it at 127.0.0.1, other computers at this machine's own addresses, which
// the status lists.

const EVERY = new Set(['[::]', '0.0.0.0'])

function split(address) {
  const i = address.lastIndexOf(':')
  return i < 0 ? { host: address, port: '' } : { host: address.slice(0, i), port: address.slice(i + 1) }
}

// An IPv6 host stands in brackets before its port.
const at = (host, port) => (host.includes(':') ? `[${host}]:${port}` : `${host}:${port}`)

// listeningAt lists the addresses a running printer is reached at: this machine's own first, then
// this computer's; one address when it serves this computer only, none while it does not run.
export function listeningAt(status) {
  if (!status.running || !status.address) return []
  const { host, port } = split(status.address)
  if (!EVERY.has(host)) return [status.address]
  return [...status.addresses.map((h) => at(h, port)), `127.0.0.1:${port}`]
}

// reach gives, for the settings' port, `here`, the address for this computer, and `others`, those
// for other computers: empty while only this computer is to be served, null while every interface
// is asked for (`listenAll`) but the printer does not listen on them at that port (yet).
export function reach(status, port, listenAll) {
  const here = `127.0.0.1:${port}`
  if (!listenAll) return { here, others: [] }
  const on = status.running ? split(status.address) : null
  if (!on || !EVERY.has(on.host) || on.port !== String(port)) return { here, others: null }
  return { here, others: status.addresses.map((h) => at(h, port)) }
}
