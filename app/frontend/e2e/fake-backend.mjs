// A stand-in for the program in browser mode, for developing and checking the front end before
// the real service exists: it serves dist/, answers the call route, pushes events, serves label
// images and listens on a print port. It draws boxes, text blocks and bar patterns instead of
// rendering ZPL. Test-only; listens on 127.0.0.1 alone.
//
//   node e2e/fake-backend.mjs [--port 8765] [--silent]
// --silent answers no call, as a program that does not respond.
import http from 'node:http'
import net from 'node:net'
import fs from 'node:fs'
import path from 'node:path'
import zlib from 'node:zlib'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
// OSTRELLE_FRONTEND_DIST names the build's output; by hand it is the folder `npm run build` writes.
const dist = process.env.OSTRELLE_FRONTEND_DIST ?? path.join(here, '..', 'dist')

// ---- PNG drawing -------------------------------------------------------------------------

function crc32(buf) {
  let c, crc = 0xffffffff
  for (let n = 0; n < buf.length; n++) {
    c = (crc ^ buf[n]) & 0xff
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    crc = (crc >>> 8) ^ c
  }
  return (crc ^ 0xffffffff) >>> 0
}

function chunk(type, data) {
  const len = Buffer.alloc(4)
  len.writeUInt32BE(data.length)
  const td = Buffer.concat([Buffer.from(type), data])
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(td))
  return Buffer.concat([len, td, crc])
}

class Canvas {
  constructor(w, h) {
    this.w = w
    this.h = h
    this.px = new Uint8Array(w * h) // 1 = black
  }
  rect(x, y, w, h, invert = false) {
    const x0 = Math.max(0, Math.round(x)), y0 = Math.max(0, Math.round(y))
    const x1 = Math.min(this.w, Math.round(x + w)), y1 = Math.min(this.h, Math.round(y + h))
    for (let yy = y0; yy < y1; yy++)
      for (let xx = x0; xx < x1; xx++) this.px[yy * this.w + xx] = invert ? 1 - this.px[yy * this.w + xx] : 1
  }
  png() {
    const stride = Math.ceil(this.w / 8)
    const raw = Buffer.alloc((stride + 1) * this.h)
    for (let y = 0; y < this.h; y++) {
      const row = y * (stride + 1)
      for (let x = 0; x < this.w; x++) {
        if (!this.px[y * this.w + x]) raw[row + 1 + (x >> 3)] |= 0x80 >> (x & 7) // white = 1
      }
    }
    const ihdr = Buffer.alloc(13)
    ihdr.writeUInt32BE(this.w, 0)
    ihdr.writeUInt32BE(this.h, 4)
    ihdr[8] = 1
    ihdr[9] = 0
    return Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk('IHDR', ihdr),
      chunk('IDAT', zlib.deflateSync(raw)),
      chunk('IEND', Buffer.alloc(0)),
    ])
  }
}

