// Questions before what cannot be undone: a plain Cancel and a coloured button that does it. They
// open with the focus on Cancel, so an Enter or a Space pressed out of habit keeps what the user has.
export function confirm($q, { title, message, ok, color = 'negative' }) {
  return new Promise((resolve) => {
    $q.dialog({
      title,
      message,
      cancel: { flat: true, noCaps: true, label: 'Cancel' },
      ok: { unelevated: true, noCaps: true, color, label: ok },
      focus: 'cancel',
      persistent: false,
    })
      .onOk(() => resolve(true))
      .onCancel(() => resolve(false))
  })
}
