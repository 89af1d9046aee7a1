import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createStore, keptJobs, NO_ANSWER } from './store.js'
import * as r from './records.js'
import { makeApi } from './api.js'

// A service double: every method answers from `answers` (a value, or a function of the
// arguments); `hang` names methods that never answer.
function fakeService(answers = {}, hang = new Set()) {
  const calls = []
  const base = {
    Version: '3.0.1',
    Settings: r.defaultSettings(),
    Status: { running: false, address: '', error: '' },
    Labels: [],
    Jobs: [],
    Stats: { jobs: 0, labels: 0, failures: 0, avgRenderMs: 0 },
    AutoStartEnabled: false,
    Printers: [],
    RelayGroups: [],
    UpdateSettings: (s) => s,
    Start: { running: true, address: '127.0.0.1:9100', error: '' },
    Stop: { running: false, address: '', error: '' },
    ...answers,
  }
  const api = makeApi((method, ...args) => {
    calls.push({ method, args: structuredClone(args) })
    if (hang.has(method)) return new Promise(() => {})
    const a = base[method]
    try {
      const v = typeof a === 'function' ? a(...args) : a
      return v instanceof Promise ? v : Promise.resolve(structuredClone(v ?? null))
    } catch (err) {
      return Promise.reject(err)
    }
  })
  return { api, calls, count: (m) => calls.filter((c) => c.method === m).length }
}

function bus() {
  const subs = {}
  return {
    on: (name, fn) => ((subs[name] ??= []).push(fn), () => {}),
    emit: (name, payload) => (subs[name] ?? []).forEach((fn) => fn(payload)),
  }
}

// Frames are run at once unless a test holds them in `frames` to run them itself.
function make(answers, hang, { holdFrames = false, eventsOpen } = {}) {
  const svc = fakeService(answers, hang)
  const events = bus()
  const notes = []
  const themes = []
  const frames = []
  const store = createStore({
    api: svc.api,
    on: events.on,
    notify: (n) => notes.push(n),
    applyTheme: (t) => themes.push(t),
    frame: (fn) => (holdFrames ? frames.push(fn) : fn()),
    ...(eventsOpen ? { eventsOpen } : {}),
  })
  return { store, svc, events, notes, themes, frames }
}

const label = (id, jobID = 1) => ({ id, jobID, url: `/labels/${id}.png`, width: 812, height: 1218, dpmm: 8 })

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('start-up', () => {
  // The shell's word on the desktop shapes captions only: without an answer the page takes a
  // window with a tray, where every setting does what it says, and nothing is reported.
  it('takes what the shell says of the desktop, and its changes, but needs no answer', async () => {
    for (const [answer, want] of [
      [{ window: false, trayHost: false }, { window: false, trayHost: false }],
      [() => { throw new Error('unknown method "Desktop"') }, { window: true, trayHost: true }],
    ]) {
      const { store, events, notes } = make({ Desktop: answer })
      await store.startup()
      await vi.advanceTimersByTimeAsync(0)
      expect(store.state.ready).toBe(true)
      expect(store.state.desktop).toEqual(want)
      expect(notes).toEqual([])
      events.emit('desktop:changed', { window: true, trayHost: false })
      expect(store.state.desktop).toEqual({ window: true, trayHost: false })
    }
    const silent = make({}, new Set(['Desktop']))
    await silent.store.startup()
    expect(silent.store.state.ready).toBe(true)
    await vi.advanceTimersByTimeAsync(3000)
    expect(silent.store.state.desktop).toEqual({ window: true, trayHost: true })
    expect(silent.notes).toEqual([])
  })

  it('retries five times with growing pauses, then reports the failure', async () => {
    const { store, svc, notes } = make({}, new Set(['Version']))
    const done = store.startup()
    // Each attempt waits 3 s; the pauses after attempts 1..4 are 0.3, 0.6, 0.9 and 1.2 s.
    const attemptStarts = [0, 3300, 6900, 10800, 15000]
    for (const [i, at] of attemptStarts.entries()) {
      await vi.advanceTimersByTimeAsync(at - (i ? attemptStarts[i - 1] : 0))
      expect(svc.count('Version'), `attempt ${i + 1} at ${at} ms`).toBe(i + 1)
    }
    await vi.advanceTimersByTimeAsync(2999)
    expect(notes).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    await done
    expect(svc.count('Version')).toBe(5)
    expect(notes).toEqual([{ type: 'negative', message: `Could not load the emulator: ${NO_ANSWER}` }])
    expect(store.state.ready).toBe(false)
  })

  it('recovers when a later attempt answers, and loads everything', async () => {
    let failures = 2
    const { store, svc, themes, notes } = make({
      Version: () => {
        if (failures-- > 0) throw new Error('busy')
        return '3.0.1'
      },
      Settings: { ...r.defaultSettings(), theme: 'dark', historyLimit: 50 },
      Stats: { jobs: 3, labels: 7 },
      Printers: [{ printerID: 2, printerName: 'Dock' }],
      RelayGroups: [{ groupID: 1, name: 'All', printerIDs: null }],
    })
    const done = store.startup()
    await vi.advanceTimersByTimeAsync(1000)
    await done
    expect(svc.count('Version')).toBe(3)
    expect(notes).toEqual([])
    expect(store.state.ready).toBe(true)
    expect(store.state.version).toBe('3.0.1')
    expect(store.state.settings.historyLimit).toBe(50)
    expect(themes).toEqual(['dark'])
    expect(store.state.stats).toEqual({ jobs: 3, labels: 7, failures: 0, avgRenderMs: 0 })
    expect(store.state.groups[0].printerIDs).toEqual([])
    expect(store.printerByID.value.get(2).printerName).toBe('Dock')
    // Labels that arrived before start-up count as seen.
    expect(store.unseenLabels.value).toBe(0)
  })
})

