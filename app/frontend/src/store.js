// The central store: one reactive mirror of the service's state that every page reads, with the
// operations that change it. The service bindings, the event source, notifications and the theme
// switch are handed in, so the store runs the same against the program and against test doubles.
import { computed, reactive } from 'vue'
import * as r from './records.js'

export const JOB_LIMIT = 200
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

export function createStore({ api, on, notify, applyTheme = () => {} }) {
  const state = reactive({
    ready: false,
    version: '',
    settings: null,
    status: r.toStatus(null),
    labels: [],
    jobs: [],
    stats: r.toStats(null),
    printers: [],
    groups: [],
    autoStart: false,
    busy: false,
    // Label count the user has seen on the Labels page, and whether it is open now.
    seenLabels: 0,
    onLabelsPage: false,
  })

  let pendingEdit = null
  let pendingTimer = null
  let started = false

  const printerByID = computed(() => new Map(state.printers.map((p) => [p.printerID, p])))
  const groupByID = computed(() => new Map(state.groups.map((g) => [g.groupID, g])))
  const unseenLabels = computed(() =>
    state.onLabelsPage ? 0 : Math.max(0, state.stats.labels - state.seenLabels),
  )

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
        return await withTimeout(fn(), ATTEMPT_TIMEOUT_MS)
      } catch (err) {
        if (attempt >= ATTEMPTS) throw err
        await sleep(RETRY_PAUSE_MS * attempt)
      }
    }
  }

  function labelLimit() {
    return state.settings ? state.settings.historyLimit : 200
  }

  function onLabelsAdded(payload) {
    const added = r.toLabels(payload)
    if (!added.length) return
    state.labels = [...added.reverse(), ...state.labels].slice(0, labelLimit())
  }

  function onJobDone(payload) {
    const job = r.toJob(payload)
    state.jobs = [job, ...state.jobs].slice(0, JOB_LIMIT)
    reloadStats()
    for (const d of job.deliveries) {
      if (!d.ok) notify({ type: 'negative', icon: 'print_disabled', message: `${d.printerName}: ${d.error}` })
    }
    if (job.error) notify({ type: 'warning', message: job.error })
  }

  function subscribe() {
    on('labels:added', onLabelsAdded)
    on('labels:cleared', () => {
      state.labels = []
      state.jobs = []
    })
    on('job:done', onJobDone)
    on('server:status', (s) => {
      state.status = r.toStatus(s)
    })
    on('settings:changed', (s) => {
      // The echo of an earlier save must not undo what the user is still typing.
      if (!pendingEdit) state.settings = r.toSettings(s)
    })
  }

  async function startup() {
    if (started) return
    started = true
    subscribe()
    try {
      const [version, settings, status, labels, jobs, stats, autoStart] = await withRetries(() =>
        Promise.all([
          api.Version(), api.Settings(), api.Status(), api.Labels(), api.Jobs(), api.Stats(),
          api.AutoStartEnabled(),
        ]),
      )
      Object.assign(state, { version, settings, status, labels, jobs: jobs.slice(0, JOB_LIMIT), stats, autoStart })
      applyTheme(settings.theme)
      const [printers, groups] = await withRetries(() => Promise.all([api.Printers(), api.RelayGroups()]))
      state.printers = printers
      state.groups = groups
      state.ready = true
      state.seenLabels = state.stats.labels
    } catch (err) {
      reportError(err, 'Could not load the emulator')
    }
  }

  async function sendPendingEdit() {
    clearTimeout(pendingTimer)
    pendingTimer = null
    const edit = pendingEdit
    pendingEdit = null
    if (!edit) return
    try {
      const saved = await api.UpdateSettings(edit)
      if (!pendingEdit) state.settings = saved
    } catch (err) {
      reportError(err, 'Settings')
    }
  }

  function updateSettings(changes, delay = SETTINGS_DELAY_MS) {
    if (!state.settings) return Promise.resolve()
    Object.assign(state.settings, changes)
    if ('theme' in changes) applyTheme(state.settings.theme)
    pendingEdit = { ...state.settings }
    clearTimeout(pendingTimer)
    return new Promise((resolve) => {
      pendingTimer = setTimeout(() => sendPendingEdit().then(resolve), delay)
    })
  }

  function flushSettings() {
    return sendPendingEdit()
  }

  function hasPendingEdit() {
    return pendingEdit !== null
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

  async function reloadStats() {
    try {
      state.stats = await api.Stats()
    } catch (err) {
      reportError(err)
    }
  }

  async function removeLabel(id) {
    try {
      await api.RemoveLabel(id)
      state.labels = state.labels.filter((l) => l.id !== id)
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
    startup,
    updateSettings,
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
