// Shared pieces of the end-to-end tests: a backend in browser mode, Chromium, print jobs over TCP.
// The backend is the stand-in of fake-backend.mjs unless OSTRELLE_PROGRAM names the program
// (build/app/ostrelle), which is then started in browser mode, without a display, with a fresh
// configuration folder.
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

// freePort is a port that no address held a moment ago: the one the system gives a listener on
// every address, of both families where there is IPv6. Its side of a connection to itself ends
// first, which keeps the port in TIME_WAIT for a minute: meanwhile no other program's outgoing
// connection is given it, while a server that sets SO_REUSEADDR (the program, Node) listens there.
export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer((c) => c.end())
    s.once('error', reject)
    s.listen(0, () => {
      const { port } = s.address()
      const c = net.connect(port, '127.0.0.1')
      c.once('error', reject)
      c.resume()
      c.once('close', () => s.close(() => resolve(port)))
    })
  })
}

// The program serves browser mode when it has no display: it prints the path of a launch page
// whose one-time link answers with the session, which its script keeps in the tab's
// sessionStorage. The harness spends the link itself and puts the session into the storage of
// every page it opens on the program's origin (as the launch script does), and sends it with its
// own calls. programEnv is the environment the program runs in (a second start in it relaunches).
export function programEnv(home) {
  const env = {
    ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), XDG_RUNTIME_DIR: path.join(home, 'run'),
    // No desktop entries: the program must not open a browser of its own.
    XDG_DATA_HOME: path.join(home, 'empty'), XDG_DATA_DIRS: path.join(home, 'empty'),
  }
  delete env.DISPLAY
  delete env.WAYLAND_DISPLAY
  return env
}

// launchLink reads the one-time link of a launch page.
export function launchLink(launchFile) {
  return /href="([^"]+\/launch\?code=[^"]+)"/.exec(fs.readFileSync(launchFile, 'utf8'))[1]
}

async function spawnProgram(program, home) {
  fs.mkdirSync(path.join(home, 'run'), { recursive: true, mode: 0o700 })
  fs.mkdirSync(path.join(home, 'empty'), { recursive: true })
  const child = spawn(program, [], { env: programEnv(home), stdio: ['ignore', 'pipe', 'inherit'] })
  const launchFile = await new Promise((resolve, reject) => {
    let out = ''
    const timer = setTimeout(() => reject(new Error(`no launch page announced: ${out}`)), 15000)
    child.stdout.on('data', (d) => {
      out += d
      const m = /open (\S+) in a web browser/.exec(out)
      if (m) {
        clearTimeout(timer)
        resolve(m[1])
      }
    })
    child.once('exit', (code) => reject(new Error(`the program ended (${code}): ${out}`)))
  })
  const launch = launchLink(launchFile)
  const res = await fetch(launch, { redirect: 'manual' })
  const session = /<meta name="ostrelle-session" content="([0-9a-f]+)">/.exec(await res.text())?.[1]
  if (!session) throw new Error(`the launch link gave no session (${res.status})`)
  return { child, url: new URL(launch).origin, session, launchFile, home }
}

async function startProgram(program, { silent }) {
  if (silent) return startFake({ silent: true }) // a backend that never answers
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrelle-e2e-'))
  let p = await spawnProgram(program, home)
  const b = {
    ...p,
    configDir: path.join(home, '.config', 'Corvanta'),
    // The account's folder goes once the program has ended.
    close: () => {
      p.child.once('exit', () => fs.rmSync(home, { recursive: true, force: true }))
      p.child.kill('SIGTERM')
    },
    // restart ends the program and starts it again on the same configuration folder, so what
    // it answers next comes from its database. Its address and session change.
    restart: async () => {
      await new Promise((r) => (p.child.once('exit', r), p.child.kill('SIGTERM')))
      p = await spawnProgram(program, home)
      Object.assign(b, { url: p.url, session: p.session, launchFile: p.launchFile })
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
      headers: {
        'Content-Type': 'application/json', 'X-Ostrelle-Call': '1', Origin: b.url,
        ...(b.session ? { 'X-Ostrelle-Session': b.session } : {}),
      },
      body: JSON.stringify({ method, args }),
    })
    const reply = await res.json()
    if (!reply.ok) throw new Error(reply.error)
    return reply.result
  }
  const backend = b
  backend.call = call
  // storedSettings reads the settings as the database keeps them (the stand-in keeps no database).
  backend.storedSettings = async () => {
    if (b.restart) await b.restart()
    return call('Settings')
  }
  if (!silent) {
    try {
      // Another program may still take the free port first: then the next one is tried.
      for (let attempt = 1; ; attempt++) {
        const printPort = await freePort()
        const s = await call('Settings')
        try {
          await call('UpdateSettings', { ...s, port: printPort })
          if (start) await call('Start')
        } catch (err) {
          if (attempt < 20 && /is already in use/.test(err.message)) continue
          throw err
        }
        backend.printPort = printPort
        backend.sendJob = (zpl) => sendJob(printPort, zpl)
        break
      }
    } catch (err) {
      backend.close()
      throw err
    }
  }
  return backend
}

export function sendJob(port, zpl) {
  return new Promise((resolve, reject) => {
    const c = net.connect(port, '127.0.0.1', () => c.end(zpl))
    // Replies to host queries are read and dropped: unread, they would hold the socket open.
    c.resume()
    c.on('close', resolve)
    c.on('error', reject)
  })
}

export async function launch() {
  const executablePath = process.env.CHROMIUM ?? '/usr/bin/chromium'
  return chromium.launch({ executablePath, headless: true, args: [
    '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    // The machine has no network: keep Chromium from reaching out on its own.
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
  ] })
}

// openPage opens the front end in a fresh profile; page errors fail the test that reads them.
// callLimits shortens the page's waits for call answers (see createStore's limits).
export async function openPage(browser, backend, { width = 1240, height = 800, dark = false, route = '/', callLimits } = {}) {
  const url = backend.url
  const context = await browser.newContext({ viewport: { width, height }, colorScheme: dark ? 'dark' : 'light' })
  if (callLimits) await context.addInitScript((limits) => (globalThis.ostrelleCallLimits = limits), callLimits)
  if (backend.session) {
    await context.addInitScript(({ origin, session }) => {
      if (location.origin === origin) sessionStorage.setItem('ostrelle-session', session)
    }, { origin: url, session: backend.session })
  }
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

// waitFor polls until fn holds. The time-out is only a safety net, generous for a busy machine:
// a wait that holds returns as soon as it does.
export async function waitFor(fn, { timeout = 15000, step = 50 } = {}) {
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