// Draws a format roughly: boxes as boxes, text as blocks, bar codes as stripes.
function drawFormat(body, w, h) {
  const c = new Canvas(w, h)
  let x = 0, y = 0, fh = 30, reverse = false, barH = 100
  const cmds = body.split('^').slice(1)
  for (const cmd of cmds) {
    const name = cmd.slice(0, 2).toUpperCase()
    const args = cmd.slice(2).split(',').map((s) => parseInt(s, 10))
    if (name === 'FO' || name === 'FT') [x, y] = [args[0] || 0, args[1] || 0]
    else if (name === 'CF') fh = args[1] || fh
    else if (cmd[0] === 'A' && name !== 'AA') fh = args[1] || parseInt(cmd.slice(3).split(',')[1], 10) || fh
    else if (name === 'FR') reverse = true
    else if (name === 'BY') barH = args[2] || barH
    else if (name === 'GB') {
      const bw = args[0] || 1, bh = args[1] || 1, t = Math.min(args[2] || 1, bw, bh)
      if (reverse) c.rect(x, y, bw, bh, true)
      else {
        c.rect(x, y, bw, t); c.rect(x, y + bh - t, bw, t); c.rect(x, y, t, bh); c.rect(x + bw - t, y, t, bh)
      }
    } else if (name === 'BC' || name === 'B3' || name === 'B7' || name === 'BQ' || name === 'BX') {
      c.barcode = { kind: name, h: name === 'BC' ? args[1] || barH : barH }
    } else if (name === 'FD' || name === 'FN') {
      const text = name === 'FD' ? cmd.slice(2) : `field ${args[0]}`
      if (c.barcode) {
        const k = c.barcode.kind
        if (k === 'BQ' || k === 'BX') {
          const m = 8, n = 21
          for (let i = 0; i < n; i++) for (let j = 0; j < n; j++) if ((i * 7 + j * 13 + text.length) % 3 === 0 || i < 2 || j < 2) c.rect(x + i * m, y + j * m, m, m)
        } else {
          let xx = x
          for (let i = 0; i < text.length * 5 + 10; i++) {
            const bw = 2 + ((text.charCodeAt(i % text.length) + i) % 3) * 2
            if (i % 2 === 0) c.rect(xx, y, bw, c.barcode.h)
            xx += bw
          }
        }
        c.barcode = null
      } else {
        const cw = Math.max(4, Math.round(fh * 0.55))
        for (let i = 0; i < text.length; i++) {
          if (text[i] !== ' ') c.rect(x + i * cw + 1, y + fh * 0.15, cw - 3, fh * 0.75, reverse)
        }
      }
    } else if (name === 'FS') reverse = false
  }
  // A frame so an empty format still shows as a label.
  return c
}

// Splits a job into formats and draws each one; warnings for commands it does not draw and for
// ^FX comments, which lets a page show job text back.
function render(zpl, settings) {
  const dpmm = settings.dpmm
  const w = Math.round(settings.labelWidth * 25.4 * dpmm)
  const h = Math.round(settings.labelHeight * 25.4 * dpmm)
  const images = []
  const warnings = []
  const re = /\^XA([\s\S]*?)\^XZ/gi
  let m
  while ((m = re.exec(zpl))) {
    if (/\^DF/i.test(m[1])) continue
    images.push(drawFormat(m[1], w, h).png())
  }
  const fx = /\^FX([^\^]*)/gi
  while ((m = fx.exec(zpl))) {
    if (m[1].includes('warn:')) warnings.push(`^FX at byte ${m.index}: ${m[1].split('warn:')[1].trim()}`)
  }
  return { images, warnings, w, h }
}

// ---- service state -------------------------------------------------------------------------

const defaults = {
  labelWidth: 4, labelHeight: 6, dpmm: 8, rotation: 0, expandCopies: false, port: 9100,
  listenAll: false, autoStartServer: false, mode: 'preview', forwardPrinterID: 0, relayGroupID: 0,
  previewWhileForwarding: false, saveLabels: false, saveDir: '', saveZPL: false, historyLimit: 200,
  closeToTray: false, theme: 'auto',
}

function normalizeSettings(s) {
  const d = defaults
  const out = { ...d, ...s }
  if (!(out.labelWidth > 0 && out.labelWidth <= 30)) out.labelWidth = d.labelWidth
  if (!(out.labelHeight > 0 && out.labelHeight <= 60)) out.labelHeight = d.labelHeight
  if (![6, 8, 12, 24].includes(out.dpmm)) out.dpmm = 8
  if (![0, 90, 180, 270].includes(out.rotation)) out.rotation = 0
  if (!(out.port >= 1 && out.port <= 65535)) out.port = 9100
  if (!['preview', 'forward', 'relay'].includes(out.mode)) out.mode = 'preview'
  if (out.historyLimit <= 0) out.historyLimit = 200
  if (out.historyLimit > 2000) out.historyLimit = 2000
  if (!['auto', 'light', 'dark'].includes(out.theme)) out.theme = 'auto'
  return out
}

