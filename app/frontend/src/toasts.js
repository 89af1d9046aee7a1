// Notifications that come together are told together. A notice that names a `gather` (the plural
// noun it is counted under, such as "failures") and comes while the last toast of that noun is
// still on screen joins that toast: it then counts them ("37 failures") above the latest one's
// text, and stays while they keep coming. A burst of hundreds of failed jobs is one toast instead
// of a column of them over the page; the pages still list each one. Other notices show as they are.

const SEVERITY = { negative: 2, warning: 1 }
const severity = (type) => SEVERITY[type] ?? 0

// createToasts gives notify(notice) over `show`, which puts a toast on screen and returns a
// function that replaces what it shows; show calls the notice's onDismiss once it is gone.
export function createToasts(show) {
  const open = new Map()
  return function notify({ gather, ...notice }) {
    if (!gather) {
      show(notice)
      return
    }
    const toast = open.get(gather)
    if (!toast) {
      const fresh = { count: 1, type: notice.type, icon: notice.icon }
      open.set(gather, fresh)
      fresh.update = show({
        ...notice,
        onDismiss: () => {
          if (open.get(gather) === fresh) open.delete(gather)
        },
      })
      return
    }
    toast.count++
    // The toast keeps the look of the gravest notice it counts.
    if (severity(notice.type) >= severity(toast.type)) Object.assign(toast, { type: notice.type, icon: notice.icon })
    toast.update({ type: toast.type, icon: toast.icon, message: `${toast.count} ${gather}`, caption: notice.message })
  }
}
