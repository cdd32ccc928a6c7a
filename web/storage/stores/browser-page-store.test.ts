// @vitest-environment happy-dom
import { expect, it, vi } from 'vitest'
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb'
import { loadSqlEngine } from '../../story-db/index'
import { bytesToBase64 } from '../crypto/base64'

const INDEXED_DB_ONLY = "Your stories are kept in this browser's IndexedDB, which this page cannot use right now."

it('the page store keeps story files in IndexedDB and moves local storage images over', async () => {
  const engine = await loadSqlEngine()
  const empty = new engine.Database()
  localStorage.setItem('qv-vorls:moved', bytesToBase64(empty.export()))
  empty.close()
  localStorage.setItem('qv-vorls:found', 'x') // an image the index does not name yet, and that cannot be decoded
  vi.stubGlobal('indexedDB', new IDBFactory())
  vi.stubGlobal('IDBKeyRange', IDBKeyRange)
  const { browserFileStore } = await import('./browser-store')
  const { driver, close } = await browserFileStore.open('s1')
  await driver.run('CREATE TABLE t (a TEXT)')
  await browserFileStore.commit('s1')
  await close()
  expect(localStorage.getItem('qv-vorls:s1')).toBeNull()
  expect(localStorage.getItem('qv-vorls:moved')).toBeNull()
  expect(await browserFileStore.list()).toEqual(['s1', 'found', 'moved'])
  expect(localStorage.getItem('qv-vorls:index')).toBeNull()
  await browserFileStore.remove('found')
  expect(localStorage.getItem('qv-vorls:found')).toBeNull()
  expect(await browserFileStore.list()).toEqual(['s1', 'moved'])
  vi.unstubAllGlobals()
})

it('without IndexedDB the page store keeps images and the index in local storage', async () => {
  vi.resetModules()
  localStorage.clear()
  vi.stubGlobal('indexedDB', undefined)
  const { browserFileStore } = await import('./browser-store')
  localStorage.setItem('qv-vorls:found', 'x')
  const { driver, close } = await browserFileStore.open('s1')
  await driver.run('CREATE TABLE t (a TEXT)')
  await browserFileStore.commit('s1')
  await close()
  expect(localStorage.getItem('qv-vorls:s1')).toMatch(/^[A-Za-z0-9+/]+=*$/)
  expect(await browserFileStore.list()).toEqual(['s1', 'found'])
  expect(localStorage.getItem('qv-vorls:index')).toBe('["s1","found"]')
  await browserFileStore.remove('found')
  expect(localStorage.getItem('qv-vorls:found')).toBeNull()
  vi.unstubAllGlobals()
})

it.each([
  ['is gone', () => vi.stubGlobal('indexedDB', undefined), INDEXED_DB_ONLY],
  ['throws when asked for', () => Object.defineProperty(globalThis, 'indexedDB', { configurable: true, get: () => { throw new DOMException('The operation is insecure.', 'SecurityError') } }), `${INDEXED_DB_ONLY} The operation is insecure.`],
])('when IndexedDB, which holds the stories, %s, every call of the page store fails and says so', async (_, takeAway, message) => {
  vi.resetModules()
  localStorage.clear()
  vi.stubGlobal('indexedDB', new IDBFactory())
  vi.stubGlobal('IDBKeyRange', IDBKeyRange)
  const first = await import('./browser-store')
  const { driver, close } = await first.browserFileStore.open('kept', { create: true })
  await driver.run('CREATE TABLE t (a TEXT)')
  await first.browserFileStore.commit('kept')
  await close()
  expect(localStorage.getItem(first.BROWSER_SHELF_KEY)).toBe('indexeddb')

  // A later page of the same browser, without IndexedDB.
  vi.resetModules()
  takeAway()
  const { browserFileStore } = await import('./browser-store')
  await expect(browserFileStore.list()).rejects.toThrow(message)
  await expect(browserFileStore.open('kept')).rejects.toThrow(message)
  await expect(browserFileStore.open('new', { create: true })).rejects.toThrow(message)
  expect(Object.keys(localStorage).filter((k) => k.startsWith('qv-vorls:'))).toEqual([])
  vi.unstubAllGlobals()
  delete (globalThis as { indexedDB?: unknown }).indexedDB
})