describe('settings edits', () => {
  async function ready(answers) {
    const t = make(answers)
    const p = t.store.startup()
    await vi.runAllTimersAsync()
    await p
    return t
  }

  it('sends only the last edit of a burst, after the delay', async () => {
    const { store, svc } = await ready()
    store.updateSettings({ labelWidth: 4 })
    await vi.advanceTimersByTimeAsync(100)
    store.updateSettings({ labelWidth: 4.5 })
    await vi.advanceTimersByTimeAsync(100)
    store.updateSettings({ labelWidth: 4.75 })
    expect(store.state.settings.labelWidth).toBe(4.75)
    await vi.advanceTimersByTimeAsync(399)
    expect(svc.count('UpdateSettings')).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    const sent = svc.calls.filter((c) => c.method === 'UpdateSettings')
    expect(sent).toHaveLength(1)
    expect(sent[0].args[0].labelWidth).toBe(4.75)
  })

  it('takes the normalised record that comes back', async () => {
    const { store } = await ready({ UpdateSettings: (s) => ({ ...s, port: s.port === 0 ? 9100 : s.port }) })
    store.updateSettings({ port: 0 }, 0)
    await vi.advanceTimersByTimeAsync(0)
    expect(store.state.settings.port).toBe(9100)
  })

  it('ignores a settings echo while an edit waits, and takes it otherwise', async () => {
    const { store, events } = await ready()
    store.updateSettings({ port: 9101 }, 800)
    events.emit('settings:changed', { ...r.defaultSettings(), port: 9100 })
    expect(store.state.settings.port).toBe(9101)
    await vi.advanceTimersByTimeAsync(800)
    events.emit('settings:changed', { ...r.defaultSettings(), port: 9200 })
    expect(store.state.settings.port).toBe(9200)
  })

  it('keeps the newer edit when the reply of an older save comes back', async () => {
    let release
    const { store, svc } = await ready({
      UpdateSettings: (s) => (s.port === 9101 ? new Promise((res) => (release = () => res(s))) : s),
    })
    store.updateSettings({ port: 9101 }, 0)
    await vi.advanceTimersByTimeAsync(0)
    store.updateSettings({ port: 9102 }, 800)
    release()
    await vi.advanceTimersByTimeAsync(0)
    expect(store.state.settings.port).toBe(9102)
    await vi.advanceTimersByTimeAsync(800)
    expect(svc.calls.filter((c) => c.method === 'UpdateSettings').map((c) => c.args[0].port)).toEqual([9101, 9102])
  })

  it('sends writes one at a time, each with what the ones before it changed', async () => {
    const held = []
    const { store, svc } = await ready({
      UpdateSettings: (s) => (s.saveDir === '/refused' ? Promise.reject(new Error('no such folder'))
        : new Promise((res) => held.push(() => res(s)))),
    })
    const sent = () => svc.calls.filter((c) => c.method === 'UpdateSettings').map((c) => c.args[0])
    const folder = store.writeSettings({ saveDir: '/labels', saveLabels: true })
    await vi.advanceTimersByTimeAsync(0)
    expect(store.state.settings.saveLabels).toBe(false) // not before the service took it
    store.updateSettings({ expandCopies: true }, 0)
    await vi.advanceTimersByTimeAsync(0)
    expect(sent()).toHaveLength(1) // waits for the folder's answer
    held.shift()()
    await folder
    await vi.advanceTimersByTimeAsync(0)
    expect(sent()).toHaveLength(2)
    expect(sent()[1]).toMatchObject({ saveDir: '/labels', saveLabels: true, expandCopies: true })
    held.shift()()
    await vi.advanceTimersByTimeAsync(0)
    expect(store.state.settings).toMatchObject({ saveDir: '/labels', saveLabels: true, expandCopies: true })

    // A refused write changes nothing, and the next one does not carry it.
    await expect(store.writeSettings({ saveDir: '/refused' })).rejects.toThrow('no such folder')
    expect(store.state.settings.saveDir).toBe('/labels')
    store.updateSettings({ closeToTray: true }, 0)
    await vi.advanceTimersByTimeAsync(0)
    expect(sent().at(-1)).toMatchObject({ saveDir: '/labels', closeToTray: true })
  })

  it('reports a failed save and keeps the edited values', async () => {
    const { store, notes } = await ready({
      UpdateSettings: () => {
        throw new Error('disk full')
      },
    })
    store.updateSettings({ labelHeight: 3 }, 0)
    await vi.advanceTimersByTimeAsync(0)
    expect(store.state.settings.labelHeight).toBe(3)
    expect(notes.at(-1)).toEqual({ type: 'negative', message: 'Settings: disk full' })
  })

  it('puts back a setting whose field holds no value to keep, also in the waiting edit', async () => {
    const { store, svc } = await ready()
    store.updateSettings({ labelWidth: 3 }, 400)
    store.updateSettings({ port: 7000 }, 800) // 7000 on the way to 70000
    store.revertSetting('port')
    expect(store.state.settings.port).toBe(9100)
    await vi.advanceTimersByTimeAsync(800)
    const sent = svc.calls.filter((c) => c.method === 'UpdateSettings')
    expect(sent.map((c) => [c.args[0].port, c.args[0].labelWidth])).toEqual([[9100, 3]])
  })

  it('applies a theme change at once', async () => {
    const { store, themes, svc } = await ready()
    store.updateSettings({ theme: 'light' }, 0)
    expect(themes.at(-1)).toBe('light')
    await vi.advanceTimersByTimeAsync(0)
    expect(svc.count('UpdateSettings')).toBe(1)
  })

  it('saves a waiting port edit before starting the server', async () => {
    const { store, svc } = await ready()
    store.updateSettings({ port: 9101 }, 800)
    const started = store.startServer()
    expect(store.state.busy).toBe(true)
    await started
    const order = svc.calls.map((c) => c.method).filter((m) => m === 'UpdateSettings' || m === 'Start')
    expect(order).toEqual(['UpdateSettings', 'Start'])
    expect(svc.calls.find((c) => c.method === 'UpdateSettings').args[0].port).toBe(9101)
    expect(store.state.status.running).toBe(true)
    expect(store.state.busy).toBe(false)
    await vi.advanceTimersByTimeAsync(1000)
    expect(svc.count('UpdateSettings')).toBe(1)
  })

  it('reports a failed start with its prefix', async () => {
    const { store, notes } = await ready({
      Start: () => {
        throw new Error('Port 9100 is already in use. Close the other program using it or choose another port.')
      },
    })
    await store.startServer()
    expect(notes.at(-1).message).toBe(
      'Could not start the printer: Port 9100 is already in use. Close the other program using it or choose another port.',
    )
    expect(store.state.busy).toBe(false)
  })
})

