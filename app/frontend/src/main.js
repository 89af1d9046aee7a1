import { createApp } from 'vue'
import { Dialog, Notify, Quasar } from 'quasar'
import '@quasar/extras/material-icons/material-icons.css'
import 'quasar/dist/quasar.css'
import './app.css'
import App from './App.vue'
import { router } from './router.js'

createApp(App)
  .use(Quasar, {
    plugins: { Notify, Dialog },
    config: {
      dark: 'auto',
      brand: { primary: '#6d4aff', secondary: '#26a69a', accent: '#9c27b0', positive: '#21a35b', negative: '#d93b3b', warning: '#e89a0c' },
      notify: { position: 'bottom-right', timeout: 2500 },
    },
  })
  .use(router)
  .mount('#app')
