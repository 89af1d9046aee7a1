import { describe, expect, it } from 'vitest'
import { createToasts } from './toasts.js'

// A screen of toasts: each shown toast records what it shows now, and can be let go as the
// toolkit does at its time-out.
function screen() {
  const toasts = []
  const show = (notice) => {
    const toast = { ...notice, gone: false }
    toasts.push(toast)
    return (changes) => Object.assign(toast, changes)
  }
  const shown = () => toasts.filter((t) => !t.gone).map(({ type, icon, message, caption }) => ({ type, icon, message, caption }))
  const timeOut = () => {
    for (const t of toasts.filter((x) => !x.gone)) {
      t.gone = true
      t.onDismiss?.()
    }
  }
  return { notify: createToasts(show), shown, timeOut, count: () => toasts.length }
}

const failure = (message) => ({ type: 'negative', icon: 'print_disabled', message, gather: 'failures' })
const unsaved = (job) => ({ type: 'warning', message: `Labels of job ${job} not saved in /gone: No such file or directory`, gather: 'failures' })
const unsavedText = (job) => unsaved(job).message

describe('toasts', () => {
  // Each script step is a notice, or 'time-out' (every toast on screen goes).
  const cases = [
    {
      name: 'shows a lone failure as it is',
      steps: [failure('Dock: connection refused')],
      want: [{ type: 'negative', icon: 'print_disabled', message: 'Dock: connection refused', caption: undefined }],
      made: 1,
    },
    {
      name: 'counts the failures that come while one is shown, under the latest',
      steps: [failure('Dock: connection refused'), failure('Dock: timed out'), unsaved(3)],
      want: [{ type: 'negative', icon: 'print_disabled', message: '3 failures', caption: unsavedText(3) }],
      made: 1,
    },
    {
      name: 'takes the look of the gravest failure it counts',
      steps: [unsaved(1), failure('Dock: timed out'), unsaved(3)],
      want: [{ type: 'negative', icon: 'print_disabled', message: '3 failures', caption: unsavedText(3) }],
      made: 1,
    },
    {
      name: 'starts anew once the toast has gone',
      steps: [failure('A: refused'), failure('B: refused'), 'time-out', failure('C: refused')],
      want: [{ type: 'negative', icon: 'print_disabled', message: 'C: refused', caption: undefined }],
      made: 2,
    },
    {
      name: 'keeps notices of other kinds, and those that gather nothing, apart',
      steps: [
        failure('A: refused'),
        { type: 'warning', message: 'Printer refused the job', gather: 'refusals' },
        { type: 'negative', message: 'Settings: not saved' },
        failure('B: refused'),
        { type: 'negative', message: 'Settings: not saved' },
        { type: 'warning', message: 'Printer refused the job again', gather: 'refusals' },
      ],
      want: [
        { type: 'negative', icon: 'print_disabled', message: '2 failures', caption: 'B: refused' },
        { type: 'warning', icon: undefined, message: '2 refusals', caption: 'Printer refused the job again' },
        { type: 'negative', icon: undefined, message: 'Settings: not saved', caption: undefined },
        { type: 'negative', icon: undefined, message: 'Settings: not saved', caption: undefined },
      ],
      made: 4,
    },
  ]
  for (const c of cases) {
    it(c.name, () => {
      const s = screen()
      for (const step of c.steps) {
        if (step === 'time-out') s.timeOut()
        else s.notify(step)
      }
      expect(s.shown()).toEqual(c.want)
      expect(s.count()).toBe(c.made)
    })
  }

  it('is one toast for a burst of 500 failed jobs', () => {
    const s = screen()
    for (let id = 1; id <= 500; id++) s.notify(unsaved(id))
    expect(s.count()).toBe(1)
    expect(s.shown()).toEqual([
      { type: 'warning', icon: undefined, message: '500 failures', caption: unsavedText(500) },
    ])
  })
})
