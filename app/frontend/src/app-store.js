// The store the running front end uses, bound to the real service and to Quasar.
import { Dark, Notify } from 'quasar'
import { api } from './api.js'
import { eventsOpen, on } from './bridge.js'
import { warmImage } from './images.js'
import { toLabels } from './records.js'
import { createStore } from './store.js'
import { createToasts } from './toasts.js'

export function applyTheme(theme) {
  Dark.set(theme === 'dark' ? true : theme === 'light' ? false : 'auto')
}

// Notifications are gone 2500 ms after they appear. The toolkit keeps one a second longer than
// its timeout, and the style sheet fades it in and out in 0.3 s.
export const NOTIFY_MS = 2500
export const NOTIFY_TIMEOUT = NOTIFY_MS - 1000 - 300

export const store = createStore({
  api,
  on,
  eventsOpen,
  applyTheme,
  // The end-to-end tests set this before the page loads, to meet a silent backend in seconds.
  limits: globalThis.ostrelleCallLimits ?? {},
  // A toast that gathers others is updated in place, which the toolkit allows only for toasts it
  // does not group itself.
  notify: createToasts(({ type, message, icon, onDismiss }) =>
    Notify.create({
      type, message, icon, position: 'bottom-right', timeout: NOTIFY_TIMEOUT, html: false,
      ...(onDismiss ? { group: false, onDismiss } : {}),
    })),
})

// The newest label of an arrival starts loading before its card is made.
on('labels:added', (payload) => warmImage(toLabels(payload).at(-1)?.url))

export const useStore = () => store
