import { describe, expect, it } from 'vitest'
import { listeningAt, reach } from './reach.js'

const status = (address, addresses = []) => ({ running: !!address, address, error: '', addresses })
const everywhere = status('0.0.0.0:9101', ['192.0.2.2', '10.1.2.3'])
const bothFamilies = status('[::]:9101', ['192.0.2.2', 'fd00::2', '2001:db8::7'])

describe('listeningAt', () => {
  it.each([
    ['this computer only', status('127.0.0.1:9100'), ['127.0.0.1:9100']],
    ['every interface', everywhere, ['192.0.2.2:9101', '10.1.2.3:9101', '127.0.0.1:9101']],
    ['every interface of both families', bothFamilies,
      ['192.0.2.2:9101', '[fd00::2]:9101', '[2001:db8::7]:9101', '127.0.0.1:9101']],
    ['every interface, no network', status('0.0.0.0:9101'), ['127.0.0.1:9101']],
    ['every interface of both families, no network', status('[::]:9101'), ['127.0.0.1:9101']],
    ['stopped', status(''), []],
  ])('%s', (_, s, want) => {
    expect(listeningAt(s)).toEqual(want)
  })
})

describe('reach', () => {
  it.each([
    ['this computer only', status('127.0.0.1:9100'), 9100, false, { here: '127.0.0.1:9100', others: [] }],
    ['every interface', everywhere, 9101, true, { here: '127.0.0.1:9101', others: ['192.0.2.2:9101', '10.1.2.3:9101'] }],
    ['every interface of both families', bothFamilies, 9101, true,
      { here: '127.0.0.1:9101', others: ['192.0.2.2:9101', '[fd00::2]:9101', '[2001:db8::7]:9101'] }],
    ['every interface, no network', status('0.0.0.0:9101'), 9101, true, { here: '127.0.0.1:9101', others: [] }],
    ['every interface, a new port typed', everywhere, 9105, true, { here: '127.0.0.1:9105', others: null }],
    ['both families, a new port typed', bothFamilies, 9105, true, { here: '127.0.0.1:9105', others: null }],
    ['every interface asked for, stopped', status(''), 9102, true, { here: '127.0.0.1:9102', others: null }],
    ['every interface asked for, still on this computer only', status('127.0.0.1:9100'), 9100, true,
      { here: '127.0.0.1:9100', others: null }],
    ['every interface, the switch just turned off', everywhere, 9101, false, { here: '127.0.0.1:9101', others: [] }],
  ])('%s', (_, s, port, listenAll, want) => {
    expect(reach(s, port, listenAll)).toEqual(want)
  })
})