// The lists are loaded once the event stream is open, so that nothing printed in between is
// missed, and loaded again whenever the stream opens later than that.
describe('the event stream and the lists', () => {
  function opening() {
    let open
    const opened = new Promise((r) => (open = r))
    return { eventsOpen: () => opened, open }
  }

  it('loads the lists only once the stream is open', async () => {
    const stream = opening()
    const { store, svc } = make({ Labels: [label(1)] }, undefined, { eventsOpen: stream.eventsOpen })
    const done = store.startup()
    await vi.advanceTimersByTimeAsync(1000)
    expect(svc.count('Labels')).toBe(0)
    stream.open()
    await vi.advanceTimersByTimeAsync(0)
    await done
    expect(svc.count('Labels')).toBe(1)
    expect(store.state.labels.map((l) => l.id)).toEqual([1])
  })

  it('keeps what arrives while the lists load, and nothing twice', async () => {
    const t = make({
      Labels: () => {
        // Label 2 was in the list the program answered with; label 3 came after it.
        t.events.emit('labels:added', [label(2, 2)])
        t.events.emit('labels:added', [label(3, 3)])
        return [label(2, 2), label(1)]
      },
      Jobs: () => {
        t.events.emit('job:done', { id: 3 })
        return [{ id: 2 }, { id: 1 }]
      },
    })
    const done = t.store.startup()
    await vi.runAllTimersAsync()
    await done
    expect(t.store.state.labels.map((l) => l.id)).toEqual([3, 2, 1])
    expect(t.store.state.jobs.map((j) => j.id)).toEqual([3, 2, 1])
  })

  it('loads the lists again when the stream opens later', async () => {
    for (const late of [false, true]) {
      // late: the stream opens only after the wait for it, while the lists are on their way.
      const stream = opening()
      let labels = [label(1)]
      const t = make({ Labels: () => labels, Stats: () => ({ jobs: labels.length, labels: labels.length }) }, undefined, {
        eventsOpen: stream.eventsOpen,
      })
      const done = t.store.startup()
      if (late) {
        await vi.advanceTimersByTimeAsync(3000)
        expect(t.svc.count('Labels'), 'the lists are not held up by a stream that does not open').toBe(1)
        labels = [label(2, 2), label(1)]
        stream.open()
        t.events.emit('events:open', null)
      } else {
        stream.open()
      }
      await vi.runAllTimersAsync()
      await done
      if (!late) {
        labels = [label(2, 2), label(1)]
        t.events.emit('events:open', null)
        await vi.runAllTimersAsync()
      }
      expect(t.svc.count('Labels')).toBe(2)
      expect(t.store.state.labels.map((l) => l.id), `late ${late}`).toEqual([2, 1])
      expect(t.store.state.stats.labels).toBe(2)
    }
  })

  it('drops what was cleared while the stream was away', async () => {
    let labels = [label(2, 2), label(1)]
    const t = make({ Labels: () => labels })
    const done = t.store.startup()
    await vi.runAllTimersAsync()
    await done
    expect(t.store.state.labels).toHaveLength(2)
    labels = []
    t.events.emit('events:open', null)
    await vi.runAllTimersAsync()
    expect(t.store.state.labels).toEqual([])
  })
})

