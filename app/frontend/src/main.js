import { createApp } from 'vue'
import { Dialog, Notify, Quasar } from 'quasar'
import '@quasar/extras/material-icons/material-icons.css'
import 'quasar/dist/quasar.css'
import './app.css'
import App from './App.vue'
import { NOTIFY_TIMEOUT } from './app-store.js'
import { prepareFormats } from './format.js'
import { router } from './router.js'
import { installDialogKeys } from './dialogkeys.js'
import { installMenuKeys } from './menukeys.js'
import { installTips } from './tips.js'

createApp(App)
  .use(Quasar, {
    plugins: { Notify, Dialog },
    config: {
      dark: 'auto',
      brand: { primary: '#6d4aff', secondary: '#26a69a', accent: '#9c27b0', positive: '#1b7f47', negative: '#c62828', warning: '#a86100' },
      notify: { position: 'bottom-right', timeout: NOTIFY_TIMEOUT },
    },
  })
  .use(router)
  .mount('#app')
installTips()
installMenuKeys()
installDialogKeys()

// While the page waits for its first labels.
if (typeof requestIdleCallback === 'function') requestIdleCallback(prepareFormats)
else setTimeout(prepareFormats, 200)