function normalizePrinter(p) {
  const out = { printerID: 0, printerName: '', ipAddress: '', printerPort: 0, printerType: '', ippEndpoint: '', useTLS: false, ...p }
  out.printerName = out.printerName.trim()
  out.ipAddress = out.ipAddress.trim()
  out.ippEndpoint = out.ippEndpoint.trim()
  if (!out.printerName) throw new Error('printer name is required')
  if (!out.ipAddress) throw new Error('IP address or host name is required')
  if (/[/ ]/.test(out.ipAddress)) throw new Error(`${JSON.stringify(out.ipAddress)} is not a valid host`)
  if (out.printerType === 'IPP') {
    if (out.printerPort === 0) out.printerPort = 631
    if (!out.ippEndpoint) out.ippEndpoint = '/ipp/print'
    if (!out.ippEndpoint.startsWith('/')) out.ippEndpoint = '/' + out.ippEndpoint
  } else if (out.printerType === 'ZPL') {
    if (out.printerPort === 0) out.printerPort = 9100
  } else throw new Error(`unknown printer type ${JSON.stringify(out.printerType)}`)
  if (out.printerPort < 1 || out.printerPort > 65535) throw new Error(`port ${out.printerPort} is out of range`)
  return out
}

function createService() {
  const state = {
    settings: { ...defaults },
    status: { running: false, address: '', error: '' },
    stats: { jobs: 0, labels: 0, failures: 0, avgRenderMs: 0 },
    renderTotal: 0,
    rendered: 0,
    labels: [], // oldest first: { meta, png }
    jobs: [], // oldest first
    zpl: new Map(),
    printers: [],
    groups: [],
    nextPrinter: 0,
    nextGroup: 0,
    nextJob: 0,
    nextLabel: 0,
    autoStart: false,
    server: null,
  }

  const clients = new Set()
  function emit(name, payload) {
    const data = `data: ${JSON.stringify({ name, payload: payload ?? null })}\n\n`
    for (const res of clients) if (!res.writableEnded) res.write(data)
  }

  function trimLabels() {
    const limit = state.settings.historyLimit
    if (state.labels.length > limit) state.labels = state.labels.slice(state.labels.length - limit)
  }

  function sendRaw(p, data) {
    return new Promise((resolve, reject) => {
      const sock = net.connect({ host: p.ipAddress, port: p.printerPort, timeout: 5000 })
      sock.on('connect', () => sock.end(data, resolve))
      sock.on('timeout', () => (sock.destroy(), reject(new Error('i/o timeout'))))
      sock.on('error', (e) => reject(new Error(`dial tcp ${p.ipAddress}:${p.printerPort}: ${e.code === 'ECONNREFUSED' ? 'connection refused' : e.message}`)))
    })
  }

  function targets(mode, s) {
    if (mode === 'forward') {
      if (!s.forwardPrinterID) throw new Error('Forward mode is on but no printer is selected.')
      const p = state.printers.find((x) => x.printerID === s.forwardPrinterID)
      if (!p) throw new Error(`printer ${s.forwardPrinterID}: not found`)
      return [p]
    }
    if (mode === 'relay') {
      if (!s.relayGroupID) throw new Error('Relay mode is on but no relay group is selected.')
      const g = state.groups.find((x) => x.groupID === s.relayGroupID)
      if (!g) throw new Error(`relay group ${s.relayGroupID}: not found`)
      const list = g.printerIDs.map((id) => state.printers.find((x) => x.printerID === id)).filter(Boolean)
      if (!list.length) throw new Error(`Relay group ${JSON.stringify(g.name)} has no printers.`)
      return list
    }
    return []
  }

  // The hint a job's warnings start with, as the program gives it (app/render.cpp).
  function formatHint(data) {
    let text = data.split(/[~^]/)[0].trim() !== ''
    let commands = false, begun = false, open = false
    for (const m of data.matchAll(/([~^])([A-Za-z0-9@]{0,2})([^~^]*)/g)) {
      const key = m[1] + m[2].toUpperCase()
      if (key === '^XA') begun = open = true
      else if (key === '^XZ') open = false
      if (m[1] === '^') commands = true
      else if (['~HS', '~HI', '~HM', '~HD', '~HB', '~HU'].includes(key) && m[3].trim()) text = true
    }
    if (open) return 'This format has no ^XZ: a job ends after 1 s without data, so send each format from ^XA to ^XZ without pausing.'
    if (begun) return ''
    if (commands) return 'No label: these commands have no ^XA. A job ends after 1 s without data, so send each format from ^XA to ^XZ without pausing.'
    return text ? 'No label: the ZPL needs ^XA … ^XZ.' : ''
  }

  async function processJob(data, source) {
    const s = { ...state.settings }
    const mode = source === 'ZPL editor (preview)' ? 'preview' : s.mode
    const job = { id: ++state.nextJob, received: Date.now(), source, bytes: Buffer.byteLength(data), mode, labels: 0, renderMs: 0, deliveries: [], sending: [], error: '', refused: false, warnings: [] }
    let list = [], targetErr = ''
    try {
      list = targets(mode, s)
    } catch (e) {
      targetErr = e.message
    }
    const show = mode === 'preview' || s.previewWhileForwarding
    let r = { images: [], warnings: [] }
    if (show || list.some((p) => p.printerType === 'IPP')) {
      const t0 = performance.now()
      r = render(data, s)
      job.renderMs = Math.round((performance.now() - t0) * 1000) / 1000 + 0.4
      job.labels = r.images.length
      const hint = formatHint(data)
      job.warnings = [...(hint ? [hint] : []), ...r.warnings.slice(0, 100)]
    }
    state.jobs.push({ ...job })
    if (state.jobs.length > 200) state.zpl.delete(state.jobs.shift().id)
    state.zpl.set(job.id, data)
    if (show && r.images.length) {
      const added = r.images.map((png, i) => ({
        id: ++state.nextLabel, jobID: job.id, index: i, received: job.received, width: r.w, height: r.h,
        dpmm: s.dpmm, source, bytes: png.length, url: `/labels/${state.nextLabel}.png`, warnings: r.warnings,
      }))
      added.forEach((meta, i) => state.labels.push({ meta, png: r.images[i] }))
      trimLabels()
      emit('labels:added', added)
    }
    job.deliveries = await Promise.all(list.map(async (p) => {
      const t0 = Date.now()
      let error = ''
      try {
        if (p.printerType === 'ZPL') await sendRaw(p, data)
        else if (!r.images.length) throw new Error('nothing to print')
        else await sendRaw(p, r.images[0])
      } catch (e) {
        error = e.message
      }
      return { printerID: p.printerID, printerName: p.printerName, ok: !error, error, millis: Date.now() - t0 }
    }))
    job.error = targetErr
    const at = state.jobs.findIndex((j) => j.id === job.id)
    if (at >= 0) state.jobs[at] = { ...job }
    state.stats.jobs++
    state.stats.labels += job.labels
    if (job.error || job.deliveries.some((d) => !d.ok)) state.stats.failures++
    if (job.renderMs > 0) {
      state.renderTotal += job.renderMs
      state.rendered++
      state.stats.avgRenderMs = state.renderTotal / state.rendered
    }
    emit('job:done', job)
    return job
  }

  let queue = Promise.resolve()
  const enqueue = (data, source) => (queue = queue.then(() => processJob(data, source)))

  function startServer() {
    if (state.server) return Promise.resolve({ ...state.status })
    const s = state.settings
    return new Promise((resolve) => {
      const srv = net.createServer((sock) => {
        let buf = ''
        const peer = `${sock.remoteAddress}:${sock.remotePort}`
        sock.setEncoding('latin1')
        sock.on('data', (d) => {
          buf += d
          const end = buf.toUpperCase().lastIndexOf('^XZ')
          if (end >= 0) {
            enqueue(buf.slice(0, end + 3), peer)
            buf = buf.slice(end + 3)
          }
        })
        sock.on('end', () => buf.trim() && enqueue(buf, peer))
        sock.on('error', () => {})
      })
      srv.once('error', (e) => {
        state.status = {
          running: false, address: '',
          error: e.code === 'EADDRINUSE' ? `Port ${s.port} is already in use. Close the other program using it or choose another port.` : e.message,
        }
        emit('server:status', state.status)
        resolve({ ...state.status, failed: true })
      })
      srv.listen(s.port, '127.0.0.1', () => {
        state.server = srv
        state.status = { running: true, address: `127.0.0.1:${srv.address().port}`, error: '' }
        emit('server:status', state.status)
        resolve({ ...state.status })
      })
    })
  }

  function stopServer() {
    const srv = state.server
    state.server = null
    state.status = { running: false, address: '', error: '' }
    if (srv) srv.close()
    emit('server:status', state.status)
    return { ...state.status }
  }

  async function updateSettings(next) {
    const n = normalizeSettings(next)
    const prev = state.settings
    state.settings = n
    trimLabels()
    emit('settings:changed', n)
    const moved = prev.port !== n.port || prev.listenAll !== n.listenAll
    // A start that failed is tried again on the new port, as a running server is restarted.
    if ((state.server || state.status.error) && moved) {
      if (state.server) stopServer()
      const st = await startServer()
      if (st.failed) throw new Error(st.error)
    }
    return n
  }

  const byName = (a, b) => a.printerName.toLowerCase().localeCompare(b.printerName.toLowerCase())
  const notInHistory = () => new Error('this job is no longer in the history')

  const methods = {
    Version: () => '3.0.1',
    Desktop: () => ({ window: false, trayHost: false }),
    Settings: () => state.settings,
    UpdateSettings: updateSettings,
    ChooseSaveDirectory: async () => {
      const dir = '/tmp/ostrelle-labels'
      await updateSettings({ ...state.settings, saveDir: dir })
      return dir
    },
    OpenSaveDirectory: () => {
      if (!state.settings.saveDir) throw new Error('no save folder is set')
      return null
    },
    AutoStartEnabled: () => state.autoStart,
    SetAutoStart: (on) => ((state.autoStart = !!on), null),
    Status: () => state.status,
    Start: async () => {
      const st = await startServer()
      if (st.failed) throw new Error(st.error)
      return st
    },
    Stop: stopServer,
    Stats: () => state.stats,
    Labels: () => state.labels.map((l) => l.meta).reverse(),
    Jobs: () => [...state.jobs].reverse(),
    RemoveLabel: (id) => ((state.labels = state.labels.filter((l) => l.meta.id !== id)), null),
    ClearLabels: () => {
      state.labels = []
      state.jobs = []
      state.zpl.clear()
      emit('labels:cleared', null)
      return null
    },
    JobZPL: (id) => {
      if (!state.zpl.has(id)) throw notInHistory()
      return state.zpl.get(id)
    },
    SaveLabelAs: (id) => {
      if (!state.labels.some((l) => l.meta.id === id)) throw new Error('this label is no longer in the history')
      return `/tmp/label-${id}.png`
    },
    ResendJob: async (jobID, printerID) => {
      if (!state.zpl.has(jobID)) throw notInHistory()
      const p = state.printers.find((x) => x.printerID === printerID)
      if (!p) throw new Error(`printer ${printerID}: not found`)
      const t0 = Date.now()
      await sendRaw(p, state.zpl.get(jobID))
      return { printerID, printerName: p.printerName, ok: true, error: '', millis: Date.now() - t0 }
    },
    PrintZPL: (text, preview) => enqueue(text, preview ? 'ZPL editor (preview)' : 'ZPL editor'),
    PreviewZPL: (text) => {
      const t0 = performance.now()
      const r = render(text, state.settings)
      const images = r.images.slice(0, 20).map((png) => `data:image/png;base64,${png.toString('base64')}`)
      if (r.images.length > 20) r.warnings.push(`Showing the first 20 of ${r.images.length} labels.`)
      return { images, width: images.length ? r.w : 0, height: images.length ? r.h : 0, warnings: r.warnings, millis: performance.now() - t0 }
    },
    ResetPrinterMemory: () => null,
    Printers: () => [...state.printers].sort(byName),
    SavePrinter: (p) => {
      const n = normalizePrinter(p)
      if (n.printerID) state.printers = state.printers.map((x) => (x.printerID === n.printerID ? n : x))
      else state.printers.push((n.printerID = ++state.nextPrinter, n))
      return n
    },
    DeletePrinter: async (id) => {
      state.groups = state.groups.map((g) => ({ ...g, printerIDs: g.printerIDs.filter((x) => x !== id) }))
      state.printers = state.printers.filter((x) => x.printerID !== id)
      if (state.settings.forwardPrinterID === id) await updateSettings({ ...state.settings, forwardPrinterID: 0 })
      return null
    },
    TestPrinter: async (p) => {
      const n = normalizePrinter(p)
      const t0 = Date.now()
      await new Promise((resolve, reject) => {
        const sock = net.connect({ host: n.ipAddress, port: n.printerPort, timeout: 5000 })
        sock.on('connect', () => (sock.destroy(), resolve()))
        sock.on('timeout', () => (sock.destroy(), reject(new Error('i/o timeout'))))
        sock.on('error', (e) => reject(new Error(`dial tcp ${n.ipAddress}:${n.printerPort}: ${e.code === 'ECONNREFUSED' ? 'connection refused' : e.message}`)))
      })
      return Date.now() - t0
    },
    RelayGroups: () => state.groups.map((g) => ({ ...g, name: g.name || `Group ${g.groupID}` })),
    SaveRelayGroup: (g) => {
      if (!g.printerIDs?.length) throw new Error('pick at least one printer')
      const n = { groupID: g.groupID || 0, name: (g.name || '').trim(), printerIDs: [...g.printerIDs] }
      if (n.groupID) state.groups = state.groups.map((x) => (x.groupID === n.groupID ? n : x))
      else {
        n.groupID = ++state.nextGroup
        state.groups.push({ ...n })
        if (!n.name) n.name = `Group ${n.groupID}`
      }
      return n
    },
    DeleteRelayGroup: async (id) => {
      state.groups = state.groups.filter((g) => g.groupID !== id)
      if (state.settings.relayGroupID === id) await updateSettings({ ...state.settings, relayGroupID: 0 })
      return null
    },
  }

  return { state, methods, clients, stopServer }
}