describe('events', () => {
  async function ready(answers, options) {
    const t = make(answers, undefined, options)
    const p = t.store.startup()
    await vi.runAllTimersAsync()
    await p
    return t
  }

  it('puts new labels first, newest first, within the history limit', async () => {
    const { store, events } = await ready({ Settings: { ...r.defaultSettings(), historyLimit: 50 } })
    for (let job = 0; job < 25; job++) events.emit('labels:added', [label(2 * job + 1, job), label(2 * job + 2, job)])
    expect(store.state.labels).toHaveLength(50)
    expect(store.state.labels[0].id).toBe(50)
    expect(store.state.labels.at(-1).id).toBe(1)
    events.emit('labels:added', [label(51, 99)])
    expect(store.state.labels).toHaveLength(50)
    expect(store.state.labels[0].id).toBe(51)
    expect(store.state.labels.at(-1).id).toBe(2)
    expect(store.state.labels[0].warnings).toEqual([])
  })

  it('cuts labels at 200 before the settings are loaded', () => {
    const { store, events } = make()
    store.startup()
    events.emit('labels:added', Array.from({ length: 230 }, (_, i) => label(i + 1)))
    expect(store.state.labels).toHaveLength(200)
    expect(store.state.labels[0].id).toBe(230)
  })

  it('keeps at most 200 jobs, newest first, and reloads the statistics', async () => {
    let jobs = 0
    const { store, events, svc } = await ready({ Stats: () => ({ jobs }) })
    const before = svc.count('Stats')
    for (let id = 1; id <= 205; id++) {
      jobs = id
      events.emit('job:done', { id, deliveries: null })
    }
    expect(store.state.jobs).toHaveLength(200)
    expect(store.state.jobs[0].id).toBe(205)
    expect(store.state.jobs.at(-1).id).toBe(6)
    expect(store.state.jobs[0].deliveries).toEqual([])
    await vi.runAllTimersAsync()
    // One call runs at a time; the burst behind it costs one more, which sees the last job.
    expect(svc.count('Stats') - before).toBe(2)
    expect(store.state.stats.jobs).toBe(205)
  })

  // A list is written newest first, one letter a job: "j" a job taken, "r" a refused connection;
  // what stays is marked "+", what goes "-".
  it('keeps the newest 200 jobs and, apart from them, the newest 20 refusals', () => {
    const cases = [
      ['nothing', '', ''],
      ['within both shares', 'rjjr', '++++'],
      ['250 refusals after one job: the job stays', 'r'.repeat(250) + 'j', '+'.repeat(20) + '-'.repeat(230) + '+'],
      ['250 refusals after 200 jobs: every job stays', 'r'.repeat(250) + 'j'.repeat(200), '+'.repeat(20) + '-'.repeat(230) + '+'.repeat(200)],
      ['250 jobs after 20 refusals: every refusal stays', 'j'.repeat(250) + 'r'.repeat(20), '+'.repeat(200) + '-'.repeat(50) + '+'.repeat(20)],
      ['interleaved', 'rj'.repeat(250), 'rj'.repeat(20).replace(/./g, '+') + '-+'.repeat(180) + '--'.repeat(50)],
    ]
    for (const [name, kinds, marks] of cases) {
      const list = [...kinds].map((k, i) => ({ id: kinds.length - i, refused: k === 'r' }))
      expect(keptJobs(list), name).toEqual(list.filter((_, i) => marks[i] === '+'))
    }
  })

  it('keeps a job shown and loaded again through a burst of refusals', async () => {
    const refusal = (id) => ({ id, source: `127.0.0.1:${40000 + id}`, error: 'HTTP request on the print port refused', refused: true })
    for (const hidden of [false, true]) {
      // hidden: a window that draws no frames gathers the burst, and cuts what it gathers.
      let jobs = []
      const { store, events, frames, svc } = await ready({ Jobs: () => jobs }, { holdFrames: hidden })
      events.emit('job:done', { id: 1, labels: 1 })
      for (let id = 2; id <= 401; id++) events.emit('job:done', refusal(id))
      frames.splice(0).forEach((fn) => fn())
      frames.splice(0).forEach((fn) => fn())
      const shown = [...Array.from({ length: 20 }, (_, i) => 401 - i), 1]
      expect(store.state.jobs.map((j) => j.id), `hidden ${hidden}`).toEqual(shown)
      expect(store.state.jobs[0]).toMatchObject({ source: '127.0.0.1:40401', error: 'HTTP request on the print port refused' })
      expect(store.failedJobs.value).toBe(20)
      // The service's lists hold 200 jobs and 20 refusals: a reload keeps them all.
      jobs = [...Array.from({ length: 20 }, (_, i) => refusal(601 - i)), ...Array.from({ length: 200 }, (_, i) => ({ id: 200 - i }))]
      events.emit('events:open', null)
      await vi.runAllTimersAsync()
      expect(svc.count('Jobs')).toBe(2)
      expect(store.state.jobs.map((j) => j.id), `hidden ${hidden}`).toEqual(jobs.map((j) => j.id))
    }
  })

  it('gathers a burst of arrivals into one update of each list, in frames of their own', async () => {
    const { store, events, frames } = await ready({ Settings: { ...r.defaultSettings(), historyLimit: 500 } }, { holdFrames: true })
    for (let job = 1; job <= 300; job++) {
      events.emit('labels:added', [label(2 * job - 1, job), label(2 * job, job)])
      events.emit('job:done', { id: job })
    }
    expect(store.state.labels).toEqual([])
    expect(frames).toHaveLength(1)
    frames.shift()()
    expect(store.state.labels).toHaveLength(500)
    expect(store.state.labels.map((l) => l.id).slice(0, 3)).toEqual([600, 599, 598])
    expect(store.state.labels.at(-1).id).toBe(101)
    // The jobs go into theirs in the frame after.
    expect(store.state.jobs).toEqual([])
    expect(frames).toHaveLength(1)
    frames.shift()()
    expect(store.state.jobs.map((j) => j.id).slice(0, 2)).toEqual([300, 299])
    expect(store.state.jobs).toHaveLength(200)
    events.emit('labels:added', [label(601, 301)])
    frames.shift()()
    expect(store.state.labels[0].id).toBe(601)
    expect(store.state.labels[1].id).toBe(600)
    expect(store.state.labels).toHaveLength(500)
  })

  it('takes labels and jobs by turns while both keep arriving', async () => {
    const { store, events, frames } = await ready({}, { holdFrames: true })
    const seen = []
    for (let job = 1; job <= 4; job++) {
      events.emit('labels:added', [label(job, job)])
      events.emit('job:done', { id: job })
      frames.shift()()
      seen.push([store.state.labels.length, store.state.jobs.length])
    }
    expect(seen).toEqual([[1, 0], [1, 2], [3, 2], [3, 4]])
    frames.splice(0).forEach((fn) => fn())
    expect([store.state.labels.length, store.state.jobs.length]).toEqual([4, 4])
  })

  it('drops gathered arrivals when the lists are cleared, and counts the failed jobs the list shows', async () => {
    const jobs = [{ id: 3, error: 'no printer' }, { id: 2, deliveries: [{ printerID: 1, ok: false }] }, { id: 1 }]
    // The printer's own count goes back to its start: the list, as loaded, says what failed.
    const { store, events, frames } = await ready({ Jobs: jobs, Stats: { failures: 7 } }, { holdFrames: true })
    expect(store.failedJobs.value).toBe(2)
    events.emit('labels:added', [label(1)])
    events.emit('job:done', { id: 4, error: 'no printer' })
    events.emit('labels:cleared', null)
    frames.splice(0).forEach((fn) => fn())
    expect([store.state.labels, store.state.jobs]).toEqual([[], []])
    expect(store.failedJobs.value).toBe(0)
    events.emit('job:done', { id: 5, deliveries: [{ printerID: 1, ok: true }] })
    events.emit('job:done', { id: 6, error: 'no printer' })
    frames.splice(0).forEach((fn) => fn())
    expect(store.failedJobs.value).toBe(1)
    events.emit('job:updated', { id: 5, deliveries: [{ printerID: 1, ok: true }, { printerID: 2, ok: false, error: 'timed out' }] })
    expect(store.failedJobs.value).toBe(2)
  })

  it('notifies every failed delivery and the job error', async () => {
    const { events, notes } = await ready()
    events.emit('job:done', {
      id: 1,
      error: 'Render failed: boom',
      deliveries: [
        { printerName: 'Dock A', ok: false, error: 'connection refused' },
        { printerName: 'Office', ok: true },
        { printerName: 'Dock B', ok: false, error: 'timed out' },
      ],
    })
    expect(notes).toEqual([
      { type: 'negative', icon: 'print_disabled', message: 'Dock A: connection refused', gather: 'failures' },
      { type: 'negative', icon: 'print_disabled', message: 'Dock B: timed out', gather: 'failures' },
      { type: 'warning', message: 'Render failed: boom', gather: 'failures' },
    ])
  })

  it('fills in a job as its deliveries and its save end, notifying only what failed since', async () => {
    let failures = 0
    const { store, events, notes, svc } = await ready({ Stats: () => ({ failures }) })
    events.emit('job:done', { id: 1, deliveries: [] })
    events.emit('job:done', { id: 2, deliveries: [] })
    const before = svc.count('Stats')
    const live = { printerID: 1, printerName: 'Live', ok: true }
    const dead = { printerID: 2, printerName: 'Dead', ok: false, error: 'timed out' }
    events.emit('job:updated', { id: 1, deliveries: [live] })
    expect(store.state.jobs.map((j) => j.id)).toEqual([2, 1])
    expect(store.state.jobs[1].deliveries).toEqual([r.toDelivery(live)])
    expect(notes).toEqual([])
    failures = 1
    events.emit('job:updated', { id: 1, deliveries: [live, dead] })
    const saveError = 'Labels of job 1 not saved in /srv/labels: No space left on device'
    events.emit('job:updated', { id: 1, deliveries: [live, dead], error: saveError })
    expect(store.state.jobs).toHaveLength(2)
    expect(store.state.jobs[1].error).toBe(saveError)
    expect(notes).toEqual([
      { type: 'negative', icon: 'print_disabled', message: 'Dead: timed out', gather: 'failures' },
      { type: 'warning', message: saveError, gather: 'failures' },
    ])
    await vi.runAllTimersAsync()
    expect(svc.count('Stats')).toBeGreaterThan(before)
    expect(store.failedJobs.value).toBe(1)
  })

  it('fills in a job that still waits for its frame', async () => {
    const { store, events, frames } = await ready({}, { holdFrames: true })
    events.emit('job:done', { id: 3, deliveries: [] })
    events.emit('job:updated', { id: 3, deliveries: [{ printerID: 1, printerName: 'Live', ok: true }] })
    frames.splice(0).forEach((fn) => fn())
    expect(store.state.jobs).toHaveLength(1)
    expect(store.state.jobs[0].deliveries).toHaveLength(1)
  })

  it('clears labels and jobs, and replaces the status', async () => {
    const { store, events } = await ready({ Labels: [label(1)], Jobs: [{ id: 1 }] })
    expect(store.state.labels).toHaveLength(1)
    events.emit('labels:cleared', null)
    expect(store.state.labels).toEqual([])
    expect(store.state.jobs).toEqual([])
    events.emit('server:status', { running: false, error: 'Port 9100 is already in use.' })
    expect(store.state.status).toEqual({ running: false, address: '', error: 'Port 9100 is already in use.', addresses: [] })
  })

  it('handles events that arrive before the first load, which then replaces them', async () => {
    const { store, events } = make({ Status: { running: true, address: '127.0.0.1:9100' } })
    const p = store.startup()
    events.emit('server:status', { running: false })
    expect(store.state.status.running).toBe(false)
    await vi.runAllTimersAsync()
    await p
    expect(store.state.status.running).toBe(true)
  })

  it('counts unseen labels only while the Labels page is closed', async () => {
    const { store } = await ready({ Stats: { labels: 3 } })
    store.setLabelsPageOpen(false)
    expect(store.unseenLabels.value).toBe(0)
    store.state.stats.labels = 8
    expect(store.unseenLabels.value).toBe(5)
    store.setLabelsPageOpen(true)
    expect(store.unseenLabels.value).toBe(0)
    store.state.stats.labels = 9
    expect(store.unseenLabels.value).toBe(0)
    store.setLabelsPageOpen(false)
    expect(store.unseenLabels.value).toBe(0)
  })
})
