// View preferences kept in the web view's local storage. A value that is missing or cannot be
// read takes its default; a failed write is of no consequence.

export function load(key, fallback) {
  try {
    const raw = globalThis.localStorage?.getItem(key)
    if (raw === null || raw === undefined) return fallback
    const v = JSON.parse(raw)
    return typeof v === typeof fallback ? v : fallback
  } catch {
    return fallback
  }
}

export function save(key, value) {
  try {
    globalThis.localStorage?.setItem(key, JSON.stringify(value))
  } catch {
    // storage full or disabled
  }
}
