// The store the running front end uses, bound to the real service and to Quasar.
import { Dark, Notify } from 'quasar'
import { api } from './api.js'
import { on } from './bridge.js'
import { createStore } from './store.js'

export function applyTheme(theme) {
  Dark.set(theme === 'dark' ? true : theme === 'light' ? false : 'auto')
}

export const store = createStore({
  api,
  on,
  applyTheme,
  notify: ({ type, message, icon }) =>
    Notify.create({ type, message, icon, position: 'bottom-right', timeout: 2500, html: false }),
})

export const useStore = () => store
