// Schedules the editor's live preview: due a fixed time after the last change, never two calls at
// once, and one more run (with the latest input) when a change falls due while a call runs.

export function createPreviewer({ run, delay = 250 }) {
  let timer = null
  let running = false
  let again = false

  async function fire() {
    timer = null
    if (running) {
      again = true
      return
    }
    running = true
    try {
      await run()
    } finally {
      running = false
    }
    if (again) {
      again = false
      await fire()
    }
  }

  return {
    // changed restarts the wait.
    changed() {
      clearTimeout(timer)
      timer = setTimeout(fire, delay)
    },
    now() {
      clearTimeout(timer)
      return fire()
    },
    get running() {
      return running
    },
    dispose() {
      clearTimeout(timer)
    },
  }
}