// ---- HTTP ------------------------------------------------------------------------------------

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.woff2': 'font/woff2', '.woff': 'font/woff' }

export function startFake({ port = 0, silent = false } = {}) {
  // Without a build the pages would answer 404 and the tests time out waiting for them.
  if (!fs.existsSync(path.join(dist, 'index.html'))) {
    throw new Error(`no front-end build in ${dist}: run "npx vite build" in app/frontend, or set OSTRELLE_FRONTEND_DIST (and OSTRELLE_PROGRAM to test the program itself)`)
  }
  const { state, methods, clients, stopServer } = createService()
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1')
    if (url.pathname === '/api/call' && req.method === 'POST') {
      if (silent) return
      if (req.headers['x-ostrelle-call'] !== '1') {
        res.writeHead(403).end('forbidden')
        return
      }
      let body = ''
      for await (const part of req) body += part
      let reply
      try {
        const { method, args } = JSON.parse(body)
        if (!methods[method]) throw new Error(`unknown method ${method}`)
        reply = { ok: true, result: (await methods[method](...(args ?? []))) ?? null }
      } catch (e) {
        reply = { ok: false, error: e.message }
      }
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(reply))
      return
    }
    if (url.pathname === '/api/events') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache', Connection: 'keep-alive' })
      res.write(': hello\n\n')
      clients.add(res)
      req.on('close', () => clients.delete(res))
      return
    }
    const lm = /^\/labels\/([+-]?\d+)(\.png)?$/.exec(url.pathname)
    if (url.pathname.startsWith('/labels/')) {
      const l = lm && state.labels.find((x) => x.meta.id === Number(lm[1]))
      if (!l) return res.writeHead(404, { 'Content-Type': 'text/plain' }).end('404 page not found')
      res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': l.png.length, 'Cache-Control': 'private, max-age=31536000, immutable' })
      return res.end(l.png)
    }
    const file = path.join(dist, path.normalize(url.pathname === '/' ? '/index.html' : url.pathname))
    if (!file.startsWith(dist) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      return res.writeHead(404, { 'Content-Type': 'text/plain' }).end('404 page not found')
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' })
    fs.createReadStream(file).pipe(res)
  })
  return new Promise((resolve) => {
    server.listen(port, '127.0.0.1', () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}`,
        state,
        methods,
        close: () => {
          for (const c of clients) c.end()
          stopServer()
          server.close()
        },
      })
    })
  })
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const arg = (name) => process.argv.includes(name)
  const at = process.argv.indexOf('--port')
  const fake = await startFake({ port: at > 0 ? Number(process.argv[at + 1]) : 8765, silent: arg('--silent') })
  console.log(fake.url)
}
