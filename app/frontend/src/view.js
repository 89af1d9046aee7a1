// View preferences that more than one component reads: whether the Labels page shows its activity
// panel (its skip link in the shell goes there).
import { ref, watch } from 'vue'
import { load, save } from './storage.js'

export const showLog = ref(load('labels.showLog', true))
watch(showLog, (v) => save('labels.showLog', v))
