// Records exchanged with the service. Every key missing from an object takes the record's default
// and a list that arrives as null becomes an empty list, so pages never test for absent fields.
// Keys the front end does not know are kept, so a record sent back (settings, a printer) never
// loses what the service added to it.

const str = ''
const list = () => []

const shapes = {
  settings: {
    labelWidth: 4, labelHeight: 6, dpmm: 8, rotation: 0, expandCopies: false, port: 9100,
    listenAll: false, autoStartServer: false, mode: 'preview', forwardPrinterID: 0,
    relayGroupID: 0, previewWhileForwarding: false, saveLabels: false, saveDir: str,
    saveZPL: false, historyLimit: 200, closeToTray: false, theme: 'auto',
  },
  printer: {
    printerID: 0, printerName: str, ipAddress: str, printerPort: 0, printerType: str,
    ippEndpoint: str, useTLS: false,
  },
  group: { groupID: 0, name: str, printerIDs: list },
  delivery: { printerID: 0, printerName: str, ok: false, error: str, millis: 0 },
  job: {
    id: 0, received: 0, source: str, bytes: 0, mode: str, labels: 0, renderMs: 0,
    deliveries: list, sending: list, error: str, refused: false, warnings: list,
  },
  label: {
    id: 0, jobID: 0, index: 0, received: 0, width: 0, height: 0, dpmm: 0, source: str,
    bytes: 0, url: str, warnings: list,
  },
  stats: { jobs: 0, labels: 0, failures: 0, avgRenderMs: 0 },
  status: { running: false, address: str, error: str, addresses: list },
  preview: { images: list, width: 0, height: 0, warnings: list, millis: 0 },
  // The shell's own record of the desktop around the page.
  desktop: { window: false, trayHost: false },
}

// Zero values of records whose defaults are not the service's (a fresh settings record from the
// wire that lacks a key takes 0, false or "", like every other record).
const zeroSettings = Object.fromEntries(
  Object.entries(shapes.settings).map(([k, v]) => [k, typeof v === 'number' ? 0 : typeof v === 'boolean' ? false : '']),
)

function build(shape, value, nested = {}) {
  const src = value && typeof value === 'object' && !Array.isArray(value) ? value : {}
  const out = {}
  for (const [key, v] of Object.entries(src)) if (!(key in shape)) out[key] = v
  for (const [key, def] of Object.entries(shape)) {
    const v = src[key]
    if (typeof def === 'function') {
      out[key] = Array.isArray(v) ? (nested[key] ? v.map(nested[key]) : [...v]) : def()
    } else if (v === undefined || v === null || typeof v !== typeof def) {
      out[key] = def
    } else {
      out[key] = v
    }
  }
  return out
}

const listOf = (fn) => (v) => (Array.isArray(v) ? v.map(fn) : [])

export const toSettings = (v) => build(zeroSettings, v)
export const toPrinter = (v) => build(shapes.printer, v)
export const toGroup = (v) => build(shapes.group, v)
export const toDelivery = (v) => build(shapes.delivery, v)
export const toJob = (v) => build(shapes.job, v, { deliveries: toDelivery })
export const toLabel = (v) => build(shapes.label, v)
export const toStats = (v) => build(shapes.stats, v)
export const toStatus = (v) => build(shapes.status, v)
export const toPreview = (v) => build(shapes.preview, v)
export const toDesktop = (v) => build(shapes.desktop, v)
export const toPrinters = listOf(toPrinter)
export const toGroups = listOf(toGroup)
export const toJobs = listOf(toJob)
export const toLabels = listOf(toLabel)

// A job failed when it has an error of its own or a delivery that did not go through.
export const jobFailed = (j) => !!j.error || j.deliveries.some((d) => !d.ok)

export const defaultSettings = () => ({ ...shapes.settings })

export const newPrinter = () => ({
  printerID: 0, printerName: '', ipAddress: '', printerPort: 9100, printerType: 'ZPL',
  ippEndpoint: '/ipp/print', useTLS: false,
})
export const newGroup = () => ({ groupID: 0, name: '', printerIDs: [] })
