// One asynchronous function per service method, resolving to the method's result as a record.
import { call } from './bridge.js'
import * as r from './records.js'

const asText = (v) => (typeof v === 'string' ? v : '')
const asBool = (v) => v === true
const asInt = (v) => (typeof v === 'number' ? v : 0)
const none = () => undefined

// makeApi binds every method to a call function (method, ...args) -> raw JSON result.
export function makeApi(callFn) {
  const bind = (method, convert) => async (...args) => convert(await callFn(method, ...args))
  return {
    Version: bind('Version', asText),
    Settings: bind('Settings', r.toSettings),
    UpdateSettings: bind('UpdateSettings', r.toSettings),
    ChooseSaveDirectory: bind('ChooseSaveDirectory', asText),
    OpenSaveDirectory: bind('OpenSaveDirectory', none),
    AutoStartEnabled: bind('AutoStartEnabled', asBool),
    SetAutoStart: bind('SetAutoStart', none),
    Status: bind('Status', r.toStatus),
    Start: bind('Start', r.toStatus),
    Stop: bind('Stop', r.toStatus),
    Stats: bind('Stats', r.toStats),
    Labels: bind('Labels', r.toLabels),
    Jobs: bind('Jobs', r.toJobs),
    RemoveLabel: bind('RemoveLabel', none),
    ClearLabels: bind('ClearLabels', none),
    JobZPL: bind('JobZPL', asText),
    SaveLabelAs: bind('SaveLabelAs', asText),
    ResendJob: bind('ResendJob', r.toDelivery),
    PrintZPL: bind('PrintZPL', r.toJob),
    PreviewZPL: bind('PreviewZPL', r.toPreview),
    ResetPrinterMemory: bind('ResetPrinterMemory', none),
    Printers: bind('Printers', r.toPrinters),
    SavePrinter: bind('SavePrinter', r.toPrinter),
    DeletePrinter: bind('DeletePrinter', none),
    TestPrinter: bind('TestPrinter', asInt),
    RelayGroups: bind('RelayGroups', r.toGroups),
    SaveRelayGroup: bind('SaveRelayGroup', r.toGroup),
    DeleteRelayGroup: bind('DeleteRelayGroup', none),
    // Answered by the shell, not the service: the window or a browser, and whether a tray is there.
    Desktop: bind('Desktop', r.toDesktop),
  }
}

export const api = makeApi(call)
