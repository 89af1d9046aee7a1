import { createRouter, createWebHashHistory } from 'vue-router'
import LabelsPage from './pages/LabelsPage.vue'
import { routes as table } from './tables.js'

const pages = {
  labels: LabelsPage,
  editor: () => import('./pages/EditorPage.vue'),
  printers: () => import('./pages/PrintersPage.vue'),
  relay: () => import('./pages/RelayPage.vue'),
  settings: () => import('./pages/SettingsPage.vue'),
}

export const router = createRouter({
  history: createWebHashHistory(),
  routes: [
    ...table.map((r) => ({ path: r.path, name: r.name, component: pages[r.name], meta: { title: r.title } })),
    { path: '/:rest(.*)*', redirect: '/' },
  ],
})
