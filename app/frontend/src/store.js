// The central store: one reactive mirror of the service's state that every page reads, with the
// operations that change it. The service bindings, the event source, notifications and the theme
// switch are handed in, so the store runs the same against the program and against test doubles.
import { computed, markRaw, reactive } from 'vue'
import * as r from './records.js'

export const JOB_LIMIT = 200
// Refused connections keep a share of the list of their own, so that a page's burst of requests to
// the print port pushes no job out of it.
export const REFUSAL_LIMIT = 20
export const ATTEMPTS = 5
export const ATTEMPT_TIMEOUT_MS = 3000
export const RETRY_PAUSE_MS = 300
export const SETTINGS_DELAY_MS = 400
export const NO_ANSWER = 'The emulator backend did not respond'

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

function withTimeout(promise, ms) {
  let timer
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(NO_ANSWER)), ms)
  })
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer))
}

export function errorText(err) {
  if (err === null || err === undefined) return 'Something went wrong'
  if (typeof err === 'object' && typeof err.message === 'string' && err.message) return err.message
  const text = String(err)
  return text && text !== '[object Object]' ? text : 'Something went wrong'
}

// nextFrame runs `fn` before the next frame is drawn, or within 100 ms where no frames are drawn
// (a hidden window or tab), so arrivals never wait long.
export function nextFrame(fn) {
  let done = false
  const run = () => {
    if (done) return
    done = true
    fn()
  }
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(run)
  setTimeout(run, 100)
}

// keptJobs is what a list of jobs (newest first) keeps: its newest JOB_LIMIT jobs and its newest
// REFUSAL_LIMIT refusals, in their order.
export function keptJobs(list) {
  let jobs = 0
  let refused = 0
  return list.filter((j) => (j.refused ? ++refused <= REFUSAL_LIMIT : ++jobs <= JOB_LIMIT))
}

// Label and job records never change once they arrived, and their lists are replaced, never
// changed in place: keeping both out of the reactivity system makes a list of hundreds cheap to
// hold, to hand around and to read.
const frozen = (list) => markRaw(list.map((x) => markRaw(x)))

