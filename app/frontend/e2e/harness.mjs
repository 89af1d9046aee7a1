// Shared pieces of the end-to-end tests: a backend in browser mode, Chromium, print jobs over TCP.
// The backend is the stand-in of fake-backend.mjs unless OSTRELLE_PROGRAM names the program,
// which is then started in browser mode with a fresh configuration folder.
import fs from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { spawn } from 'node:child_process'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { startFake } from './fake-backend.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
export const outDir = path.join(here, 'out')
fs.mkdirSync(outDir, { recursive: true })

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer()
    s.once('error', reject)
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })
}

// The program's browser-mode arguments; "{addr}" stands for the HTTP address to serve on.
const programArgs = (process.env.OSTRELLE_PROGRAM_ARGS ?? '--browser {addr}').split(' ').filter(Boolean)

async function spawnProgram(program, home, port) {
  const args = programArgs.map((a) => a.replace('{addr}', `127.0.0.1:${port}`))
  const child = spawn(program, args, {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') },
    stdio: ['ignore', 'inherit', 'inherit'],
  })
  const url = `http://127.0.0.1:${port}`
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(url + '/')).ok) break
    } catch {
      await new Promise((r) => setTimeout(r, 100))
    }
  }
  return child
}

async function startProgram(program, { silent }) {
  if (silent) return startFake({ silent: true }) // a backend that never answers
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrelle-e2e-'))
  const port = await freePort()
  let child = await spawnProgram(program, home, port)
  const b = {
    url: `http://127.0.0.1:${port}`,
    configDir: path.join(home, '.config', 'Corvanta'),
    close: () => child.kill('SIGTERM'),
    // restart ends the program and starts it again on the same configuration folder, so what
    // it answers next comes from its database.
    restart: async () => {
      await new Promise((r) => (child.once('exit', r), child.kill('SIGTERM')))
      child = await spawnProgram(program, home, port)
    },
  }
  return b
}

// startBackend gives { url, call(method, ...args), sendJob(zpl), close() } with the print port
// moved to a free port and started.
export async function startBackend({ silent = false, start = true } = {}) {
  const program = process.env.OSTRELLE_PROGRAM
  const b = program ? await startProgram(program, { silent }) : await startFake({ silent })
  const call = async (method, ...args) => {
    const res = await fetch(b.url + '/api/call', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Ostrelle-Call': '1' },
      body: JSON.stringify({ method, args }),
    })
    const reply = await res.json()
    if (!reply.ok) throw new Error(reply.error)
    return reply.result
  }
  const backend = { ...b, call }
  // storedSettings reads the settings as the database keeps them (the stand-in keeps no database).
  backend.storedSettings = async () => {
    if (b.restart) await b.restart()
    return call('Settings')
  }
  if (!silent) {
    const printPort = await freePort()
    const s = await call('Settings')
    await call('UpdateSettings', { ...s, port: printPort })
    if (start) await call('Start')
    backend.printPort = printPort
    backend.sendJob = (zpl) => sendJob(printPort, zpl)
  }
  return backend
}

export function sendJob(port, zpl) {
  return new Promise((resolve, reject) => {
    const c = net.connect(port, '127.0.0.1', () => c.end(zpl))
    c.on('close', resolve)
    c.on('error', reject)
  })
}

export async function launch() {
  const executablePath = process.env.CHROMIUM ?? '/usr/bin/chromium'
  return chromium.launch({ executablePath, headless: true, args: ['--no-sandbox'] })
}

// openPage opens the front end in a fresh profile; page errors fail the test that reads them.
export async function openPage(browser, url, { width = 1240, height = 800, dark = false, route = '/' } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme: dark ? 'dark' : 'light' })
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: url })
  const page = await context.newPage()
  page.errors = []
  page.dialogs = []
  page.on('pageerror', (e) => page.errors.push(e.message))
  page.on('dialog', (d) => {
    page.dialogs.push(d.message())
    d.dismiss()
  })
  page.calls = []
  page.on('request', (req) => {
    if (req.url().endsWith('/api/call')) {
      try {
        page.calls.push({ ...JSON.parse(req.postData()), at: Date.now() })
      } catch {
        // not a call
      }
    }
  })
  await page.goto(url + '/#' + route, { waitUntil: 'domcontentloaded' })
  return page
}

export const callsOf = (page, method) => page.calls.filter((c) => c.method === method)

export async function waitFor(fn, { timeout = 5000, step = 50 } = {}) {
  const until = Date.now() + timeout
  for (;;) {
    const v = await fn()
    if (v) return v
    if (Date.now() > until) throw new Error('timed out waiting')
    await new Promise((r) => setTimeout(r, step))
  }
}

export function label(text, extra = '') {
  return `^XA${extra}^FO40,40^A0N,50,50^FD${text}^FS^FO40,120^GB300,100,4^FS^XZ`
}
