// Tables the pages share.

export const densities = [
  { value: 6, label: '6 dpmm (152 dpi)' },
  { value: 8, label: '8 dpmm (203 dpi)' },
  { value: 12, label: '12 dpmm (300 dpi)' },
  { value: 24, label: '24 dpmm (600 dpi)' },
]

export const rotations = [0, 90, 180, 270].map((v) => ({ value: v, label: `${v}°` }))

export const modes = [
  { value: 'preview', label: 'Preview', icon: 'visibility', description: 'Show labels on screen' },
  { value: 'forward', label: 'Forward', icon: 'call_made', description: 'Send each job to one printer' },
  { value: 'relay', label: 'Relay', icon: 'device_hub', description: 'Send each job to a group of printers' },
]

export const modeByValue = Object.fromEntries(modes.map((m) => [m.value, m]))

export const routes = [
  { path: '/', name: 'labels', title: 'Labels', icon: 'receipt_long' },
  { path: '/editor', name: 'editor', title: 'ZPL Editor', icon: 'code' },
  { path: '/printers', name: 'printers', title: 'Network Printers', icon: 'print' },
  { path: '/relay', name: 'relay', title: 'Relay Groups', icon: 'device_hub' },
  { path: '/settings', name: 'settings', title: 'Settings', icon: 'tune' },
]

export const historyLimits = [50, 100, 200, 500, 1000]

export const themeIcons = { auto: 'brightness_auto', light: 'light_mode', dark: 'dark_mode' }
export const nextTheme = { auto: 'light', light: 'dark', dark: 'auto' }

export const printerIcon = (p) => (p.printerType === 'IPP' ? 'print' : 'qr_code_2')