// `limits` may shorten the wait for each call attempt and the pauses between attempts (tests of a
// backend that never answers); the constants above hold otherwise.
export function createStore({
  api,
  on,
  notify,
  applyTheme = () => {},
  frame = nextFrame,
  limits = {},
  eventsOpen = () => Promise.resolve(),
}) {
  const attemptTimeoutMs = limits.attemptTimeoutMs ?? ATTEMPT_TIMEOUT_MS
  const retryPauseMs = limits.retryPauseMs ?? RETRY_PAUSE_MS
  const state = reactive({
    ready: false,
    version: '',
    settings: null,
    status: r.toStatus(null),
    labels: markRaw([]),
    jobs: markRaw([]),
    stats: r.toStats(null),
    printers: [],
    groups: [],
    autoStart: false,
    busy: false,
    // The desktop around the page, as the shell tells it: until it has, a window with a tray,
    // where every setting does what it says.
    desktop: { window: true, trayHost: true },
    // Label count the user has seen on the Labels page, and whether it is open now.
    seenLabels: 0,
    onLabelsPage: false,
  })

  // An edit waits to be sent while this is set; what it sends is the settings the page shows.
  let pendingEdit = false
  let pendingTimer = null
  // Settings writes go to the service one at a time, in the order the user made them, each made
  // when its turn comes from the settings the page shows then: no write carries values older
  // than one sent before it, so a write still in flight never undoes a later one.
  let writes = Promise.resolve()
  let writing = 0
  // The settings as the service last gave them: what is in force.
  let saved = null
  let started = false

  const printerByID = computed(() => new Map(state.printers.map((p) => [p.printerID, p])))
  const groupByID = computed(() => new Map(state.groups.map((g) => [g.groupID, g])))
  const unseenLabels = computed(() =>
    state.onLabelsPage ? 0 : Math.max(0, state.stats.labels - state.seenLabels),
  )
  // The failed jobs among those the activity list shows: the same in every tab and after a reload,
  // and none once the list is cleared, whatever the printer's counts since its start say.
  const failedJobs = computed(() => state.jobs.reduce((n, j) => n + (r.jobFailed(j) ? 1 : 0), 0))

  function reportError(err, prefix) {
    const text = errorText(err)
    notify({ type: 'negative', message: prefix ? `${prefix}: ${text}` : text })
  }

  function reportSuccess(text) {
    notify({ type: 'positive', message: text, icon: 'check_circle' })
  }

  async function withRetries(fn) {
    for (let attempt = 1; ; attempt++) {
      try {
        return await withTimeout(fn(), attemptTimeoutMs)
      } catch (err) {
        if (attempt >= ATTEMPTS) throw err
        await sleep(retryPauseMs * attempt)
      }
    }
  }

  function labelLimit() {
    return state.settings ? state.settings.historyLimit : 200
  }

  // Arrivals are gathered and put into the lists once per frame: a burst of jobs costs one list
  // update a frame instead of one a job. Each chunk is newest first; later chunks are newer.
  let labelChunks = []
  let jobChunks = []
  let flushPending = false

  function scheduleFlush() {
    if (flushPending) return
    flushPending = true
    frame(flushArrivals)
  }

  function gathered(chunks, limit) {
    const out = []
    for (let i = chunks.length - 1; i >= 0 && out.length < limit; i--) out.push(...chunks[i])
    return out.slice(0, limit)
  }

  function putLabels() {
    const limit = labelLimit()
    const fresh = gathered(labelChunks, limit)
    labelChunks = []
    state.labels = markRaw(fresh.length >= limit ? fresh : fresh.concat(state.labels.slice(0, limit - fresh.length)))
  }

  function putJobs() {
    const fresh = gathered(jobChunks, Infinity)
    jobChunks = []
    state.jobs = markRaw(keptJobs(fresh.concat(state.jobs)))
  }

  // Labels and jobs that wait together go into their lists in frames of their own, by turns: a
  // frame that makes a screenful of cards does not also make a screenful of activity rows.
  let jobsTurn = false
  function flushArrivals() {
    flushPending = false
    const both = labelChunks.length > 0 && jobChunks.length > 0
    if (labelChunks.length && !(both && jobsTurn)) {
      putLabels()
      jobsTurn = true
    } else if (jobChunks.length) {
      putJobs()
      jobsTurn = false
    }
    if (labelChunks.length || jobChunks.length) scheduleFlush()
  }

  // flush puts every gathered arrival into the lists now.
  function flush() {
    if (labelChunks.length) putLabels()
    if (jobChunks.length) putJobs()
  }

  function onLabelsAdded(payload) {
    const added = frozen(r.toLabels(payload))
    if (!added.length) return
    labelChunks.push(added.reverse())
    // A window that draws no frames (hidden in the tray) still keeps no more than it shows.
    if (labelChunks.length > 64) labelChunks = [gathered(labelChunks, labelLimit())]
    scheduleFlush()
  }

  // A job's failures are gathered with those of the jobs around it: a burst of them is counted in
  // one notification, while the activity list shows each.
  function notifyFailures(deliveries, error) {
    for (const d of deliveries) {
      if (!d.ok) notify({ type: 'negative', icon: 'print_disabled', message: `${d.printerName}: ${d.error}`, gather: 'failures' })
    }
    if (error) notify({ type: 'warning', message: error, gather: 'failures' })
  }

  function onJobDone(payload) {
    const job = markRaw(r.toJob(payload))
    jobChunks.push([job])
    if (jobChunks.length > 64) jobChunks = [keptJobs(gathered(jobChunks, Infinity))]
    scheduleFlush()
    reloadStats()
    notifyFailures(job.deliveries, job.error)
  }

  // A job's deliveries and its save fill in after "job:done": the record takes the place of the
  // one shown, and only what failed since is notified.
  function onJobUpdated(payload) {
    const job = markRaw(r.toJob(payload))
    let old = null
    for (const chunk of jobChunks) {
      const i = chunk.findIndex((j) => j.id === job.id)
      if (i >= 0) {
        old = chunk[i]
        chunk[i] = job
      }
    }
    const i = old ? -1 : state.jobs.findIndex((j) => j.id === job.id)
    if (i >= 0) {
      old = state.jobs[i]
      const next = state.jobs.slice()
      next[i] = job
      state.jobs = markRaw(next)
    }
    reloadStats()
    const before = [...(old?.deliveries ?? [])]
    const fresh = job.deliveries.filter((d) => {
      const k = before.findIndex((b) => b.printerID === d.printerID && b.ok === d.ok && b.error === d.error)
      if (k < 0) return true
      before.splice(k, 1)
      return false
    })
    const had = old?.error ?? ''
    const error = job.error === had ? '' : job.error.startsWith(had) ? job.error.slice(had.length).replace(/^; /, '') : job.error
    notifyFailures(fresh, error)
  }

  function onCleared() {
    labelChunks = []
    jobChunks = []
    state.labels = markRaw([])
    state.jobs = markRaw([])
    reloadStats()
  }

  const newest = (list) => list.reduce((m, x) => Math.max(m, x.id), 0)

  // asking notes the newest label and job shown as the lists are asked for.
  function asking() {
    flush()
    return { labels: newest(state.labels), jobs: newest(state.jobs) }
  }

  // takeLists puts loaded lists in place of those shown, after what arrived while they were on
  // their way: newer than both what was shown when they were asked for and what they hold.
  function takeLists(labels, jobs, asked) {
    flush()
    const arrived = (list, loaded, top) => list.filter((x) => x.id > Math.max(top, newest(loaded)))
    state.labels = markRaw(arrived(state.labels, labels, asked.labels).concat(frozen(labels)).slice(0, labelLimit()))
    state.jobs = markRaw(keptJobs(arrived(state.jobs, jobs, asked.jobs).concat(frozen(jobs))))
  }

  // A stream opened again (the program restarted, or the page lost it for a while) missed what
  // happened meanwhile: the lists are loaded again. So is a first stream that opened only after
  // the lists were asked for.
  let listsAsked = false
  let reloadWanted = false
  function onEventsOpen() {
    if (!listsAsked) return
    if (state.ready) reloadLists()
    else reloadWanted = true
  }

  async function reloadLists() {
    reloadWanted = false
    try {
      const asked = asking()
      const [labels, jobs, stats] = await withRetries(() => Promise.all([api.Labels(), api.Jobs(), api.Stats()]))
      takeLists(labels, jobs, asked)
      state.stats = stats
    } catch (err) {
      reportError(err, 'Could not load the labels again')
    }
  }

  function subscribe() {
    on('events:open', onEventsOpen)
    on('labels:added', onLabelsAdded)
    on('labels:cleared', onCleared)
    on('job:done', onJobDone)
    on('job:updated', onJobUpdated)
    on('server:status', (s) => {
      state.status = r.toStatus(s)
    })
    on('desktop:changed', (d) => {
      state.desktop = r.toDesktop(d)
    })
    on('settings:changed', (s) => {
      saved = r.toSettings(s)
      // The echo of an earlier save must not undo what the user is still typing, nor what a
      // write on its way says; that write's reply brings the settings in force.
      if (!pendingEdit && !writing) state.settings = r.toSettings(s)
    })
  }

  async function startup() {
    if (started) return
    started = true
    subscribe()
    // Lists loaded before the event stream is open would miss what arrives in between; a stream
    // slow to open only delays them, and opens on its own later.
    let waited
    await Promise.race([eventsOpen(), new Promise((r) => (waited = setTimeout(r, attemptTimeoutMs)))])
    clearTimeout(waited)
    listsAsked = true
    const asked = asking()
    try {
      const [version, settings, status, labels, jobs, stats, autoStart] = await withRetries(() =>
        Promise.all([
          api.Version(), api.Settings(), api.Status(), api.Labels(), api.Jobs(), api.Stats(),
          api.AutoStartEnabled(),
        ]),
      )
      Object.assign(state, { version, settings, status, stats, autoStart })
      takeLists(labels, jobs, asked)
      saved = { ...settings }
      applyTheme(settings.theme)
      loadDesktop()
      const [printers, groups] = await withRetries(() => Promise.all([api.Printers(), api.RelayGroups()]))
      state.printers = printers
      state.groups = groups
      state.ready = true
      state.seenLabels = state.stats.labels
      if (reloadWanted) reloadLists()
    } catch (err) {
      reportError(err, 'Could not load the emulator')
    }
  }

  // What the shell says of the desktop only shapes captions: a shell that does not answer leaves
  // the defaults.
  async function loadDesktop() {
    if (!api.Desktop) return
    try {
      state.desktop = await withTimeout(api.Desktop(), attemptTimeoutMs)
    } catch {
      // the defaults stay
    }
  }

  // inTurn runs fn after every write asked for before it has been answered.
  function inTurn(fn) {
    const run = writes.then(async () => {
      writing++
      try {
        return await fn()
      } finally {
        writing--
      }
    })
    writes = run.catch(() => {})
    return run
  }

  function sendPendingEdit() {
    clearTimeout(pendingTimer)
    pendingTimer = null
    if (!pendingEdit) return writes
    return inTurn(async () => {
      // Sent already, with a write that took its turn first.
      if (!pendingEdit || !state.settings) return
      pendingEdit = false
      try {
        const record = await api.UpdateSettings({ ...state.settings })
        saved = { ...record }
        if (!pendingEdit) state.settings = record
      } catch (err) {
        reportError(err, 'Settings')
      }
    })
  }

  function updateSettings(changes, delay = SETTINGS_DELAY_MS) {
    if (!state.settings) return Promise.resolve()
    Object.assign(state.settings, changes)
    if ('theme' in changes) applyTheme(state.settings.theme)
    pendingEdit = true
    clearTimeout(pendingTimer)
    return new Promise((resolve) => {
      pendingTimer = setTimeout(() => sendPendingEdit().then(resolve), delay)
    })
  }

  // writeSettings sends the settings with `changes` in its turn, and takes them into the page only
  // once the service has taken them: a save folder, which the service may refuse. It rejects with
  // the service's error and leaves the page's settings as they were.
  function writeSettings(changes) {
    return inTurn(async () => {
      const record = await api.UpdateSettings({ ...state.settings, ...changes })
      saved = { ...record }
      if (pendingEdit) for (const key of Object.keys(changes)) state.settings[key] = record[key]
      else state.settings = record
      return record
    })
  }

  // revertSetting puts one setting back to the value in force, in the page and so in a waiting
  // edit: a field whose text is not a value to keep must not leave an earlier keystroke to be saved.
  function revertSetting(key) {
    if (!state.settings || !saved) return
    state.settings[key] = saved[key]
  }

  function flushSettings() {
    return sendPendingEdit()
  }

  function hasPendingEdit() {
    return pendingEdit
  }

  async function startServer() {
    state.busy = true
    try {
      await flushSettings()
      state.status = await api.Start()
    } catch (err) {
      reportError(err, 'Could not start the printer')
    } finally {
      state.busy = false
    }
  }

  async function stopServer() {
    state.busy = true
    try {
      state.status = await api.Stop()
    } catch (err) {
      reportError(err)
    } finally {
      state.busy = false
    }
  }

  async function reloadPrinters() {
    try {
      const [printers, groups] = await Promise.all([api.Printers(), api.RelayGroups()])
      state.printers = printers
      state.groups = groups
    } catch (err) {
      reportError(err)
    }
  }

  // One Stats call at a time: asked for again while one runs, it runs once more afterwards, so a
  // burst of finished jobs costs two calls, not one each.
  let statsRun = null
  let statsAgain = false
  function reloadStats() {
    if (statsRun) {
      statsAgain = true
      return statsRun
    }
    statsRun = (async () => {
      try {
        do {
          statsAgain = false
          state.stats = await api.Stats()
        } while (statsAgain)
      } catch (err) {
        reportError(err)
      } finally {
        statsRun = null
      }
    })()
    return statsRun
  }

  async function removeLabel(id) {
    try {
      await api.RemoveLabel(id)
      flush()
      state.labels = markRaw(state.labels.filter((l) => l.id !== id))
    } catch (err) {
      reportError(err)
    }
  }

  async function clearLabels() {
    try {
      await api.ClearLabels()
    } catch (err) {
      reportError(err)
    }
  }

  function setLabelsPageOpen(open) {
    state.onLabelsPage = open
    state.seenLabels = state.stats.labels
  }

  return {
    state,
    api,
    printerByID,
    groupByID,
    unseenLabels,
    failedJobs,
    startup,
    flush,
    updateSettings,
    writeSettings,
    revertSetting,
    flushSettings,
    hasPendingEdit,
    startServer,
    stopServer,
    reloadPrinters,
    reloadStats,
    removeLabel,
    clearLabels,
    reportError,
    reportSuccess,
    setLabelsPageOpen,
  }
}
